#include "app/preview_choices.h"

#include <cstdio>
#include <cstring>

namespace vastrel {

bool apply_preview_key(PreviewChoices& choices, unsigned char key) {
  switch (key) {
    case 'L':
    case 'l':
      choices.lensed = !choices.lensed;
      return true;
    case 'R':
    case 'r':
      choices.ring = !choices.ring;
      return true;
    default:
      return false;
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
  return choices.lensed != before.lensed || choices.ring != before.ring;
}

std::vector<ws::MenuEntry> preview_menu_entries(const PreviewChoices& choices) {
  return {
      {kSourceViewEntry, "元画像", true, !choices.lensed},
      {kLensedViewEntry, "レンズ効果", true, choices.lensed},
      {kRingEntry, "アインシュタインリング", true, choices.ring},
  };
}

std::string preview_title(bool lensed, double zoom) {
  std::string title = lensed ? "レンズ効果" : "元画像";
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
      argv[kept++] = argv[i];
    }
  }
  if (argc > 0) {
    argc = kept;
    argv[argc] = nullptr;
  }
  return found;
}

}  // namespace vastrel
