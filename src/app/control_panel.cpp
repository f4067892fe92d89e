/*
 * Turns the panel's dialog messages into changes of shared settings: lens_parameters, the movie's
 * frame rate, the render mode and the animation kind. WM_INITDIALOG fills the bars and labels from
 * the current values; after that a WM_HSCROLL is matched to its bar, whose value is stepped or
 * set, clamped and shown again before the parameter change action runs. Buttons arrive as
 * WM_COMMAND, and a render button's handler returns only when the job call does. A lens centre
 * placed from outside is sent through the same scroll path, so it obeys the same limits and
 * rounding as a dragged thumb.
 */
#include "app/control_panel.h"

#include <clocale>
#include <cmath>
#include <cstdio>

#include "app/program_state.h"
#include "app/render_job.h"
#include "base/interruption.h"
#include "movie/avi_writer.h"
#include "window/control_ids.h"

namespace vastrel {
namespace {

// Both actions stay null until their setters run, so each call tests for null first.
LoadAction load_action = nullptr;
ParameterChangeAction parameter_change_action = nullptr;

using namespace ws::ids::panel;

// One float bar. Its limits and steps are the floats nearest the decimals
// written here, so the lower limit of alpha lies just below 0.02 and the
// upper limit of bh_x just above 1.33.
struct FloatBar {
  int bar_id;
  int label_id;
  int scale;  // thumb positions per unit
  float lower_limit, upper_limit;
  float line_step, page_step;
  const char* label_format;
  // A pointer to member names the field without needing the object, which keeps the bars
  // constexpr; update() applies it to lens_parameters.
  float LensParameters::*value;
};

// The bars, laid out by hand.
// clang-format off
constexpr FloatBar kAlpha{kAlphaBar, kAlphaLabel, 50, 0.02f, 1.0f, 0.02f, 0.1f,
                          "アルファ%.3f", &LensParameters::alpha};
constexpr FloatBar kMagnification{kMagnificationBar, kMagnificationLabel, 50, 0.02f, 1.0f, 0.02f,
                                  0.1f, "倍率%.3f", &LensParameters::magnification};
// The thumb runs from 0 to 178, since 134 × 1.33 is 178.22. A drag to the right end therefore
// gives 178 / 134, about 1.328, while line and page steps can reach the limit itself.
constexpr FloatBar kBhX{kBhXBar, kBhXLabel, 134, 0.0f, 1.33f, 0.01f, 0.1f,
                        "BH X %.3f", &LensParameters::bh_x};
constexpr FloatBar kBhY{kBhYBar, kBhYLabel, 101, 0.0f, 1.0f, 0.01f, 0.1f,
                        "BH Y %.3f", &LensParameters::bh_y};
constexpr FloatBar kDuration{kDurationBar, kDurationLabel, 100, 0.1f, 10.0f, 0.1f, 1.0f,
                             "全%.1f秒", &LensParameters::duration_seconds};
// clang-format on

constexpr int kOutputHeightLower = 240, kOutputHeightUpper = 1920;
// Steps are added to the current value, not snapped to a grid: a line step from a dragged height
// of 500 gives 620.
constexpr int kOutputHeightLine = 120, kOutputHeightPage = 240;
// %.4d pads with zeros to four digits, so 240 is shown as 0240.
constexpr const char* kOutputHeightFormat = "出力画像サイズ（縦）%.4d";

// The parameter is passed by reference, so a scroll changes lens_parameters directly. The table
// holds positive steps only, and the downward ones are negated here because the shared function
// adds whichever step applies.
bool update(const FloatBar& bar, unsigned message, ws::Window window, ws::WParam wparam,
            ws::LParam lparam) {
  return update_float_scroll_bar(message, window, wparam, lparam, lens_parameters.*bar.value,
                                 bar.scale, bar.bar_id, bar.label_id, bar.lower_limit,
                                 bar.upper_limit, bar.line_step, -bar.line_step, bar.page_step,
                                 -bar.page_step, bar.label_format);
}

bool update_output_height(unsigned message, ws::Window window, ws::WParam wparam,
                          ws::LParam lparam) {
  return update_int_scroll_bar(message, window, wparam, lparam, lens_parameters.output_height,
                               kOutputHeightBar, kOutputHeightLabel, kOutputHeightLower,
                               kOutputHeightUpper, kOutputHeightLine, -kOutputHeightLine,
                               kOutputHeightPage, -kOutputHeightPage, kOutputHeightFormat);
}

// scale × value in double, truncated toward zero.
int thumb_position(int scale, float value) {
  // Truncation acts on the float's true value: 50 × 0.02f is just under 1, so the lowest thumb
  // position of alpha is 0, while 100 × 0.1f is just over 10 and gives 10.
  return static_cast<int>(static_cast<double>(scale) * static_cast<double>(value));
}

void set_float_label(ws::Window window, int label_id, const char* format, float value) {
  // The labels always show a decimal point. The process takes its locale from
  // the environment (and Qt sets it so again), and a locale such as de_DE
  // would otherwise turn アルファ0.200 into アルファ0,200.
  static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  // uselocale changes the calling thread only, and the previous locale is back before any window
  // call is made. Had newlocale failed, the handle would be 0, and uselocale(0) changes nothing.
  const locale_t previous = uselocale(c_numbers);
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<double>(value));
  uselocale(previous);
  ws::set_dialog_item_text(window, label_id, text);
}

void set_int_label(ws::Window window, int label_id, const char* format, int value) {
  // The output height label takes 34 bytes in UTF-8, ten characters of three bytes and four
  // digits; snprintf would cut a text longer than 63 bytes.
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  ws::set_dialog_item_text(window, label_id, text);
}

void enable_button(ws::Window window, int id, bool enabled) {
  ws::enable_window(ws::dialog_item(window, id), enabled);
}

void run_job_from_button(ws::Window window, int id) {
  // No second job can start, and no picture can be loaded under this one,
  // while it waits in one of its dialogs.
  enable_button(window, kStillButton, false);
  enable_button(window, kAnimationButton, false);
  enable_button(window, kLoadButton, false);
  // run_render_job() takes no arguments, so the mode has to be set before the call.
  render_mode = id == kAnimationButton ? RenderMode::Animation : RenderMode::Still;
  run_render_job();
  // These wait for the job call to return. The exit button is not among the disabled ones, so the
  // program can still be ended during a job.
  enable_button(window, kStillButton, true);
  enable_button(window, kAnimationButton, true);
  enable_button(window, kLoadButton, true);
}

// During a movie's frames the program ends after the frame under way, as
// for a signal: a new movie keeps the frames made, a replaced file stays.
void ask_to_exit(ws::Window window, ws::WParam wparam) {
  // Any answer but yes leaves the panel open and a running job undisturbed.
  if (ws::message_box(window, "終了しますか？", "Confirm", ws::MB_YESNO) != ws::IDYES) return;
  ws::end_dialog(window, static_cast<std::intptr_t>(wparam));
  end_program_after_frame();
}

bool handle_command(ws::Window window, ws::WParam wparam) {
  // The low word holds the control's id. The notification code in the high word is not looked at.
  const int id = static_cast<int>(ws::low_word(wparam));
  switch (id) {
    case kExitButton: ask_to_exit(window, wparam); return true;
    case kStillButton:
    case kAnimationButton: run_job_from_button(window, id); return true;
    // Both radio buttons share this branch and only the 30 button is read: after a click on 15 it
    // is unchecked, which gives 15.
    case k15fpsRadio:
    case k30fpsRadio:
      // Auto radio buttons check themselves before they notify.
      avi_writer.frames_per_second = ws::is_dialog_button_checked(window, k30fpsRadio) ? 30 : 15;
      return true;
    case kLoadButton:
      if (load_action) load_action();
      return true;
    case kAppearRadio:
    case kPassRadio:
      // Auto radio buttons: the one clicked is the one checked now. The
      // next animation reads the choice; the message stays unhandled, as
      // it always was.
      animation_kind = id == kPassRadio ? AnimationKind::PassingLens : AnimationKind::GrowingLens;
      return false;
    default:
      // The close box (2).
      return false;
  }
}

void handle_scroll(ws::Window window, ws::WParam wparam, ws::LParam lparam) {
  // lparam carries the bar's window handle, from which the id is recovered.
  const int bar_id = ws::control_id_of(static_cast<ws::Window>(lparam));
  const unsigned message = ws::WM_HSCROLL;
  switch (bar_id) {
    case kAlphaBar: update(kAlpha, message, window, wparam, lparam); break;
    case kMagnificationBar: update(kMagnification, message, window, wparam, lparam); break;
    case kBhXBar: update(kBhX, message, window, wparam, lparam); break;
    case kBhYBar: update(kBhY, message, window, wparam, lparam); break;
    case kOutputHeightBar: update_output_height(message, window, wparam, lparam); break;
    case kDurationBar: update(kDuration, message, window, wparam, lparam); break;
    // A scroll from any other control changes no setting and returns before the action below. The
    // flush makes the message appear at once even when stdout is buffered.
    default:
      std::printf("someting is wrong!\n");
      std::fflush(stdout);
      return;
  }
  // The updaters' results are ignored, so the action also runs for scroll codes that leave the
  // value alone; it must tolerate calls without a change.
  if (parameter_change_action) parameter_change_action();
}

// The thumb position of `bar` nearest to `coordinate`, within the bar's range
// (which is where WM_INITDIALOG put it).
int nearest_thumb_position(const FloatBar& bar, double coordinate) {
  // The ends are truncated just as the bar's range was, so both agree.
  const double lowest = thumb_position(bar.scale, bar.lower_limit);
  const double highest = thumb_position(bar.scale, bar.upper_limit);
  // Adding a half before floor rounds to the nearest position: a bh_x of 0.25 gives 33.5 and
  // becomes 34. The work stays in double until the clamps are done, because converting an
  // out-of-range double to int is undefined; a bh_x of 1.5 gives 201 and is held to 178.
  double position = std::floor(coordinate * bar.scale + 0.5);
  if (!(position >= lowest)) position = lowest;  // a NaN goes to the left end too
  if (position > highest) position = highest;
  return static_cast<int>(position);
}

void drag_thumb_to(ws::Window panel, const FloatBar& bar, double coordinate, int scroll_code) {
  const int position = nearest_thumb_position(bar, coordinate);
  // A direct call, so value, thumb, label and action are all done when it returns. The message is
  // packed as handle_scroll() unpacks it: code in the low word, position in the high word, bar
  // handle in lparam.
  control_panel_procedure(panel, ws::WM_HSCROLL,
                          ws::make_wparam(static_cast<unsigned>(scroll_code),
                                          static_cast<unsigned>(position)),
                          static_cast<ws::LParam>(ws::dialog_item(panel, bar.bar_id)));
}

}  // namespace

