#pragma once

// The window-system seam. Dialog procedures, message boxes, controls, file
// dialogs and the compression-options dialog all go through these calls, with
// the Windows message vocabulary and numeric values the program relies on.
// Two implementations exist and one is linked into each executable:
// window/qt (the desktop program) and window/headless (tests and the
// command-line renderer). Both keep progress bars in ProgressBarState
// (progress_bar_state.h).

#include <cstdint>
#include <string>
#include <vector>

namespace vastrel::ws {

// A window: a dialog or one of its controls. 0 is no window.
using Window = std::intptr_t;
constexpr Window kNoWindow = 0;

using WParam = std::uintptr_t;
using LParam = std::intptr_t;

// Returns non-zero when it handled the message (for WM_INITDIALOG: whether the
// system should place the focus).
using DialogProcedure = std::intptr_t (*)(Window dialog, unsigned message, WParam wparam,
                                          LParam lparam);

// Messages.
constexpr unsigned WM_PAINT = 0x000F;
constexpr unsigned WM_INITDIALOG = 0x0110;
constexpr unsigned WM_COMMAND = 0x0111;
constexpr unsigned WM_HSCROLL = 0x0114;
// Progress-bar messages ("msctls_progress32").
constexpr unsigned PBM_SETRANGE = 0x0401;  // lparam: low word minimum, high word maximum
constexpr unsigned PBM_SETPOS = 0x0402;
constexpr unsigned PBM_SETSTEP = 0x0404;
constexpr unsigned PBM_STEPIT = 0x0405;

// Scroll codes (low word of a WM_HSCROLL wparam; the high word is the thumb
// position for SB_THUMBPOSITION and SB_THUMBTRACK).
constexpr int SB_LINELEFT = 0;
constexpr int SB_LINERIGHT = 1;
constexpr int SB_PAGELEFT = 2;
constexpr int SB_PAGERIGHT = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_LEFT = 6;
constexpr int SB_RIGHT = 7;
constexpr int SB_ENDSCROLL = 8;

// Show commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWNA = 8;

// Message-box buttons and answers.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_YESNO = 0x4;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr unsigned RDW_INVALIDATE = 0x0001;
constexpr unsigned RDW_FRAME = 0x0400;

inline WParam make_wparam(unsigned low, unsigned high) {
  return static_cast<WParam>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
inline unsigned low_word(WParam value) { return static_cast<unsigned>(value & 0xFFFFu); }
inline unsigned high_word(WParam value) { return static_cast<unsigned>((value >> 16) & 0xFFFFu); }
inline LParam make_lparam(unsigned low, unsigned high) {
  return static_cast<LParam>(make_wparam(low, high));
}

// ---- Message boxes -------------------------------------------------------

// Modal: returns IDOK, IDYES or IDNO when dismissed. An ownerless box leaves
// the other windows usable while it waits.
int message_box(Window owner, const std::string& text, const std::string& caption,
                unsigned buttons);

// ---- Dialogs from templates ----------------------------------------------

// Creates a modeless, hidden dialog from the template named `template_name`
// (matched without regard to case; see dialog_templates.h). WM_INITDIALOG,
// with `parameter` as lparam, is handled before the call returns. Returns
// kNoWindow when there is no such template.
Window create_dialog(const std::string& template_name, Window parent, DialogProcedure procedure,
                     LParam parameter);
// Ends the dialog: hidden from now on, never used again.
void end_dialog(Window dialog, std::intptr_t result);
void show_window(Window window, int show_command);
bool is_window_visible(Window window);

Window dialog_item(Window dialog, int control_id);  // GetDlgItem
int control_id_of(Window control);                  // GetWindowLongA(GWL_ID)
void set_dialog_item_text(Window dialog, int control_id, const std::string& text);
std::string dialog_item_text(Window dialog, int control_id);

// Delivered before the call returns: WM_COMMAND to a dialog runs its
// procedure; WM_PAINT to a control paints it at once; the progress-bar
// messages act on a progress bar.
std::intptr_t send_message(Window window, unsigned message, WParam wparam, LParam lparam);
std::intptr_t send_dialog_item_message(Window dialog, int control_id, unsigned message,
                                       WParam wparam, LParam lparam);

void enable_window(Window window, bool enabled);
bool is_window_enabled(Window window);
void check_radio_button(Window dialog, int first_id, int last_id, int checked_id);
bool is_dialog_button_checked(Window dialog, int control_id);

// Scroll-bar controls (SB_CTL).
void set_scroll_range(Window bar, int minimum, int maximum, bool redraw);
void set_scroll_pos(Window bar, int position, bool redraw);
int scroll_pos(Window bar);
void redraw_window(Window window, unsigned flags);

// Progress-bar state, read back for tests and diagnostics.
int progress_pos(Window bar);

Window get_focus();
void set_focus(Window window);  // kNoWindow takes the focus away
void set_foreground_window(Window window);

// ---- File dialogs ----------------------------------------------------------

enum class FileDialogKind { Open, Save };

struct FileFilter {
  std::string description;  // "JPEG(*.jpg)"
  std::string pattern;      // "*.jpg", or several joined with ';'
};

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::Open;
  Window owner = kNoWindow;
  std::string title;
  std::vector<FileFilter> filters;  // the first one is selected
  std::string default_extension;    // without its dot; empty for none
  std::string initial_folder;       // where the dialog starts
  std::string proposed_name;        // save dialogs: the name in the file-name field
};

// Modal. Returns true with the full path chosen in *chosen_path, false when
// the user cancelled. An open dialog accepts existing files only; a save
// dialog accepts new names and asks no overwrite question, and appends the
// default extension to a name typed without one.
bool run_file_dialog(const FileDialogRequest& request, std::string* chosen_path);

// ---- Compression options ---------------------------------------------------

// One compressor the movie writer can offer.
struct CompressorChoice {
  std::uint32_t fourcc;  // 0 means full frames
  std::string name;      // as listed in the dialog
  bool has_quality;
  bool has_key_frames;
  bool has_data_rate;
};

struct CompressionDialogValues {
  std::uint32_t fourcc = 0;
  std::uint32_t quality = 0;           // 0..10000
  std::uint32_t key_frame_every = 0;   // 0: encoder's choice
  std::uint32_t bytes_per_second = 0;  // 0: no data rate asked
  bool key_frames_chosen = false;
  bool data_rate_chosen = false;
};

// Modal: the compressor list ("Full Frames (Uncompressed)" first), quality,
// "key frame every N frames", "data rate N KB/sec", OK and Cancel. Returns
// true on OK; on Cancel *values holds what the dialog left in it.
bool run_compression_dialog(const std::vector<CompressorChoice>& choices,
                            CompressionDialogValues* values);

// ---- Pop-up menus ------------------------------------------------------------

struct MenuEntry {
  int id;  // what the menu's choice function is told; not 0
  std::string text;
  bool checkable = false;  // drawn with a check box, ticked when `checked`
  bool checked = false;
  bool separator_before = false;  // a line between this entry and the one above
};

// Runs, from the event loop, with the id of the entry the user picked.
using MenuChoice = void (*)(int id);

// Shows a pop-up menu with its top left corner at (screen_x, screen_y) and
// returns at once, without a loop of its own: the caller may be a callback
// that must not be re-entered. A menu dismissed without a pick calls nothing.
// Showing a menu while another is up replaces it.
void show_popup_menu(const std::vector<MenuEntry>& entries, int screen_x, int screen_y,
                     MenuChoice chosen);

// ---- The clipboard -------------------------------------------------------------

// Puts `text` (UTF-8) on the desktop's clipboard and on its selection where
// it has one (X11's CLIPBOARD and PRIMARY), so that both the paste command
// and the middle button paste it. It stays there until something else is
// copied.
void set_clipboard_text(const std::string& text);

}  // namespace vastrel::ws

namespace vastrel::ws {

// Lets the windows repaint and appear while the thread computes, without
// processing user input. Called between frames and after a progress update.
void flush_paint_events();

}  // namespace vastrel::ws
