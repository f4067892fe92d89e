#include "formats/notice_box.h"

#include "window/window_system.h"

namespace vastrel {

void show_text_box(const std::string& text) {
  // The caption is the program's own, odd spelling included.
  ws::message_box(ws::kNoWindow, text, "Msssage <std::string>", ws::MB_OK);
}

}  // namespace vastrel
