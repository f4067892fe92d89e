/*
 * Implements the window system in memory: windows are records in a map, nothing is drawn and no
 * dialog waits for a person. Calls that act on windows add a line to a call log through record,
 * while plain queries such as is_window_visible do not. Message boxes, file dialogs and the
 * compression dialog take their answers from queues filled beforehand, with a default when the
 * queue is empty. The functions in the headless namespace fill those queues, play the user by
 * running dialog procedures directly, and read the state back. Everything but the notice stream
 * sits in one HeadlessState without a lock, so calls must not overlap between threads.
 */
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <strings.h>

#include "image/raster_image.h"
#include "window/dialog_templates.h"
#include "window/headless/headless_window_system.h"
#include "window/progress_bar_state.h"

namespace vastrel::ws {
namespace {

// One record type serves dialogs and controls: a dialog has `source` set, a control has `control`,
// and the code tells them apart by that. Both point into the dialog templates, which must outlive
// the record.
struct HeadlessWindow {
  Window handle = kNoWindow;
  Window dialog = kNoWindow;                 // for a control: its dialog; for a dialog: itself
  const DialogTemplate* source = nullptr;    // dialogs only
  const ControlTemplate* control = nullptr;  // controls only
  DialogProcedure procedure = nullptr;
  std::string text;
  bool visible = false;
  bool enabled = true;
  bool checked = false;
  bool ended = false;
  int range_min = 0, range_max = 100, position = 0;  // scroll bars
  ProgressBarState progress;                         // progress bars
  std::vector<Window> children;
};

// `while_open` runs before the answer is returned, so a test can act while the box counts as open.
struct MessageBoxAnswer {
  int answer;
  std::function<void()> while_open;
};
// No path stands for a cancelled dialog.
struct FileDialogAnswer {
  std::optional<std::string> path;
  std::function<void()> while_open;
};
struct CompressionAnswer {
  bool ok;
  CompressionDialogValues values;
};

// Handles count up from 1 and are not reused before reset. The map is ordered by handle, which
// find_dialog relies on to meet newer dialogs later.
struct HeadlessState {
  std::map<Window, HeadlessWindow> windows;
  Window next_handle = 1;
  Window focus = kNoWindow;
  std::vector<std::string> calls;
  std::deque<MessageBoxAnswer> message_box_script;
  std::deque<FileDialogAnswer> file_dialog_script;
  std::deque<CompressionAnswer> compression_script;
  std::vector<headless::MessageBoxRecord> message_boxes;
  std::vector<FileDialogRequest> file_dialogs;
  std::vector<std::vector<CompressorChoice>> compression_dialogs;
  std::function<void(const std::string&)> call_observer;
  std::vector<MenuEntry> popup_menu;  // empty when none is up
  MenuChoice popup_choice = nullptr;
  std::string clipboard;  // what set_clipboard_text put there last
};

// Where a message box that no script answers is printed; kept over reset().
std::FILE* notice_stream = stderr;

HeadlessState& state() {
  static HeadlessState instance;
  return instance;
}

// Null for a handle without a record, which callers treat as nothing to do or a default answer.
// The pointer holds until reset replaces the map.
HeadlessWindow* find(Window handle) {
  auto it = state().windows.find(handle);
  return it == state().windows.end() ? nullptr : &it->second;
}

// A window's name in the call log: a dialog by its template, a control by id.
std::string name_of(Window handle) {
  // The load button of MAINCTRL comes out as "MAINCTRL:1022", a handle without a record as its
  // bare number.
  const HeadlessWindow* window = find(handle);
  if (!window) return std::to_string(handle);
  if (window->source) return window->source->name;
  const HeadlessWindow* dialog = find(window->dialog);
  return (dialog && dialog->source ? dialog->source->name : std::string("?")) + ":" +
         std::to_string(window->control->id);
}

// The line is stored before the observer runs, so calls() already ends with it. Functions such as
// enable_window record before looking up their window, so calls on unknown handles are logged too.
void record(std::string line) {
  state().calls.push_back(std::move(line));
  if (state().call_observer) {
    // Copies: the observer may record calls of its own, or replace itself.
    const auto observer = state().call_observer;
    const std::string recorded = state().calls.back();
    observer(recorded);
  }
}

// A guard that ends the process says so on standard error, whatever
// print_notices_on says, after recording the box.
void show_fatal_notice(const char* text, const char* caption) {
  // The box goes into the call log only: it takes no scripted answer and is not added to
  // message_boxes. Flushing standard output first keeps earlier output ahead of the notice.
  record(std::string("message_box|0|") + caption + "|" + text + "|" + std::to_string(MB_OK));
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace

int message_box(Window owner, const std::string& text, const std::string& caption,
                unsigned buttons) {
  record("message_box|" + std::to_string(owner) + "|" + caption + "|" + text + "|" +
         std::to_string(buttons));
  HeadlessState& s = state();
  // Without a script a yes/no box is answered No, any other box OK.
  int answer = buttons == MB_YESNO ? IDNO : IDOK;
  if (!s.message_box_script.empty()) {
    // The entry leaves the queue before its callback runs, because the callback may open another
    // box, which must take the next answer and not this one again.
    MessageBoxAnswer scripted = std::move(s.message_box_script.front());
    s.message_box_script.pop_front();
    if (scripted.while_open) scripted.while_open();
    answer = scripted.answer;
  } else {
    // One line, however many newlines the text ends with.
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::fprintf(notice_stream, "%s: %s\n", caption.c_str(), line.c_str());
  }
  // Added after the callback, so a box opened from within it comes earlier in message_boxes, while
  // the call log keeps the order of opening.
  s.message_boxes.push_back({owner, text, caption, buttons, answer});
  return answer;
}

// Returns kNoWindow for an unknown template, with the attempt still logged. The dialog takes the
// next handle and its controls those after it in template order: a first dialog with two controls
// gets 1, then 2 and 3. The dialog itself stays invisible until show_window.
Window create_dialog(const std::string& template_name, Window parent, DialogProcedure procedure,
                     LParam parameter) {
  record("create_dialog|" + template_name + "|" + std::to_string(parent));
  const DialogTemplate* source = find_dialog_template(template_name);
  if (!source) return kNoWindow;
  HeadlessState& s = state();
  const Window handle = s.next_handle++;
  HeadlessWindow& dialog = s.windows[handle];
  dialog.handle = handle;
  dialog.dialog = handle;
  dialog.source = source;
  dialog.procedure = procedure;
  dialog.text = source->caption;
  for (const ControlTemplate& control : source->controls) {
    const Window child_handle = s.next_handle++;
    HeadlessWindow& child = s.windows[child_handle];
    child.handle = child_handle;
    child.dialog = handle;
    // The address of the template's own entry, not of a copy: click compares it to find the
    // control's place among its neighbours.
    child.control = &control;
    child.text = control.text;
    child.visible = true;
    // A scroll bar starts with the range 0 to 0, so set_scroll_pos holds it at 0 until
    // set_scroll_range has been called.
    if (control.kind == ControlKind::HorizontalScrollBar) child.range_max = 0;
    s.windows[handle].children.push_back(child_handle);
  }
  // Sent once all controls exist, so the procedure can already address them; its return value is
  // not used.
  if (procedure) procedure(handle, WM_INITDIALOG, 0, parameter);
  return handle;
}

void end_dialog(Window dialog, std::intptr_t result) {
  record("end_dialog|" + name_of(dialog) + "|" + std::to_string(result));
  if (HeadlessWindow* window = find(dialog)) {
    // The record stays in the map, so texts and states can still be read afterwards; send_message
    // and click no longer run the procedure. The result is kept only in the log.
    window->ended = true;
    window->visible = false;
  }
}

void show_window(Window window, int show_command) {
  record("show_window|" + name_of(window) + "|" + std::to_string(show_command));
  if (HeadlessWindow* w = find(window)) {
    w->visible = show_command != SW_HIDE;
    // SW_SHOW gives the window the focus only when no window has it yet.
    if (show_command == SW_SHOW) state().focus = state().focus ? state().focus : window;
  }
}

bool is_window_visible(Window window) {
  const HeadlessWindow* w = find(window);
  return w && w->visible;
}

// The first child with the id wins, so of several controls sharing an id, such as kStatic, only
// the first in template order can be reached.
Window dialog_item(Window dialog, int control_id) {
  const HeadlessWindow* window = find(dialog);
  if (!window) return kNoWindow;
  for (Window child : window->children) {
    if (find(child)->control->id == control_id) return child;
  }
  return kNoWindow;
}

int control_id_of(Window control) {
  const HeadlessWindow* window = find(control);
  return window && window->control ? window->control->id : 0;
}

void set_dialog_item_text(Window dialog, int control_id, const std::string& text) {
  record("set_dialog_item_text|" + name_of(dialog) + "|" + std::to_string(control_id) + "|" + text);
  if (HeadlessWindow* item = find(dialog_item(dialog, control_id))) item->text = text;
}

std::string dialog_item_text(Window dialog, int control_id) {
  const HeadlessWindow* item = find(dialog_item(dialog, control_id));
  return item ? item->text : std::string();
}

// A progress message to a progress bar is worked out by its ProgressBarState, and a message to a
// dialog that has not ended runs its procedure and returns the result. Whatever remains returns 0.
std::intptr_t send_message(Window window, unsigned message, WParam wparam, LParam lparam) {
  record("send_message|" + name_of(window) + "|" + std::to_string(message) + "|" +
         std::to_string(wparam) + "|" + std::to_string(lparam));
  HeadlessWindow* target = find(window);
  if (!target) return 0;
  if (target->control && is_progress_message(message) &&
      target->control->kind == ControlKind::ProgressBar) {
    return target->progress.handle(message, wparam, lparam);
  }
  if (target->source && target->procedure && !target->ended) {
    return target->procedure(window, message, wparam, lparam);
  }
  return 0;  // WM_PAINT to a control: nothing to paint here
}

std::intptr_t send_dialog_item_message(Window dialog, int control_id, unsigned message,
                                       WParam wparam, LParam lparam) {
  const Window item = dialog_item(dialog, control_id);
  // A missing control returns 0 and leaves no line in the log, since only send_message records.
  if (item == kNoWindow) return 0;
  return send_message(item, message, wparam, lparam);
}

void enable_window(Window window, bool enabled) {
  record("enable_window|" + name_of(window) + "|" + (enabled ? "1" : "0"));
  if (HeadlessWindow* w = find(window)) w->enabled = enabled;
}

bool is_window_enabled(Window window) {
  const HeadlessWindow* w = find(window);
  return w && w->enabled;
}

void check_radio_button(Window dialog, int first_id, int last_id, int checked_id) {
  record("check_radio_button|" + name_of(dialog) + "|" + std::to_string(first_id) + "|" +
         std::to_string(last_id) + "|" + std::to_string(checked_id));
  // Ids in the range without a control are skipped. Checking 1016 in the range 1015 to 1016 clears
  // 1015 and sets 1016; a checked_id outside the range clears them all.
  for (int id = first_id; id <= last_id; ++id) {
    if (HeadlessWindow* item = find(dialog_item(dialog, id))) item->checked = id == checked_id;
  }
}

bool is_dialog_button_checked(Window dialog, int control_id) {
  const HeadlessWindow* item = find(dialog_item(dialog, control_id));
  return item && item->checked;
}

void set_scroll_range(Window bar, int minimum, int maximum, bool redraw) {
  record("set_scroll_range|" + name_of(bar) + "|" + std::to_string(minimum) + "|" +
         std::to_string(maximum) + "|" + (redraw ? "1" : "0"));
  if (HeadlessWindow* w = find(bar)) {
    w->range_min = minimum;
    w->range_max = maximum;
  }
}

// The log keeps the position asked for, the record the one held within the range: with a range of
// 10 to 60, 75 is logged as 75 but stored as 60, and 3 is stored as 10.
void set_scroll_pos(Window bar, int position, bool redraw) {
  record("set_scroll_pos|" + name_of(bar) + "|" + std::to_string(position) + "|" +
         (redraw ? "1" : "0"));
  if (HeadlessWindow* w = find(bar)) {
    // Windows keeps the thumb within the range.
    if (position < w->range_min) position = w->range_min;
    if (position > w->range_max) position = w->range_max;
    w->position = position;
  }
}

int scroll_pos(Window bar) {
  const HeadlessWindow* w = find(bar);
  return w ? w->position : 0;
}

void redraw_window(Window window, unsigned flags) {
  record("redraw_window|" + name_of(window) + "|" + std::to_string(flags));
}

int progress_pos(Window bar) {
  const HeadlessWindow* w = find(bar);
  return w ? w->progress.position() : 0;
}

Window get_focus() { return state().focus; }

void set_focus(Window window) {
  record("set_focus|" + (window == kNoWindow ? std::string("0") : name_of(window)));
  state().focus = window;
}

void set_foreground_window(Window window) { record("set_foreground_window|" + name_of(window)); }

bool run_file_dialog(const FileDialogRequest& request, std::string* chosen_path) {
  record(std::string("file_dialog|") + (request.kind == FileDialogKind::Open ? "open" : "save") +
         "|" + request.title);
  HeadlessState& s = state();
  // Kept even when no answer is scripted, so tests can inspect every request. False means
  // cancelled, and *chosen_path is then left alone.
  s.file_dialogs.push_back(request);
  if (s.file_dialog_script.empty()) return false;
  FileDialogAnswer scripted = std::move(s.file_dialog_script.front());
  // Removed before the callback, which may open a file dialog of its own.
  s.file_dialog_script.pop_front();
  if (scripted.while_open) scripted.while_open();
  if (!scripted.path) return false;
  *chosen_path = *scripted.path;
  return true;
}

bool run_compression_dialog(const std::vector<CompressorChoice>& choices,
                            CompressionDialogValues* values) {
  record("compression_dialog|" + std::to_string(choices.size()));
  HeadlessState& s = state();
  s.compression_dialogs.push_back(choices);
  // An empty script leaves *values as the caller set them; a scripted answer overwrites them even
  // when its `ok` is false.
  if (s.compression_script.empty()) return false;
  CompressionAnswer scripted = s.compression_script.front();
  s.compression_script.pop_front();
  *values = scripted.values;
  return scripted.ok;
}

void show_popup_menu(const std::vector<MenuEntry>& entries, int screen_x, int screen_y,
                     MenuChoice chosen) {
  // An entry with id 3 and text "Copy" adds "|3:Copy", or "|-|3:Copy" after a separator; a
  // checkable one also ends in "[x]" or "[ ]".
  std::string line = "show_popup_menu|" + std::to_string(screen_x) + "|" + std::to_string(screen_y);
  for (const MenuEntry& entry : entries) {
    line += entry.separator_before ? "|-|" : "|";
    line += std::to_string(entry.id) + ":" + entry.text;
    if (entry.checkable) line += entry.checked ? "[x]" : "[ ]";
  }
  record(line);
  // The call returns at once; the choice is made later through choose_popup_entry.
  state().popup_menu = entries;
  state().popup_choice = chosen;
}

void set_clipboard_text(const std::string& text) {
  record("set_clipboard_text|" + text);
  state().clipboard = text;
}

void flush_paint_events() {}

namespace headless {

// The stream is borrowed, never closed here, and must stay open as long as unanswered boxes may
// print to it.
void print_notices_on(std::FILE* stream) { notice_stream = stream; }

void install() {
  // The guard's "size over flow" box goes through this window system.
  set_fatal_notice_handler(show_fatal_notice);
}

// Drops windows, logs, unused answers and the observer together. Handles start at 1 again, so one
// kept from before may name a different window afterwards.
void reset() { state() = HeadlessState{}; }

const std::vector<std::string>& calls() { return state().calls; }

void clear_calls() { state().calls.clear(); }

// There is one observer at a time: a new one replaces the last, and an empty function turns
// observing off.
void observe_calls(std::function<void(const std::string& line)> observer) {
  state().call_observer = std::move(observer);
}

std::vector<std::string> calls_of(const std::string& op) {
  std::vector<std::string> matching;
  for (const std::string& line : state().calls) {
    // The bar is compared as well, so "set_scroll" does not match a "set_scroll_pos|" line.
    if (line.compare(0, op.size() + 1, op + "|") == 0) matching.push_back(line);
  }
  return matching;
}

void script_message_box(int answer, std::function<void()> while_open) {
  state().message_box_script.push_back({answer, std::move(while_open)});
}

void script_file_dialog(std::optional<std::string> path, std::function<void()> while_open) {
  state().file_dialog_script.push_back({std::move(path), std::move(while_open)});
}

void script_compression_dialog(bool ok, CompressionDialogValues values) {
  state().compression_script.push_back({ok, values});
}

// Zero at the end of a test shows that every scripted answer was used up.
std::size_t pending_script_entries() {
  const HeadlessState& s = state();
  return s.message_box_script.size() + s.file_dialog_script.size() + s.compression_script.size();
}

const std::vector<MessageBoxRecord>& message_boxes() { return state().message_boxes; }
const std::vector<FileDialogRequest>& file_dialog_requests() { return state().file_dialogs; }
const std::vector<std::vector<CompressorChoice>>& compression_dialogs() {
  return state().compression_dialogs;
}

void click(Window dialog, int control_id) {
  HeadlessWindow* item = find(dialog_item(dialog, control_id));
  HeadlessWindow* owner = find(dialog);
  // As for a user, a missing or disabled control or an ended dialog makes the click do nothing.
  // Visibility is not looked at.
  if (!item || !owner || !item->enabled || owner->ended) return;
  if (item->control->kind == ControlKind::AutoRadioButton) {
    // Check this button and clear the others of its group: the group runs from
    // the nearest control that starts one up to the next.
    const auto& controls = owner->source->controls;
    // The place is found by address, since ids may repeat. If controls 4 and 6 start groups and 5
    // is clicked, `first` goes back to 4, the loop clears 4 and checks 5, and it stops at 6.
    std::size_t at = 0;
    while (&controls[at] != item->control) ++at;
    std::size_t first = at;
    while (first > 0 && !controls[first].starts_group) --first;
    for (std::size_t i = first; i < controls.size(); ++i) {
      if (i > first && controls[i].starts_group) break;
      if (controls[i].kind != ControlKind::AutoRadioButton) continue;
      find(dialog_item(dialog, controls[i].id))->checked = i == at;
    }
  }
  // Sent after the radio buttons have changed, so a procedure that asks is_dialog_button_checked
  // sees the new choice.
  if (owner->procedure) {
    owner->procedure(dialog, WM_COMMAND, make_wparam(static_cast<unsigned>(control_id), 0),
                     static_cast<LParam>(item->handle));
  }
}

// The position travels only in the message; the bar's stored position changes only if the
// procedure calls set_scroll_pos, as a real scroll bar leaves it to its owner.
void scroll(Window dialog, int bar_id, int code, int position) {
  HeadlessWindow* owner = find(dialog);
  const Window bar = dialog_item(dialog, bar_id);
  if (!owner || !owner->procedure) return;
  owner->procedure(dialog, WM_HSCROLL,
                   make_wparam(static_cast<unsigned>(code), static_cast<unsigned>(position)),
                   static_cast<LParam>(bar));
}

Window find_dialog(const std::string& template_name) {
  Window newest = kNoWindow;
  for (const auto& [handle, window] : state().windows) {
    if (window.source && !window.ended &&
        strcasecmp(window.source->name.c_str(), template_name.c_str()) == 0) {
      // No early exit: handles come in ascending order, so the last match is the dialog created
      // latest.
      newest = handle;
    }
  }
  return newest;
}

bool is_ended(Window dialog) {
  const HeadlessWindow* w = find(dialog);
  // An unknown handle counts as ended, including one from before a reset.
  return !w || w->ended;
}

int dialog_count() {
  int count = 0;
  // Ended dialogs are counted too, because their records are kept.
  for (const auto& entry : state().windows) count += entry.second.source ? 1 : 0;
  return count;
}

const std::vector<MenuEntry>& popup_menu() { return state().popup_menu; }

const std::string& clipboard_text() { return state().clipboard; }

bool choose_popup_entry(int id) {
  // The menu is taken down before the callback runs, so the callback may put up another without
  // losing it. An id that is not in the menu also closes it, and returns false.
  const std::vector<MenuEntry> entries = std::move(state().popup_menu);
  const MenuChoice chosen = state().popup_choice;
  state().popup_menu.clear();
  state().popup_choice = nullptr;
  for (const MenuEntry& entry : entries) {
    if (entry.id != id) continue;
    if (chosen) chosen(id);
    return true;
  }
  return false;
}

// These read an unknown handle as 0.
int scroll_min(Window bar) { return find(bar) ? find(bar)->range_min : 0; }
int scroll_max(Window bar) { return find(bar) ? find(bar)->range_max : 0; }
int progress_min(Window bar) { return find(bar) ? find(bar)->progress.minimum() : 0; }
int progress_max(Window bar) { return find(bar) ? find(bar)->progress.maximum() : 0; }
int progress_step(Window bar) { return find(bar) ? find(bar)->progress.step() : 0; }

}  // namespace headless
}  // namespace vastrel::ws
