/*
 * Changes the preview's choices from keys, menu entries and the command line, and tells the caller
 * whether anything changed.
 */
#include "app/preview_choices.h"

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
  // Compared afterwards, so picking the view already shown, or an unknown id, reports no change.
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
      {kSourceViewEntry, "元画像", false, false},
      {kLensedViewEntry, "レンズ効果", false, false},
      {kRingEntry, "アインシュタインリング", true, choices.ring},
  };
}

bool take_lensed_option(int& argc, char** argv) {
  bool found = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lensed") == 0) {
      found = true;
    } else {
      // Compacts in place, since kept never passes i: "vastrel --lensed a" becomes "vastrel a"
      // with argc 2.
      argv[kept++] = argv[i];
    }
  }
  if (argc > 0) {
    argc = kept;
    // The list must still end in null: main copies argc + 1 entries for GLUT.
    argv[argc] = nullptr;
  }
  return found;
}

}  // namespace vastrel
