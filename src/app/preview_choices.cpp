/*
 * Turns keys, menu ids and the command line into changes of the view and the lens, and builds the
 * menu and the title that show them. Nothing is kept here: the caller owns the choices and the
 * lens, and the apply functions return whether they changed. The menu's ids are built and read
 * back from the same bases, so the builder and the apply functions must change together.
 */
#include "app/preview_choices.h"

#include <cstdio>
#include <cstring>

#include "base/float_bits.h"

namespace vastrel {

bool apply_preview_key(PreviewChoices& choices, unsigned char key) {
  switch (key) {
    case 'L':
    case 'l': choices.lensed = !choices.lensed; return true;
    case 'R':
    case 'r': choices.ring = !choices.ring; return true;
    default: return false;
  }
}

bool apply_preview_menu_entry(PreviewChoices& choices, int id) {
  const PreviewChoices before = choices;
  switch (id) {
    case kSourceViewEntry: choices.lensed = false; break;
    case kLensedViewEntry: choices.lensed = true; break;
    case kRingEntry: choices.ring = !choices.ring; break;
    default: break;
  }
  // Choosing the view already shown gives false, as does an unknown id; the ring's entry toggles,
  // so it gives true each time.
  return choices.lensed != before.lensed || choices.ring != before.ring;
}

bool apply_lens_menu_entry(LensParameters& lens, int id) {
  // Id 12 gives row 2. Models are tested before distances, so an eleventh model would take id 20
  // from the first distance.
  const int model_row = id - kFirstLensModelEntry;
  if (model_row >= 0 && model_row < lens_model_count()) {
    const LensModel model = lens_model_rows()[model_row].model;
    if (lens.model == model) return false;
    // The distance stays as it was, ready for a later model that uses one.
    lens.model = model;
    return true;
  }
  const int distance_place = id - kFirstDistanceEntry;
  if (distance_place >= 0 && distance_place < kMenuDistanceCount) {
    const float distance = kMenuDistances[distance_place];
    // The menu sets the table's own value, so an exact match is enough; a distance such as 50
    // matches no entry, and none is ticked.
    if (bits_of(lens.distance) == bits_of(distance)) return false;
    lens.distance = distance;
    return true;
  }
  return false;
}

std::vector<ws::MenuEntry> preview_menu_entries(const PreviewChoices& choices,
                                                const LensParameters& lens) {
  std::vector<ws::MenuEntry> entries = {
      {kSourceViewEntry, "元画像", true, !choices.lensed},
      {kLensedViewEntry, "レンズ効果", true, choices.lensed},
      {kRingEntry, "アインシュタインリング", true, choices.ring},
  };
  for (std::int32_t m = 0; m < lens_model_count(); ++m) {
    const LensModelRow& row = lens_model_rows()[m];
    ws::MenuEntry entry{kFirstLensModelEntry + m, std::string(row.name) + " — " + row.summary, true,
                        row.model == lens.model};
    entry.separator_before = m == 0;
    entries.push_back(entry);
  }
  if (lens_model_row(lens.model).uses_distance) {
    for (int d = 0; d < kMenuDistanceCount; ++d) {
      char text[64];
      std::snprintf(text, sizeof text, "距離 %g r_s", static_cast<double>(kMenuDistances[d]));
      ws::MenuEntry entry{kFirstDistanceEntry + d, text, true,
                          bits_of(lens.distance) == bits_of(kMenuDistances[d])};
      entry.separator_before = d == 0;
      entries.push_back(entry);
    }
  }
  ws::MenuEntry copy{kCopyCommandEntry, "コマンドをコピー"};
  copy.separator_before = true;
  entries.push_back(copy);
  return entries;
}

std::string preview_title(bool lensed, double zoom, LensModel model, float distance) {
  std::string title = lensed ? "レンズ効果" : "元画像";
  if (lensed && model != LensModel::Sis) {
    const LensModelRow& row = lens_model_row(model);
    char name[96];
    if (row.uses_distance) {
      std::snprintf(name, sizeof name, "（%s・距離%g）", row.name, static_cast<double>(distance));
    } else {
      std::snprintf(name, sizeof name, "（%s）", row.name);
    }
    title += name;
  }
  if (zoom < 1.0) {
    // Truncated, so that a picture shown at 99.9 % does not read 100 %.
    char scale[48];
    std::snprintf(scale, sizeof scale, "（%d%% で表示）", static_cast<int>(zoom * 100.0));
    title += scale;
  }
  title += lensed ? " — L で元画像" : " — L でレンズ効果";
  return title;
}

bool take_lensed_option(int& argc, char** argv) {
  bool found = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lensed") == 0) {
      found = true;
    } else {
      // Kept never passes i, so only arguments already read are overwritten: "vastrel --lensed a"
      // becomes "vastrel a" with argc 2.
      argv[kept++] = argv[i];
    }
  }
  // With argc 0, kept is still 1 and would make the count grow.
  if (argc > 0) {
    argc = kept;
    argv[argc] = nullptr;
  }
  return found;
}

}  // namespace vastrel