// Replaces the earlier action; null turns the button into one that does nothing.
void set_load_action(LoadAction action) { load_action = action; }

void set_parameter_change_action(ParameterChangeAction action) { parameter_change_action = action; }

// Two separate scroll messages, so the parameter change action runs twice, and the first run sees
// the new bh_x with the old bh_y.
void place_lens_centre(ws::Window panel, double bh_x, double bh_y, int scroll_code) {
  drag_thumb_to(panel, kBhX, bh_x, scroll_code);
  drag_thumb_to(panel, kBhY, bh_y, scroll_code);
}

bool update_float_scroll_bar(unsigned message, ws::Window window, ws::WParam wparam, ws::LParam,
                             float& value, int scale, int bar_id, int label_id, float lower_limit,
                             float upper_limit, float line_step_up, float line_step_down,
                             float page_step_up, float page_step_down, const char* label_format) {
  const ws::Window bar = ws::dialog_item(window, bar_id);
  // The stored value is shown as it stands, without clamping; limits apply from the first scroll
  // on.
  if (message == ws::WM_INITDIALOG) {
    ws::set_scroll_range(bar, thumb_position(scale, lower_limit),
                         thumb_position(scale, upper_limit), false);
    ws::set_scroll_pos(bar, thumb_position(scale, value), true);
    set_float_label(window, label_id, label_format, value);
    return false;
  }
  if (message != ws::WM_HSCROLL) return false;

  const int code = static_cast<int>(ws::low_word(wparam));
  // The position has only 16 bits and is read as signed, so 0xFFFF means -1 and is then clamped. A
  // bar's positions must stay within 32767; the largest here is 1920.
  const int position = static_cast<std::int16_t>(ws::high_word(wparam));
  switch (code) {
    case ws::SB_LINELEFT: value = value + line_step_down; break;
    case ws::SB_LINERIGHT: value = value + line_step_up; break;
    case ws::SB_PAGELEFT: value = value + page_step_down; break;
    case ws::SB_PAGERIGHT: value = value + page_step_up; break;
    case ws::SB_THUMBPOSITION:
    case ws::SB_THUMBTRACK:
      // The division is done in double and rounded once to float. Position 35 of alpha stores
      // 0.7f, which lies just below 0.7, so the thumb is then put back at 34.
      value = static_cast<float>(static_cast<double>(position) / scale);
      break;
    default: break;
  }
  // One clamp serves steps and drags alike: a page left from an alpha of 0.05 gives -0.05 and ends
  // at the lower limit. Thumb position 0 of alpha is lifted to that limit too.
  if (value < lower_limit) value = lower_limit;
  if (value > upper_limit) value = upper_limit;
  // Truncated, so the thumb often sits one below the value's own place.
  ws::set_scroll_pos(bar, thumb_position(scale, value), true);
  if (code != ws::SB_THUMBPOSITION) ws::redraw_window(bar, ws::RDW_INVALIDATE | ws::RDW_FRAME);
  set_float_label(window, label_id, label_format, value);
  // Tells which kind of code came, not whether the value moved: a step against a limit still
  // returns true.
  return code >= ws::SB_LINELEFT && code <= ws::SB_THUMBTRACK;
}

