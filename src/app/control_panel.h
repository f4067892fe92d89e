#pragma once

// The control panel MAINCTRL: six scroll bars for the lens parameters, the
// frame-rate radio buttons, the render buttons, the load button and the exit
// button.

#include "window/window_system.h"

namespace vastrel {

std::intptr_t control_panel_procedure(ws::Window window, unsigned message, ws::WParam wparam,
                                      ws::LParam lparam);

// Keeps one float parameter, its bar and its label in step, for WM_INITDIALOG
// and WM_HSCROLL. The steps down are negative. Values, limits and steps are
// single precision; a thumb position is scale × value, truncated. Returns true
// when the scroll code sets or steps the value (0 to 5).
bool update_float_scroll_bar(unsigned message, ws::Window window, ws::WParam wparam,
                             ws::LParam lparam, float& value, int scale, int bar_id, int label_id,
                             float lower_limit, float upper_limit, float line_step_up,
                             float line_step_down, float page_step_up, float page_step_down,
                             const char* label_format);

// The same for an integer parameter whose value is the thumb position.
bool update_int_scroll_bar(unsigned message, ws::Window window, ws::WParam wparam,
                           ws::LParam lparam, int& value, int bar_id, int label_id, int lower_limit,
                           int upper_limit, int line_step_up, int line_step_down, int page_step_up,
                           int page_step_down, const char* label_format);

// Runs after every scroll message from one of the six bars, once the bar's
// value, thumb and label are set, so that the preview's lensed view can
// follow the bars. None is installed unless the program installs one.
using ParameterChangeAction = void (*)();
void set_parameter_change_action(ParameterChangeAction action);

// Puts the lens centre at the plane point (bh_x, bh_y) the way dragging the
// BH X and BH Y thumbs would: each bar gets, as `scroll_code` (SB_THUMBTRACK
// while the pointer moves, SB_THUMBPOSITION when it lets go), the thumb
// position nearest to the coordinate × the bar's scale, held within the
// bar's range. The panel's own scroll handling then sets the values, thumbs
// and labels.
void place_lens_centre(ws::Window panel, double bh_x, double bh_y, int scroll_code);

// What the load button (1022) runs. The desktop program installs the preview's
// load action at start-up; tests install their own.
using LoadAction = void (*)();
void set_load_action(LoadAction action);

}  // namespace vastrel
