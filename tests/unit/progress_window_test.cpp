/*
 * Drives a ProgressWindow against the headless window system, which records calls as text lines
 * and keeps the state of its dialogs, so both can be compared. A test makes its settings, opens
 * the window, steps or closes it or clicks a button, and then looks at the calls, texts, bar
 * positions and focus. Settings have to be made before open, which hands them to the dialog. The
 * headless state is shared by all tests and reset before each one, while clear_calls drops only
 * the record so far.
 */
#include "app/progress_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/control_ids.h"
#include "window/headless/headless_window_system.h"

namespace vastrel {
namespace {

namespace hl = ws::headless;
using namespace ws::ids::progress;  // control ids of PROGRESSBAR and PROGRESSBAR2

class ProgressWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { hl::reset(); }

  // A still's settings as the render job makes them.
  void open_still() {
    // One bar selects the dialog PROGRESSBAR, two select PROGRESSBAR2.
    window.bar_count = 1;
    window.set_main_message("画像の歪み計算中");
    window.open();
  }

  ProgressWindow window;
};

TEST_F(ProgressWindowTest, OpenMakesTheOneBarDialogWithItsTextsAndRange) {
  open_still();
  const ws::Window dialog = hl::find_dialog("PROGRESSBAR");
  ASSERT_NE(dialog, ws::kNoWindow);
  EXPECT_EQ(window.dialog, dialog);
  EXPECT_EQ(window.state, ProgressWindow::Running);
  EXPECT_EQ(ws::dialog_item_text(dialog, kMainMessage), "画像の歪み計算中");
  EXPECT_EQ(ws::dialog_item_text(dialog, kPictureMessage), "作業開始");
  const ws::Window bar = ws::dialog_item(dialog, kPictureBar);
  // The test sets no range or step for this bar, so 0, 100 and 10 are the values a new
  // ProgressWindow starts with.
  EXPECT_EQ(hl::progress_min(bar), 0);
  EXPECT_EQ(hl::progress_max(bar), 100);
  EXPECT_EQ(hl::progress_step(bar), 10);
  EXPECT_TRUE(ws::is_window_visible(dialog));
  // The whole list is compared, so the order counts: range and step are set before the window is
  // shown, the texts follow, and it comes to the foreground last. The range travels as one number,
  // with the minimum in the low 16 bits and the maximum above them.
  const std::vector<std::string> expected = {
      "create_dialog|progressbar|0",
      "send_message|PROGRESSBAR:1002|1025|0|" + std::to_string(100 << 16),
      "send_message|PROGRESSBAR:1002|1028|10|0",
      "show_window|PROGRESSBAR|8",
      "send_message|PROGRESSBAR:1|15|0|0",
      "send_message|PROGRESSBAR:2|15|0|0",
      "set_dialog_item_text|PROGRESSBAR|1020|画像の歪み計算中",
      "set_dialog_item_text|PROGRESSBAR|1003|作業開始",
      "send_message|PROGRESSBAR:1020|15|0|0",
      "send_message|PROGRESSBAR:1003|15|0|0",
      "set_foreground_window|PROGRESSBAR",
  };
  EXPECT_EQ(hl::calls(), expected);
}

TEST_F(ProgressWindowTest, TwoBarsForAnAnimationWithTheFrameBarOverTheFrames) {
  window.bar_count = 2;
  window.set_main_message("アニメーション製作中");
  window.frame_bar_min = 0;
  window.frame_bar_max = 90;
  window.frame_bar_step = 1;
  window.open();
  const ws::Window dialog = hl::find_dialog("PROGRESSBAR2");
  ASSERT_NE(dialog, ws::kNoWindow);
  EXPECT_EQ(ws::dialog_item_text(dialog, kMainMessage), "アニメーション製作中");
  EXPECT_EQ(ws::dialog_item_text(dialog, kPictureMessage), "作業開始");
  EXPECT_EQ(ws::dialog_item_text(dialog, kFrameMessage), "作業開始");
  const ws::Window frames = ws::dialog_item(dialog, kFrameBar);
  EXPECT_EQ(hl::progress_max(frames), 90);
  EXPECT_EQ(hl::progress_step(frames), 1);

  // One call moves the frame bar by its step, from 0 to 1, and changes the text beside it.
  window.step_frame("フレーム1/90製作中");
  EXPECT_EQ(ws::progress_pos(frames), 1);
  EXPECT_EQ(ws::dialog_item_text(dialog, kFrameMessage), "フレーム1/90製作中");
}

TEST_F(ProgressWindowTest, OpenTwiceMakesNoSecondWindowAndKeepsTheSavedFocus) {
  ws::set_focus(42);
  open_still();
  // The focus moves between the two calls. If the second open saved it again, close would give the
  // focus to 7 instead of 42.
  ws::set_focus(7);
  hl::clear_calls();
  window.open();
  EXPECT_TRUE(hl::calls().empty());
  EXPECT_EQ(hl::dialog_count(), 1);
  EXPECT_EQ(window.saved_focus, 42);

  // Running without a dialog (the user cancelled it) also keeps it closed.
  window.dialog = ws::kNoWindow;
  // The state is still Running although the handle is gone, and that alone keeps open from making
  // another dialog.
  window.open();
  EXPECT_EQ(hl::dialog_count(), 1);
}

TEST_F(ProgressWindowTest, CloseEndsTheDialogAndGivesTheFocusBack) {
  ws::set_focus(42);
  open_still();
  // The handle is copied because close clears window.dialog, and the ended dialog is still asked
  // about afterwards.
  const ws::Window dialog = window.dialog;
  hl::clear_calls();
  window.close();
  EXPECT_EQ(window.dialog, ws::kNoWindow);
  EXPECT_EQ(window.state, ProgressWindow::Idle);
  EXPECT_TRUE(hl::is_ended(dialog));
  EXPECT_EQ(ws::get_focus(), 42);

  // Again with nothing held: no call at all, the focus stays put.
  ws::set_focus(7);
  hl::clear_calls();
  window.close();
  EXPECT_TRUE(hl::calls().empty());
  EXPECT_EQ(ws::get_focus(), 7);
}

TEST_F(ProgressWindowTest, OkHidesTheWindowAndTheNextOneStartsHidden) {
  open_still();
  hl::click(window.dialog, ws::IDOK);
  // OK only hides the window and the job goes on. The hidden setting belongs to the ProgressWindow
  // and not to the dialog, so it outlives close and applies to the next dialog.
  EXPECT_EQ(window.show_command, ws::SW_HIDE);
  EXPECT_FALSE(ws::is_window_visible(window.dialog));
  EXPECT_EQ(window.state, ProgressWindow::Running);
  window.close();

  hl::clear_calls();
  open_still();
  window.reset_picture_bar();
  // One line comes from open and one from reset_picture_bar. Both use the stored show command, so
  // a reset doesn't make a hidden window appear.
  EXPECT_EQ(hl::calls_of("show_window"),
            (std::vector<std::string>{"show_window|PROGRESSBAR|0", "show_window|PROGRESSBAR|0"}));
  EXPECT_FALSE(ws::is_window_visible(window.dialog));
  // The job brings it back at the start of every frame.
  window.bring_to_front();
  EXPECT_TRUE(ws::is_window_visible(window.dialog));
  EXPECT_EQ(ws::get_focus(), window.dialog);
}

TEST_F(ProgressWindowTest, AfterCancelTheStepsUpdateNothing) {
  ws::set_focus(42);
  open_still();
  const ws::Window dialog = window.dialog;
  // Cancel ends the dialog and sets the state to Idle at once, without waiting for a call to
  // close.
  hl::click(dialog, ws::IDCANCEL);
  EXPECT_EQ(window.dialog, ws::kNoWindow);
  EXPECT_EQ(window.state, ProgressWindow::Idle);
  EXPECT_TRUE(hl::is_ended(dialog));

  // A job may go on calling these after a cancel, so each has to do nothing without a dialog. That
  // includes close, which must not move the focus a second time.
  hl::clear_calls();
  window.step_picture("10%");
  window.step_frame("フレーム1/90製作中");
  window.reset_picture_bar();
  window.close();
  EXPECT_TRUE(hl::calls().empty());
  EXPECT_EQ(ws::dialog_item_text(dialog, kPictureMessage), "作業開始");
  // Bringing it to the front only takes the focus away.
  window.bring_to_front();
  EXPECT_EQ(hl::calls(), std::vector<std::string>{"set_focus|0"});
  EXPECT_EQ(ws::get_focus(), ws::kNoWindow);
}

TEST_F(ProgressWindowTest, ThePictureBarWrapsToItsMinimumPastTheMaximum) {
  open_still();
  window.reset_picture_bar();
  const ws::Window bar = ws::dialog_item(window.dialog, kPictureBar);
  std::vector<int> positions;
  for (int step = 0; step < 12; ++step) {
    window.step_picture("x");
    positions.push_back(ws::progress_pos(bar));
  }
  // The step that would reach 110 goes to the minimum, 0, and not to the remainder, 10. Twelve
  // steps show the wrap and the count starting again.
  EXPECT_EQ(positions, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0, 10}));
}