bool update_int_scroll_bar(unsigned message, ws::Window window, ws::WParam wparam, ws::LParam,
                           int& value, int bar_id, int label_id, int lower_limit, int upper_limit,
                           int line_step_up, int line_step_down, int page_step_up,
                           int page_step_down, const char* label_format) {
  const ws::Window bar = ws::dialog_item(window, bar_id);
  if (message == ws::WM_INITDIALOG) {
    set_int_label(window, label_id, label_format, value);
    ws::set_scroll_range(bar, lower_limit, upper_limit, false);
    ws::set_scroll_pos(bar, value, true);
    return false;
  }
  if (message != ws::WM_HSCROLL) return false;

  const int code = static_cast<int>(ws::low_word(wparam));
  const int position = static_cast<std::int16_t>(ws::high_word(wparam));
  switch (code) {
    case ws::SB_LINELEFT: value += line_step_down; break;
    case ws::SB_LINERIGHT: value += line_step_up; break;
    case ws::SB_PAGELEFT: value += page_step_down; break;
    case ws::SB_PAGERIGHT: value += page_step_up; break;
    case ws::SB_THUMBPOSITION:
    // A drag can pick any whole height in the range, not just multiples of the line step.
    case ws::SB_THUMBTRACK: value = position; break;
    default: break;
  }
  // A line step from 1900 gives 2020 and is held at 1920; the next step down then starts from
  // 1920.
  if (value < lower_limit) value = lower_limit;
  if (value > upper_limit) value = upper_limit;
  set_int_label(window, label_id, label_format, value);
  ws::set_scroll_pos(bar, value, true);
  if (code != ws::SB_THUMBPOSITION) ws::redraw_window(bar, ws::RDW_INVALIDATE | ws::RDW_FRAME);
  return code >= ws::SB_LINELEFT && code <= ws::SB_THUMBTRACK;
}

std::intptr_t control_panel_procedure(ws::Window window, unsigned message, ws::WParam wparam,
                                      ws::LParam lparam) {
  switch (message) {
    // The message is passed on so that each updater takes its initialising branch.
    case ws::WM_INITDIALOG:
      update(kAlpha, message, window, wparam, lparam);
      update(kMagnification, message, window, wparam, lparam);
      update(kBhX, message, window, wparam, lparam);
      update(kBhY, message, window, wparam, lparam);
      update_output_height(message, window, wparam, lparam);
      update(kDuration, message, window, wparam, lparam);
      // A stored rate other than 30 is displayed as 15 but is not changed until a radio button is
      // clicked.
      ws::check_radio_button(window, k15fpsRadio, k30fpsRadio,
                             avi_writer.frames_per_second == 30 ? k30fpsRadio : k15fpsRadio);
      return 0;
    case ws::WM_COMMAND: return handle_command(window, wparam) ? 1 : 0;
    // Counts as handled even when the bar was not recognised.
    case ws::WM_HSCROLL: handle_scroll(window, wparam, lparam); return 1;
    default: return 0;
  }
}

}  // namespace vastrel
