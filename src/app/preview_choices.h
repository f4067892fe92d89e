#pragma once

// What the preview shows and how the user changes it. The key L and the menu
// entries 元画像 (source) and レンズ効果 (lensed) switch between the source
// picture and the lensed picture; R and the menu's check entry
// アインシュタインリング toggle the ring drawn over the lensed picture;
// `vastrel --lensed` starts in the lensed view. Untouched, the preview shows
// the source picture as it always has.

#include <string>
#include <vector>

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

// Applies a key typed in the preview (either case). True when a choice
// changed.
bool apply_preview_key(PreviewChoices& choices, unsigned char key);
// Applies a menu entry by its id. True when a choice changed.
bool apply_preview_menu_entry(PreviewChoices& choices, int id);
// The menu: the entry of the view shown ticked, and the ring's entry ticked
// when it is drawn.
std::vector<ws::MenuEntry> preview_menu_entries(const PreviewChoices& choices);

// The preview's title: the view shown and the key that switches it, and the
// display scale when the picture is shown smaller than it is (`zoom` < 1).
std::string preview_title(bool lensed, double zoom);

// Takes every "--lensed" out of the command line, so that GLUT and Qt get
// the rest as it was. True when there was one.
bool take_lensed_option(int& argc, char** argv);

}  // namespace vastrel
