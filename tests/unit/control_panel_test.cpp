/*
 * Drives the MAINCTRL dialog through a headless window system and checks what a user would see and
 * what the program stores. The fixture creates a panel from default parameters; a test then sends
 * scroll messages or clicks, and reads back labels, thumbs, the recorded window calls, or the
 * globals lens_parameters, avi_writer and animation_kind. A few tests call the dialog procedure or
 * the scroll bar update functions directly to see their return values. Because those globals and
 * the installed actions outlive a test, order matters: state must be set before the dialog is
 * created, and whatever SetUp does not reset has to be put back by hand.
 */
#include "app/control_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/program_state.h"
#include "test_faults.h"
#include "test_stdout.h"
#include "movie/avi_writer.h"
#include "window/control_ids.h"
#include "window/headless/headless_window_system.h"

namespace vastrel {
namespace {

namespace hl = ws::headless;
using namespace ws::ids::panel;  // control ids of MAINCTRL

// Kept at namespace scope because count_load is a free function with no state of its own; the test
// that uses it zeroes it first.
int load_action_runs = 0;
void count_load() { ++load_action_runs; }

class ControlPanelTest : public ::testing::Test {
 protected:
  // The globals are set before create_dialog because the panel takes its labels, thumbs and
  // checked frame rate button from them while it is being created. animation_kind and the load and
  // change actions are not restored here, so a test that changes them must undo that itself.
  void SetUp() override {
    hl::reset();
    lens_parameters = LensParameters{};
    avi_writer.frames_per_second = 30;
    panel = ws::create_dialog("MAINCTRL", ws::kNoWindow, control_panel_procedure, 0);
    ASSERT_NE(panel, ws::kNoWindow);
  }

  std::string label(int id) const { return ws::dialog_item_text(panel, id); }
  int thumb(int bar_id) const { return ws::scroll_pos(ws::dialog_item(panel, bar_id)); }
  // The position matters only for the two thumb codes; arrows and page clicks step from the
  // current value, so callers leave it at 0.
  void scroll(int bar_id, int code, int position = 0) { hl::scroll(panel, bar_id, code, position); }

