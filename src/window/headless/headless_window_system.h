#pragma once

// The test side of the headless window system. Every control keeps its state
// (text, range, position, enabled, checked, visible); every seam call is
// recorded in order; message boxes and dialogs are answered from a script the
// test sets up. Unscripted, a message box prints its caption and text (to
// standard error unless print_notices_on says otherwise) and answers OK (No for a question), a file
// dialog is cancelled and the compression dialog is cancelled.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/window_system.h"

namespace vastrel::ws::headless {

// Makes this layer the executable's: the raster guard's fatal notice becomes
// one of its message boxes. Call once at start.
void install();

// A message box that no script answers is printed as one line, "caption:
// text", on `stream`: standard error unless told. The command-line renderer
// prints them on standard output, among the readers' other diagnostics.
void print_notices_on(std::FILE* stream);

// Forgets every window, call, script entry and the focus.
void reset();

// The seam calls so far, one line each, e.g.
//   "message_box|0|warning|<text>|4"
//   "set_dialog_item_text|PROGRESSBAR|1003|10%"
//   "show_window|PROGRESSBAR|8"
// Dialogs are named by their template, controls by id.
const std::vector<std::string>& calls();
void clear_calls();
// Runs `observer` with each call's line right after it is recorded, as if the
// user acted at that moment; reset() removes it.
void observe_calls(std::function<void(const std::string& line)> observer);
// The recorded calls whose operation (the text before the first '|') is `op`.
std::vector<std::string> calls_of(const std::string& op);

// What the next message box answers; `while_open` runs as if the user acted
// in the box's nested loop before answering.
void script_message_box(int answer, std::function<void()> while_open = {});
// What the next file dialog answers: a full path, or nullopt for Cancel.
void script_file_dialog(std::optional<std::string> path, std::function<void()> while_open = {});
// What the next compression dialog answers.
void script_compression_dialog(bool ok, CompressionDialogValues values);
// Script entries not used yet.
std::size_t pending_script_entries();

struct MessageBoxRecord {
  Window owner;
  std::string text;
  std::string caption;
  unsigned buttons;
  int answer;
};
const std::vector<MessageBoxRecord>& message_boxes();
const std::vector<FileDialogRequest>& file_dialog_requests();
const std::vector<std::vector<CompressorChoice>>& compression_dialogs();

// User actions. A click on a disabled control does nothing; an auto radio
// button checks itself (clearing its group) before its dialog is notified.
void click(Window dialog, int control_id);
// A scroll code from bar `bar_id`, with `position` in the high word.
void scroll(Window dialog, int bar_id, int code, int position = 0);

// The pop-up menu that is up, or none (empty). Picking an entry (by its id)
// closes the menu and runs its choice function, as a click on the entry
// would; false, with the menu closed all the same, when no entry has that id.
const std::vector<MenuEntry>& popup_menu();
bool choose_popup_entry(int id);
// What set_clipboard_text put on the clipboard last; empty after reset().
const std::string& clipboard_text();

// The newest dialog created from that template (not yet ended), or kNoWindow.
Window find_dialog(const std::string& template_name);
bool is_ended(Window dialog);
int dialog_count();
int scroll_min(Window bar);
int scroll_max(Window bar);
int progress_min(Window bar);
int progress_max(Window bar);
int progress_step(Window bar);

}  // namespace vastrel::ws::headless
