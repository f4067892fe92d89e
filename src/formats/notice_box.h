#pragma once

#include <string>

namespace vastrel {

// The plain notice box of the BMP writer and the PSD reader: modal, no owner,
// one OK button. Returns when the user has closed it.
void show_text_box(const std::string& text);

}  // namespace vastrel
