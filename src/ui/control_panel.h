#pragma once

// The control panel MAINCTRL: six scroll bars for the lens parameters, the
// frame-rate radio buttons, the render buttons, the load button and the exit
// button.

#include "ui/window_system.h"

namespace vastrel {

std::intptr_t control_panel_procedure(ws::Window window, unsigned message, ws::WParam wparam,
                                      ws::LParam lparam);

// What the load button (1022) runs. The desktop program installs the preview's
// load action at start-up; tests install their own.
using LoadAction = void (*)();
void set_load_action(LoadAction action);

}  // namespace vastrel
