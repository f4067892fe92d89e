#include "ui/control_panel.h"

namespace vastrel {
namespace {

LoadAction load_action = nullptr;

constexpr int kLoadButton = 1022;

}  // namespace

void set_load_action(LoadAction action) { load_action = action; }

// FIXME: only the load button so far; the bars, radio buttons and render
// buttons come with the render job.
std::intptr_t control_panel_procedure(ws::Window, unsigned message, ws::WParam wparam,
                                      ws::LParam) {
  switch (message) {
    case ws::WM_INITDIALOG:
      return 0;
    case ws::WM_COMMAND:
      if (ws::low_word(wparam) == kLoadButton) {
        if (load_action) load_action();
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace vastrel
