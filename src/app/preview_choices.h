#pragma once

// What the preview shows and how the user changes it. The key L and the menu
// entries 元画像 (source) and レンズ効果 (lensed) switch between the source
// picture and the lensed picture; R and the menu's check entry
// アインシュタインリング toggle the ring drawn over the lensed picture;
// `vastrel --lensed` starts in the lensed view. The same menu chooses the
// lens model and, for the models that have one, the observer's distance,
// which the lensed view, the still and the movie all use. Untouched, the
// preview shows the source picture as it always has, and the lens is the
// isothermal one.

#include <string>
#include <vector>

#include "lens/lens_parameters.h"
#include "window/window_system.h"

namespace vastrel {

struct PreviewChoices {
  bool lensed = false;
  bool ring = false;
};

// The ids of the preview's menu entries.
constexpr int kSourceViewEntry = 1;
constexpr int kLensedViewEntry = 2;
constexpr int kRingEntry = 3;
// The lens models, one entry each in the order of the models' table: this
// id plus the model's row.
constexpr int kFirstLensModelEntry = 10;
// The distances, one entry each in the order of kMenuDistances, shown while
// the model chosen uses a distance.
constexpr int kFirstDistanceEntry = 20;
constexpr int kCopyCommandEntry = 30;

// The observer's distances the menu offers, in Schwarzschild radii: close
// enough for a shadow as wide as the ring's radius, the default's clear disc
// inside the ring, a small disc, and nearly the point mass's picture.
constexpr float kMenuDistances[] = {6.0f, kDefaultDistance, 100.0f, 1000.0f};
constexpr int kMenuDistanceCount = sizeof(kMenuDistances) / sizeof(kMenuDistances[0]);

// Applies a key typed in the preview (either case). True when a choice
// changed.
bool apply_preview_key(PreviewChoices& choices, unsigned char key);
// Applies a menu entry of the view or the ring by its id. True when a
// choice changed.
bool apply_preview_menu_entry(PreviewChoices& choices, int id);
// Applies a menu entry of the lens model or the distance to `lens`. True
// when the lens changed.
bool apply_lens_menu_entry(LensParameters& lens, int id);
// The menu: the entry of the view shown ticked, the ring's entry ticked when
// it is drawn, the lens models with the one of `lens` ticked, the distances
// (the one of `lens` ticked) when its model uses one, and コマンドをコピー.
std::vector<ws::MenuEntry> preview_menu_entries(const PreviewChoices& choices,
                                                const LensParameters& lens);

// The preview's title: the view shown and the key that switches it, the
// display scale when the picture is shown smaller than it is (`zoom` < 1),
// and in the lensed view a lens model other than the default, with its
// distance when it uses one.
std::string preview_title(bool lensed, double zoom, LensModel model = LensModel::Sis,
                          float distance = kDefaultDistance);

// Takes every "--lensed" out of the command line, so that GLUT and Qt get
// the rest as it was. True when there was one.
bool take_lensed_option(int& argc, char** argv);

}  // namespace vastrel