TEST_F(ProgressWindowTest, SettingsMadeAfterOpenDoNotReachTheDialog) {
  open_still();
  // The bar got its own copy of the range when the window was opened, so a later change of the
  // field leaves it at 100.
  window.picture_bar_max = 50;
  const ws::Window bar = ws::dialog_item(window.dialog, kPictureBar);
  EXPECT_EQ(hl::progress_max(bar), 100);
}

TEST_F(ProgressWindowTest, ADialogMadeWithoutItsWindowStillEnds) {
  open_still();
  // The last argument is 0, so the dialog procedure has no ProgressWindow to work with and must
  // handle both buttons without one.
  const ws::Window stray = ws::create_dialog("PROGRESSBAR", ws::kNoWindow, progress_dialog_proc, 0);
  ASSERT_NE(stray, ws::kNoWindow);
  hl::click(stray, ws::IDOK);
  hl::click(stray, ws::IDCANCEL);
  EXPECT_TRUE(hl::is_ended(stray));
  // The window opened before is not touched by the stray dialog's buttons.
  EXPECT_EQ(window.show_command, ws::SW_SHOWNA);
  EXPECT_EQ(window.state, ProgressWindow::Running);
}

TEST_F(ProgressWindowTest, MainMessageIsCutToItsBuffer) {
  const std::string long_text(400, 'a');
  window.set_main_message(long_text.c_str());
  // Of the 400 characters 255 are kept, followed by the terminator, at which std::string stops
  // reading.
  EXPECT_EQ(std::string(window.main_message), long_text.substr(0, 255));
}

}  // namespace
}  // namespace vastrel