  ws::Window panel = ws::kNoWindow;
};

TEST_F(ControlPanelTest, StartsWithTheDefaultLabelsThumbsAndThirtyFps) {
  struct Row {
    int bar, label_id;
    const char* label;
    int minimum, maximum, thumb;
  };
  // A float bar's thumb is its value times a scale, cut to a whole number. BH X uses 134, so 0.66
  // gives 88.44 and thumb 88, and its limit 1.33 gives 178.22 and range end 178. BH Y uses 101, so
  // 0.5 gives 50.5 and thumb 50. Duration uses 100, so 3.0 seconds sits at 300. The output height
  // is its own thumb position.
  const Row rows[] = {
      {kAlphaBar, kAlphaLabel, "アルファ0.200", 0, 50, 10},
      {kMagnificationBar, kMagnificationLabel, "倍率1.000", 0, 50, 50},
      {kBhXBar, kBhXLabel, "BH X 0.660", 0, 178, 88},
      {kBhYBar, kBhYLabel, "BH Y 0.500", 0, 101, 50},
      {kOutputHeightBar, kOutputHeightLabel, "出力画像サイズ（縦）0480", 240, 1920, 480},
      {kDurationBar, kDurationLabel, "全3.0秒", 10, 1000, 300},
  };
  for (const Row& row : rows) {
    const ws::Window bar = ws::dialog_item(panel, row.bar);
    EXPECT_EQ(label(row.label_id), row.label) << row.bar;
    EXPECT_EQ(hl::scroll_min(bar), row.minimum) << row.bar;
    EXPECT_EQ(hl::scroll_max(bar), row.maximum) << row.bar;
    EXPECT_EQ(ws::scroll_pos(bar), row.thumb) << row.bar;
  }
  EXPECT_TRUE(ws::is_dialog_button_checked(panel, k30fpsRadio));
  EXPECT_FALSE(ws::is_dialog_button_checked(panel, k15fpsRadio));
  EXPECT_FALSE(ws::is_dialog_button_checked(panel, kAppearRadio));
  EXPECT_FALSE(ws::is_dialog_button_checked(panel, kPassRadio));
  // The ranges are set without redrawing, the thumbs with it; the integer bar
  // sets its label first.
  const std::vector<std::string> height_calls = {
      "set_dialog_item_text|MAINCTRL|1013|出力画像サイズ（縦）0480",
      "set_scroll_range|MAINCTRL:1005|240|1920|0",
      "set_scroll_pos|MAINCTRL:1005|480|1",
  };
  const auto& calls = hl::calls();
  // Looks for the label call wherever it falls in the log, then compares the three entries from
  // there, so the calls must be adjacent and in this order, but other calls may come before or
  // after them.
  const auto at = std::find(calls.begin(), calls.end(), height_calls[0]);
  ASSERT_NE(at, calls.end());
  EXPECT_EQ(std::vector<std::string>(at, at + 3), height_calls);
}

// The fixture's own panel was created at 30, so a second one is needed: the button is chosen from
// the writer's rate at creation.
TEST_F(ControlPanelTest, FifteenFpsAtStartSelectsItsButton) {
  avi_writer.frames_per_second = 15;
  const ws::Window second =
      ws::create_dialog("MAINCTRL", ws::kNoWindow, control_panel_procedure, 0);
  EXPECT_TRUE(ws::is_dialog_button_checked(second, k15fpsRadio));
  EXPECT_FALSE(ws::is_dialog_button_checked(second, k30fpsRadio));
}

// One user action on a bar and what the panel shows afterwards.
struct ScrollCase {
  const char* what;
  int bar, label_id;
  std::vector<std::pair<int, int>> actions;  // scroll code, thumb position
  const char* label;
  int thumb;
};

TEST_F(ControlPanelTest, FloatBarsStepClampAndTruncateTheirThumbs) {
  using P = std::pair<int, int>;
  // Scroll codes are written as numbers: 0 and 1 are the left and right arrows, 2 and 3 page left
  // and right, 4 a released thumb, 5 a thumb being dragged, 8 the end of scrolling. Alpha's scale
  // is 50, so dragging to 11 stores 11/50 = 0.22, but the nearest float lies just below 0.22;
  // times 50 it falls short of 11 and the thumb lands on 10. The same cut puts magnification 0.9
  // at 44 rather than 45.
  const ScrollCase cases[] = {
      {"alpha right arrow", kAlphaBar, kAlphaLabel, {P{1, 0}}, "アルファ0.220", 10},
      {"alpha right arrow twice", kAlphaBar, kAlphaLabel, {P{1, 0}, P{1, 0}}, "アルファ0.240", 11},
      {"alpha dragged to 11 and released",
       kAlphaBar,
       kAlphaLabel,
       {P{5, 11}, P{4, 11}, P{8, 0}},
       "アルファ0.220",
       10},
      {"alpha dragged to 0", kAlphaBar, kAlphaLabel, {P{5, 0}, P{4, 0}}, "アルファ0.020", 0},
      {"alpha left arrow at the bottom",
       kAlphaBar,
       kAlphaLabel,
       {P{4, 1}, P{0, 0}},
       "アルファ0.020",
       0},
      {"magnification dragged to 0",
       kMagnificationBar,
       kMagnificationLabel,
       {P{5, 0}, P{4, 0}},
       "倍率0.020",
       0},
      {"magnification right arrow at 1",
       kMagnificationBar,
       kMagnificationLabel,
       {P{1, 0}},
       "倍率1.000",
       50},
      {"magnification page left",
       kMagnificationBar,
       kMagnificationLabel,
       {P{2, 0}},
       "倍率0.900",
       44},
      {"bh_x dragged far right", kBhXBar, kBhXLabel, {P{5, 178}, P{4, 178}}, "BH X 1.328", 177},
      {"bh_x arrows to the right end",
       kBhXBar,
       kBhXLabel,
       {P{5, 178}, P{1, 0}, P{1, 0}},
       "BH X 1.330",
       178},
      {"bh_y thumb at 101", kBhYBar, kBhYLabel, {P{4, 101}}, "BH Y 1.000", 101},
      {"duration right arrow", kDurationBar, kDurationLabel, {P{1, 0}}, "全3.1秒", 309},
      {"duration page left", kDurationBar, kDurationLabel, {P{2, 0}}, "全2.0秒", 200},
      {"duration left arrow at 0.1",
       kDurationBar,
       kDurationLabel,
       {P{4, 10}, P{0, 0}},
       "全0.1秒",
       10},
      {"duration page right to the top",
       kDurationBar,
       kDurationLabel,
       {P{4, 950}, P{3, 0}},
       "全10.0秒",
       1000},
      {"end-scroll changes nothing", kDurationBar, kDurationLabel, {P{8, 700}}, "全3.0秒", 300},
      {"output height right arrow",
       kOutputHeightBar,
       kOutputHeightLabel,
       {P{1, 0}},
       "出力画像サイズ（縦）0600",
       600},
      {"output height page left to the bottom",
       kOutputHeightBar,
       kOutputHeightLabel,
       {P{2, 0}, P{2, 0}},
       "出力画像サイズ（縦）0240",
       240},
      {"output height page right",
       kOutputHeightBar,
       kOutputHeightLabel,
       {P{3, 0}},
       "出力画像サイズ（縦）0720",
       720},
      {"output height dragged to 997",
       kOutputHeightBar,
       kOutputHeightLabel,
       {P{5, 997}, P{4, 997}},
       "出力画像サイズ（縦）0997",
       997},
      {"output height arrows past the top",
       kOutputHeightBar,
       kOutputHeightLabel,
       {P{4, 1900}, P{1, 0}},
       "出力画像サイズ（縦）1920",
       1920},
  };
  for (const ScrollCase& c : cases) {
    // Starts each case from a fresh panel and default parameters; otherwise the steps of one row
    // would carry over into the next.
    SetUp();
    for (const auto& [code, position] : c.actions) scroll(c.bar, code, position);
    EXPECT_EQ(label(c.label_id), c.label) << c.what;
    EXPECT_EQ(thumb(c.bar), c.thumb) << c.what;
  }
}

TEST_F(ControlPanelTest, LabelsShowADecimalPointInADecimalCommaLocale) {
  // The program takes its locale from the environment; a German user's must
  // not turn the labels' points into commas.
  test_support::ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  const test_support::LocaleSource locale = test_support::decimal_comma_locale(scratch.path());
  if (locale.name.empty()) GTEST_SKIP() << "no decimal-comma locale, and localedef cannot make one";
  // Declared after scratch, so it is destroyed first and the folder outlives the use of a locale
  // that may have been built inside it.
  test_support::ScopedLocale scoped(locale);
  ASSERT_TRUE(scoped.ok());
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_STREQ(probe, "0,5");  // the locale really writes commas

  // The fixture's panel wrote its labels before the locale changed, so a new one is created under
  // it. The arrow click then covers the label written on an update as well: 3.0 becomes 3.1
  // seconds.
  const ws::Window german =
      ws::create_dialog("MAINCTRL", ws::kNoWindow, control_panel_procedure, 0);
  hl::scroll(german, kDurationBar, ws::SB_LINERIGHT, 0);
  const std::pair<int, const char*> labels[] = {
      {kAlphaLabel, "アルファ0.200"}, {kMagnificationLabel, "倍率1.000"},
      {kBhXLabel, "BH X 0.660"},      {kBhYLabel, "BH Y 0.500"},
      {kDurationLabel, "全3.1秒"},    {kOutputHeightLabel, "出力画像サイズ（縦）0480"},
  };
  for (const auto& [id, text] : labels) EXPECT_EQ(ws::dialog_item_text(german, id), text) << id;
  // The process's own locale is left as it was.
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5");
}

// Compares floats exactly, with no tolerance, so doing the steps in double or rounding at another
// point would fail here. The scrolls share one panel and build on each other.
TEST_F(ControlPanelTest, ValuesAreSinglePrecisionSums) {
  scroll(kAlphaBar, ws::SB_LINERIGHT);
  EXPECT_EQ(lens_parameters.alpha, 0.2f + 0.02f);
  scroll(kAlphaBar, ws::SB_THUMBTRACK, 0);
  EXPECT_EQ(lens_parameters.alpha, 0.02f);  // clamped to the limit itself
  scroll(kBhXBar, ws::SB_THUMBPOSITION, 178);
  EXPECT_EQ(lens_parameters.bh_x, static_cast<float>(178.0 / 134));
  scroll(kBhXBar, ws::SB_LINERIGHT);
  // One arrow step from 178/134, about 1.328, passes the upper limit, so the value becomes the
  // limit 1.33 exactly.
  EXPECT_EQ(lens_parameters.bh_x, 1.33f);
  scroll(kOutputHeightBar, ws::SB_THUMBTRACK, 997);
  EXPECT_EQ(lens_parameters.output_height, 997);
}

TEST_F(ControlPanelTest, TheBarIsRepaintedUnlessTheThumbWasReleased) {
  hl::clear_calls();
  scroll(kAlphaBar, ws::SB_THUMBTRACK, 11);
  scroll(kAlphaBar, ws::SB_THUMBPOSITION, 11);
  scroll(kOutputHeightBar, ws::SB_THUMBPOSITION, 997);
  scroll(kOutputHeightBar, ws::SB_LINELEFT);
  // The two kinds of bar work in a different order: a float bar moves its thumb first and writes
  // its label last, while the integer bar writes the label first. The second and third scrolls are
  // thumb releases and so have no redraw_window entry. The last arrow steps from 997 down by 120
  // to 877.
  const std::vector<std::string> expected = {
      "set_scroll_pos|MAINCTRL:1004|10|1",
      "redraw_window|MAINCTRL:1004|1025",
      "set_dialog_item_text|MAINCTRL|1007|アルファ0.220",
      "set_scroll_pos|MAINCTRL:1004|10|1",
      "set_dialog_item_text|MAINCTRL|1007|アルファ0.220",
      "set_dialog_item_text|MAINCTRL|1013|出力画像サイズ（縦）0997",
      "set_scroll_pos|MAINCTRL:1005|997|1",
      "set_dialog_item_text|MAINCTRL|1013|出力画像サイズ（縦）0877",
      "set_scroll_pos|MAINCTRL:1005|877|1",
      "redraw_window|MAINCTRL:1005|1025",
  };
  EXPECT_EQ(hl::calls(), expected);
}

TEST_F(ControlPanelTest, UpdatesReportWhetherTheCodeSetsTheValue) {
  float value = 0.5f;
  int height = 480;
  for (int code = 0; code <= 8; ++code) {
    const ws::WParam wparam = ws::make_wparam(static_cast<unsigned>(code), 50);
    // Codes 0 to 5 are the arrows, page clicks and thumb moves. The result tells that the code
    // sets a value, not that the value changed: position 50 is below the height's minimum of 240
    // and is clamped, yet the call still returns true.
    const bool expected = code <= 5;
    EXPECT_EQ(update_float_scroll_bar(ws::WM_HSCROLL, panel, wparam, 0, value, 101, kBhYBar,
                                      kBhYLabel, 0.0f, 1.0f, 0.01f, -0.01f, 0.1f, -0.1f,
                                      "BH Y %.3f"),
              expected)
        << code;
    EXPECT_EQ(update_int_scroll_bar(ws::WM_HSCROLL, panel, wparam, 0, height, kOutputHeightBar,
                                    kOutputHeightLabel, 240, 1920, 120, -120, 240, -240, "%.4d"),
              expected)
        << code;
  }
  // Other messages leave everything alone.
  hl::clear_calls();
  EXPECT_FALSE(update_int_scroll_bar(ws::WM_COMMAND, panel, 0, 0, height, kOutputHeightBar,
                                     kOutputHeightLabel, 240, 1920, 120, -120, 240, -240, "%.4d"));
  EXPECT_TRUE(hl::calls().empty());
}

TEST_F(ControlPanelTest, ThumbPositionIsReadAsASigned16BitNumber) {
  // A position word of 0xFFFF is -1: below the limit, so the value is clamped.
  scroll(kOutputHeightBar, ws::SB_THUMBTRACK, 0xFFFF);
  EXPECT_EQ(lens_parameters.output_height, 240);
  scroll(kBhYBar, ws::SB_THUMBTRACK, 0xFFFF);
  EXPECT_EQ(lens_parameters.bh_y, 0.0f);
}

TEST_F(ControlPanelTest, AScrollFromAnUnknownBarOnlyComplains) {
  const LensParameters before = lens_parameters;
  test_support::StdoutCapture out;
  // Passes a label's window where the message should carry a bar's. The procedure still returns 1,
  // so the scroll message counts as handled even though no bar matched.
  const std::intptr_t handled =
      control_panel_procedure(panel, ws::WM_HSCROLL, ws::make_wparam(ws::SB_LINERIGHT, 0),
                              ws::dialog_item(panel, kAlphaLabel));
  EXPECT_EQ(out.text(), "someting is wrong!\n");
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(lens_parameters.alpha, before.alpha);
  EXPECT_EQ(label(kAlphaLabel), "アルファ0.200");
}

TEST_F(ControlPanelTest, FrameRateButtonsSetTheWritersRate) {
  hl::click(panel, k15fpsRadio);
  EXPECT_EQ(avi_writer.frames_per_second, 15);
  EXPECT_FALSE(ws::is_dialog_button_checked(panel, k30fpsRadio));
  hl::click(panel, k30fpsRadio);
  EXPECT_EQ(avi_writer.frames_per_second, 30);
}

TEST_F(ControlPanelTest, CommandsThatDoNothing) {
  // The lens-motion radio buttons select themselves and choose the next
  // animation's lens, and call nothing; the close box (2) and unknown ids
  // are not handled.
  animation_kind = AnimationKind::GrowingLens;
  hl::clear_calls();
  hl::click(panel, kPassRadio);
  EXPECT_TRUE(ws::is_dialog_button_checked(panel, kPassRadio));
  EXPECT_EQ(animation_kind, AnimationKind::PassingLens);
  hl::click(panel, kAppearRadio);
  EXPECT_TRUE(ws::is_dialog_button_checked(panel, kAppearRadio));
  EXPECT_FALSE(ws::is_dialog_button_checked(panel, kPassRadio));
  EXPECT_EQ(animation_kind, AnimationKind::GrowingLens);
  // Calls the procedure directly to see its return value: 0 even for the two lens buttons,
  // although they do set animation_kind. Their order in the list decides the value checked next.
  for (int id : {2, kAppearRadio, kPassRadio, 4242}) {
    EXPECT_EQ(control_panel_procedure(panel, ws::WM_COMMAND, ws::make_wparam(id, 0), 0), 0) << id;
  }
  EXPECT_EQ(animation_kind, AnimationKind::PassingLens);  // the last one named
  animation_kind = AnimationKind::GrowingLens;
  EXPECT_TRUE(hl::calls().empty());
  EXPECT_TRUE(ws::is_dialog_button_checked(panel, k30fpsRadio));
  EXPECT_EQ(avi_writer.frames_per_second, 30);
  EXPECT_FALSE(hl::is_ended(panel));
}

TEST_F(ControlPanelTest, LoadButtonRunsTheLoadAction) {
  load_action_runs = 0;
  set_load_action(count_load);
  hl::click(panel, kLoadButton);
  EXPECT_EQ(load_action_runs, 1);
  set_load_action(nullptr);
  hl::click(panel, kLoadButton);  // nothing installed: nothing happens
  EXPECT_EQ(load_action_runs, 1);
}

TEST_F(ControlPanelTest, ExitAnsweredNoLeavesEverythingAsItWas) {
  // The answer is queued before the click because the box is opened and answered while the click
  // is being handled.
  hl::script_message_box(ws::IDNO);
  hl::click(panel, 1);
  ASSERT_EQ(hl::message_boxes().size(), 1u);
  const hl::MessageBoxRecord& box = hl::message_boxes()[0];
  EXPECT_EQ(box.owner, panel);
  EXPECT_EQ(box.text, "終了しますか？");
  EXPECT_EQ(box.caption, "Confirm");
  EXPECT_EQ(box.buttons, ws::MB_YESNO);
  EXPECT_FALSE(hl::is_ended(panel));
}

// The change action runs once per scroll message of each of the six bars,
// after the value and its label are set, and never for another control.
std::vector<std::string> labels_seen_by_action;
ws::Window watched_panel = ws::kNoWindow;
void record_label_seen() {
  // The labels the panel has set by now: the action comes after them.
  std::string all;
  // The bar and label numbers pair up as in the case table below: 1004 with 1007, 1020 with 1021,
  // 1006 with 1008, 1009 with 1010, 1005 with 1013 and 1011 with 1019.
  for (const int id : {1007, 1021, 1008, 1010, 1013, 1019}) {
    all += ws::dialog_item_text(watched_panel, id) + " ";
  }
  labels_seen_by_action.push_back(all);
}

TEST_F(ControlPanelTest, TheChangeActionFollowsEveryBarAfterItsLabel) {
  struct Case {
    int bar, code, position;
    const char* label_after;  // of that bar
    int label_id;
  };
  // The cases run on one panel without a reset. The last one relies on the one before it: the
  // arrow takes 3.0 to 2.9 seconds, and the end of scrolling leaves 2.9 in place but still runs
  // the action.
  const Case cases[] = {
      {1004, ws::SB_LINERIGHT, 0, "アルファ0.220", 1007},
      {1020, ws::SB_PAGELEFT, 0, "倍率0.900", 1021},
      {1006, ws::SB_THUMBTRACK, 100, "BH X 0.746", 1008},
      {1009, ws::SB_THUMBPOSITION, 20, "BH Y 0.198", 1010},
      {1005, ws::SB_LINERIGHT, 0, "出力画像サイズ（縦）0600", 1013},
      {1011, ws::SB_LINELEFT, 0, "全2.9秒", 1019},
      {1011, ws::SB_ENDSCROLL, 0, "全2.9秒", 1019},
  };
  watched_panel = panel;
  set_parameter_change_action(record_label_seen);
  for (const Case& c : cases) {
    labels_seen_by_action.clear();
    scroll(c.bar, c.code, c.position);
    ASSERT_EQ(labels_seen_by_action.size(), 1u) << c.bar;
    EXPECT_NE(labels_seen_by_action[0].find(c.label_after), std::string::npos)
        << labels_seen_by_action[0];
  }
  // A scroll message from something that is not one of the bars.
  labels_seen_by_action.clear();
  test_support::StdoutCapture out;
  scroll(1, ws::SB_LINERIGHT);
  EXPECT_EQ(out.text(), "someting is wrong!\n");
  EXPECT_TRUE(labels_seen_by_action.empty());
  // The action stays installed beyond this test, so without this a later test's scroll would call
  // record_label_seen with a panel that is no longer current.
  set_parameter_change_action(nullptr);
}

ws::Window exiting_panel = ws::kNoWindow;
// Runs in the death test's child process, whose memory the parent cannot read, so the panel's
// state is passed on as text on stderr.
void report_panel_state_at_exit() {
  std::fprintf(stderr, "panel ended: %d\n", hl::is_ended(exiting_panel) ? 1 : 0);
}

TEST_F(ControlPanelTest, ExitAnsweredYesEndsThePanelAndTheProcessWithStatusZero) {
  // In this style the child process runs the test binary again from the start, so it goes through
  // SetUp and creates its own panel.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Needs three things at once: the click must not return, the status must be 0, and stderr must
  // match the handler's line. Since atexit handlers run only on a normal exit, that line also
  // shows the panel was ended before the process began to exit.
  EXPECT_EXIT(
      {
        exiting_panel = panel;
        std::atexit(report_panel_state_at_exit);
        hl::script_message_box(ws::IDYES);
        hl::click(panel, 1);
        std::fprintf(stderr, "still running\n");
      },
      ::testing::ExitedWithCode(0), "panel ended: 1");
}

}  // namespace
}  // namespace vastrel
