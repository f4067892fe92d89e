// The Qt window system driven as a user drives it: clicks and drags on the
// real widgets, message boxes and file dialogs answered while they wait.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "app/control_panel.h"
#include "app/program_state.h"
#include "qt_test_support.h"
#include "window/dialog_templates.h"
#include "window/qt/qt_window_system.h"
#include "window/window_system.h"

// Xlib's macros clash with Qt's names: included last.
#include <X11/Xlib.h>

namespace vastrel {
namespace {

using namespace vastrel::test_support;
namespace qt = ws::qt;

// Drives the Qt window layer through its ws:: calls and checks both what the widgets show and
// which messages reach the dialog procedure. Tests open dialogs from templates with a recording
// procedure, act on the real widgets through QTest or the X server, and then read the shared
// received() list; on_received lets a test react while a message is being delivered. Message boxes
// and file dialogs block the calling test, so the hook that answers them has to be set before the
// call that opens them. The list, the reaction and the hook outlive a test and are reset around
// it.
class QtLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    received().clear();
    on_received = nullptr;
    qt::set_modal_shown_hook({});
  }
  void TearDown() override {
    // The reaction and the hook may hold references to locals of the test body, which are gone by
    // now, so both are dropped before ending the dialogs or running the loop can deliver anything.
    on_received = nullptr;
    qt::set_modal_shown_hook({});
    // A test may have ended its dialog already, and it stays in the list, so end_dialog has to
    // accept the same handle twice.
    for (ws::Window dialog : dialogs_) ws::end_dialog(dialog, 0);
    // Ended dialogs are freed by the event loop, so it runs briefly here to keep them from
    // lingering into the next test.
    QTest::qWait(20);
  }

  // A dialog from a template with the recording procedure, shown and exposed.
  ws::Window open(const char* name, bool show = true) {
    // The 42 is an arbitrary creation parameter; the panel's test looks for it in the lparam of
    // WM_INITDIALOG.
    const ws::Window dialog = ws::create_dialog(name, ws::kNoWindow, recording_procedure, 42);
    dialogs_.push_back(dialog);
    if (show) {
      ws::show_window(dialog, ws::SW_SHOW);
      // Clicks and focus need a window that is really on the screen. This is EXPECT because ASSERT
      // cannot be used in a function that returns a value; the handle is returned even when the
      // wait fails.
      EXPECT_TRUE(QTest::qWaitForWindowExposed(qt::widget_of(dialog)));
    }
    return dialog;
  }
  template <typename T>
  T* item(ws::Window dialog, int id) {
    // The cast gives null when the control's widget is not a T, so T must be the Qt class that the
    // template's control is built as.
    return qobject_cast<T*>(qt::widget_of(ws::dialog_item(dialog, id)));
  }

  std::vector<ws::Window> dialogs_;
};

// A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the base
// height. Adding half the divisor rounds to the nearest pixel: with a base width of 7, 186 units
// are 325.5 pixels, and (1302 + 2) / 4 gives 326.
int pixels_x(int units) { return (units * qt::base_unit_x() + 2) / 4; }
int pixels_y(int units) { return (units * qt::base_unit_y() + 4) / 8; }

// ---- Dialogs from templates ---------------------------------------------------

TEST_F(QtLayerTest, PanelIsLaidOutFromItsTemplateInDialogUnits) {
  // The panel stays hidden here so that nothing but its creation can have sent messages, and so
  // that its layout is checked before it is ever shown.
  const ws::Window panel = open("mainctrl", false);
  ASSERT_NE(panel, ws::kNoWindow);
  // WM_INITDIALOG ran inside the creation, with the creation parameter, while
  // the dialog was still hidden.
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0].message, ws::WM_INITDIALOG);
  EXPECT_EQ(received()[0].lparam, 42);
  EXPECT_FALSE(ws::is_window_visible(panel));

  QWidget* widget = qt::widget_of(panel);
  EXPECT_EQ(widget->windowTitle(), QString::fromUtf8("Vastrel ver.0.84"));
  EXPECT_EQ(widget->size(), QSize(pixels_x(186), pixels_y(172)));
  // The dialog was created as "mainctrl" and is looked up here in capitals: template names are
  // matched without regard to case.
  const ws::DialogTemplate* source = ws::find_dialog_template("MAINCTRL");
  for (const ws::ControlTemplate& control : source->controls) {
    SCOPED_TRACE(control.id);
    const ws::Window handle = ws::dialog_item(panel, control.id);
    ASSERT_NE(handle, ws::kNoWindow);
    EXPECT_EQ(ws::control_id_of(handle), control.id);
    const QRect geometry = qt::widget_of(handle)->geometry();
    EXPECT_EQ(geometry.topLeft(), QPoint(pixels_x(control.x), pixels_y(control.y)));
    EXPECT_EQ(geometry.height(), pixels_y(control.height));
    // Texts may widen a static text, never narrow anything.
    EXPECT_GE(geometry.width(), pixels_x(control.width));
    EXPECT_EQ(ws::dialog_item_text(panel, control.id), control.text);
  }
  EXPECT_TRUE(item<QPushButton>(panel, 1)->isDefault());
  EXPECT_FALSE(item<QPushButton>(panel, 1022)->isDefault());

  ws::show_window(panel, ws::SW_SHOW);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // Both centres are rounded to whole pixels, so each axis may be off by one; the Manhattan length
  // adds the two.
  EXPECT_LE((widget->geometry().center() - centre).manhattanLength(), 2);

  // An unknown template name gives no window. The call bypasses open(), so no empty handle is put
  // on the tear-down list.
  EXPECT_EQ(ws::create_dialog("nosuch", ws::kNoWindow, recording_procedure, 0), ws::kNoWindow);
}

TEST_F(QtLayerTest, EveryTextHasRealGlyphsInTheChosenFont) {
  const QFont& font = qt::ui_font();
  EXPECT_EQ(QFontInfo(font).family(), font.family()) << "the family is really installed";
  const QRawFont raw = QRawFont::fromFont(font);
  ASSERT_TRUE(raw.isValid());
  QStringList texts = {QString::fromUtf8("はい"),
                       QString::fromUtf8("いいえ"),
                       QString::fromUtf8("終了しますか？"),
                       QString::fromUtf8("アルファ0.200"),
                       QString::fromUtf8("倍率1.000"),
                       QString::fromUtf8("全3.0秒"),
                       QString::fromUtf8("出力画像サイズ（縦）0480"),
                       QString::fromUtf8("イメージファイルを指定"),
                       QString::fromUtf8("画像の歪み計算中"),
                       QString::fromUtf8("作業開始"),
                       QString::fromUtf8("アニメーション製作中")};
  for (const char* name : {"MAINCTRL", "PROGRESSBAR", "PROGRESSBAR2"}) {
    const ws::DialogTemplate* source = ws::find_dialog_template(name);
    texts << QString::fromUtf8(source->caption.c_str());
    for (const auto& control : source->controls) texts << QString::fromUtf8(control.text.c_str());
  }
  for (const QString& text : texts) {
    for (const quint32 glyph : raw.glyphIndexesForString(QString(text).remove(QLatin1Char(' ')))) {
      EXPECT_NE(glyph, 0u) << text.toStdString();
    }
  }
  // The panel's texts are set in that font, and so are the message boxes'.
  const ws::Window panel = open("MAINCTRL", false);
  EXPECT_EQ(QFontInfo(item<QLabel>(panel, -1)->font()).family(), font.family());
  EXPECT_EQ(QApplication::font().family(), font.family());
}

// ---- Scroll bars ----------------------------------------------------------------

struct ScrollCode {
  // The low word of a WM_HSCROLL wparam. The position is its high word and carries a value only
  // for the two thumb codes; the tests expect 0 with all the others.
  int code;
  int position;
  bool operator==(const ScrollCode& other) const {
    return code == other.code && position == other.position;
  }
};
void PrintTo(const ScrollCode& c, std::ostream* os) {
  *os << "{" << c.code << "," << c.position << "}";
}

// Picks the scroll messages out of everything received and checks that each names this bar. It
// does not clear the list, so a caller clears it before the action it wants to measure.
std::vector<ScrollCode> scroll_codes(ws::Window bar) {
  std::vector<ScrollCode> codes;
  for (const Received& r : received()) {
    if (r.message != ws::WM_HSCROLL) continue;
    EXPECT_EQ(r.lparam, static_cast<ws::LParam>(bar));
    // The position is a signed 16-bit value: without the cast through int16_t a high word of
    // 0xFFFF would read as 65535 instead of -1.
    codes.push_back({static_cast<int>(ws::low_word(r.wparam)),
                     static_cast<int>(static_cast<std::int16_t>(ws::high_word(r.wparam)))});
  }
  return codes;
}

// Finds where the style draws an arrow, page area or thumb, in the widget's own coordinates as
// QTest's mouse calls take them. QScrollBar's own initStyleOption is protected, so the option is
// filled from public getters; range, value and page step together decide where the thumb lies and
// how long it is.
QPoint centre_of(QScrollBar* bar, QStyle::SubControl part) {
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.subControls = QStyle::SC_All;
  option.orientation = bar->orientation();
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = option.sliderValue = bar->value();
  option.singleStep = bar->singleStep();
  option.pageStep = bar->pageStep();
  option.upsideDown = false;
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar).center();
}

TEST_F(QtLayerTest, ScrollBarReportsCodesAndItsThumbStaysWhereTheProcedurePutsIt) {
  const ws::Window panel = open("MAINCTRL");
  const ws::Window bar = ws::dialog_item(panel, 1004);
  ws::set_scroll_range(bar, 0, 50, false);
  ws::set_scroll_pos(bar, 10, true);
  auto* widget = item<QScrollBar>(panel, 1004);
  // Like the panel's float bars, this procedure sets the thumb one below a
  // dragged position and leaves it alone for the arrows and pages.
  on_received = [bar](const Received& r) {
    if (r.message != ws::WM_HSCROLL) return;
    const int code = static_cast<int>(ws::low_word(r.wparam));
    if (code == ws::SB_THUMBTRACK || code == ws::SB_THUMBPOSITION) {
      ws::set_scroll_pos(bar, static_cast<std::int16_t>(ws::high_word(r.wparam)) - 1, true);
    }
  };

  struct Case {
    const char* what;
    QStyle::SubControl part;
    std::vector<ScrollCode> codes;
  };
  const Case clicks[] = {
      {"right arrow", QStyle::SC_ScrollBarAddLine, {{ws::SB_LINERIGHT, 0}, {ws::SB_ENDSCROLL, 0}}},
      {"left arrow", QStyle::SC_ScrollBarSubLine, {{ws::SB_LINELEFT, 0}, {ws::SB_ENDSCROLL, 0}}},
      {"page right", QStyle::SC_ScrollBarAddPage, {{ws::SB_PAGERIGHT, 0}, {ws::SB_ENDSCROLL, 0}}},
      {"page left", QStyle::SC_ScrollBarSubPage, {{ws::SB_PAGELEFT, 0}, {ws::SB_ENDSCROLL, 0}}},
  };
  for (const Case& c : clicks) {
    SCOPED_TRACE(c.what);
    received().clear();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, centre_of(widget, c.part));
    EXPECT_EQ(scroll_codes(bar), c.codes);
    EXPECT_EQ(ws::scroll_pos(bar), 10);
    EXPECT_EQ(widget->sliderPosition(), 10);
  }

  // Drag the thumb to the right and drop it.
  received().clear();
  const QPoint grip = centre_of(widget, QStyle::SC_ScrollBarSlider);
  QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, grip);
  for (int dx = 10; dx <= 40; dx += 10) QTest::mouseMove(widget, grip + QPoint(dx, 0));
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, grip + QPoint(40, 0));
  const std::vector<ScrollCode> codes = scroll_codes(bar);
  ASSERT_GE(codes.size(), 3u);
  const ScrollCode last_track = codes[codes.size() - 3];
  for (std::size_t i = 0; i + 2 < codes.size(); ++i) EXPECT_EQ(codes[i].code, ws::SB_THUMBTRACK);
  EXPECT_GT(last_track.position, 12);
  EXPECT_EQ(codes[codes.size() - 2], (ScrollCode{ws::SB_THUMBPOSITION, last_track.position}));
  EXPECT_EQ(codes.back(), (ScrollCode{ws::SB_ENDSCROLL, 0}));
  EXPECT_EQ(ws::scroll_pos(bar), last_track.position - 1);
  EXPECT_EQ(widget->sliderPosition(), last_track.position - 1);

  // The wheel: a line a notch, as the arrows give it, and the thumb left
  // where the procedure put it. Half notches of a smooth wheel add up.
  struct Turn {
    const char* what;
    std::vector<QPoint> deltas;
    std::vector<ScrollCode> codes;
  };
  const std::vector<ScrollCode> line_right = {{ws::SB_LINERIGHT, 0}, {ws::SB_ENDSCROLL, 0}};
  const std::vector<ScrollCode> line_left = {{ws::SB_LINELEFT, 0}, {ws::SB_ENDSCROLL, 0}};
  std::vector<ScrollCode> two_right = line_right;
  two_right.insert(two_right.end(), line_right.begin(), line_right.end());
  const Turn turns[] = {
      {"a notch towards the user", {{0, -120}}, line_right},
      {"a notch away", {{0, 120}}, line_left},
      {"two notches at once", {{0, -240}}, two_right},
      {"tilted left", {{120, 0}}, line_left},
      {"half a notch", {{0, -60}}, {}},
      {"the other half", {{0, -60}}, line_right},
  };
  const int thumb = ws::scroll_pos(bar);
  for (const Turn& turn : turns) {
    SCOPED_TRACE(turn.what);
    received().clear();
    for (const QPoint& delta : turn.deltas) {
      QWheelEvent wheel(QPointF(grip), widget->mapToGlobal(QPointF(grip)), QPoint(), delta,
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(widget, &wheel);
    }
    EXPECT_EQ(scroll_codes(bar), turn.codes);
    EXPECT_EQ(ws::scroll_pos(bar), thumb);
    EXPECT_EQ(widget->sliderPosition(), thumb);
  }
}

// The wheel over the panel's own bars: one line a notch through the panel's
// arithmetic, label and thumb with it.
TEST_F(QtLayerTest, WheelOverAPanelBarStepsItsValueOneLineANotch) {
  lens_parameters = LensParameters{};
  const ws::Window panel = ws::create_dialog("MAINCTRL", ws::kNoWindow, control_panel_procedure, 0);
  dialogs_.push_back(panel);
  ws::show_window(panel, ws::SW_SHOW);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(qt::widget_of(panel)));
  const auto turn = [&](int bar_id, int delta) {
    QWidget* bar = qt::widget_of(ws::dialog_item(panel, bar_id));
    const QPointF middle(bar->width() / 2.0, bar->height() / 2.0);
    QWheelEvent wheel(middle, bar->mapToGlobal(middle), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(bar, &wheel);
  };
  turn(1004, -120);  // アルファ, towards the user: a line up
  EXPECT_EQ(lens_parameters.alpha, 0.2f + 0.02f);
  EXPECT_EQ(ws::dialog_item_text(panel, 1007), "アルファ0.220");
  // 50 × the float nearest 0.22, just below 11, truncated.
  EXPECT_EQ(ws::scroll_pos(ws::dialog_item(panel, 1004)), 10);
  turn(1005, -240);  // the output height, two notches: two lines of 120
  EXPECT_EQ(lens_parameters.output_height, 720);
  EXPECT_EQ(ws::dialog_item_text(panel, 1013), "出力画像サイズ（縦）0720");
  turn(1005, 120 * 10);  // down past the lower limit: held there
  EXPECT_EQ(lens_parameters.output_height, 240);
  lens_parameters = LensParameters{};
}

// ---- Buttons --------------------------------------------------------------------

// The thumb stands out from its track: a darker grey with an outline, not
// Fusion's near-white thumb on a near-white track.
TEST_F(QtLayerTest, ScrollBarThumbStandsOutFromItsTrack) {
  const ws::Window panel = open("MAINCTRL");
  const ws::Window bar = ws::dialog_item(panel, 1004);
  ws::set_scroll_range(bar, 0, 50, false);
  ws::set_scroll_pos(bar, 10, true);
  auto* widget = item<QScrollBar>(panel, 1004);
  QStyleOptionSlider option;
  option.initFrom(widget);
  option.orientation = Qt::Horizontal;
  option.minimum = widget->minimum();
  option.maximum = widget->maximum();
  option.sliderPosition = option.sliderValue = widget->value();
  option.pageStep = widget->pageStep();
  option.singleStep = widget->singleStep();
  const QRect thumb = widget->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                      QStyle::SC_ScrollBarSlider, widget);
  // The page area to the right of the thumb stands for the track; it exists because the thumb is
  // at 10 of 50.
  const QRect track = widget->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                      QStyle::SC_ScrollBarAddPage, widget);
  ASSERT_TRUE(thumb.isValid() && track.isValid());
  // The style's rectangles are used directly as image coordinates, which holds while one widget
  // unit is one image pixel.
  const QImage shown = widget->grab().toImage();
  const int thumb_grey = qGray(shown.pixel(thumb.center()));
  const int track_grey = qGray(shown.pixel(track.center()));
  // The difference is signed, so the thumb must be the darker one: a track of 200 with a thumb of
  // 160 just passes, while a thumb lighter than its track gives a negative number and fails.
  EXPECT_GE(track_grey - thumb_grey, 40) << "thumb " << thumb_grey << ", track " << track_grey;
}

TEST_F(QtLayerTest, AutoRadioButtonsCheckThemselvesWithinTheirGroupBeforeTheyNotify) {
  const ws::Window panel = open("MAINCTRL");
  ws::check_radio_button(panel, 1017, 1018, 1018);
  std::vector<std::vector<bool>> seen;  // 1015..1018 checked, at each command
  on_received = [&](const Received& r) {
    if (r.message != ws::WM_COMMAND) return;
    seen.push_back({});
    for (int id = 1015; id <= 1018; ++id)
      seen.back().push_back(ws::is_dialog_button_checked(panel, id));
  };
  for (int id : {1017, 1015, 1016, 1018, 1018}) {
    QTest::mouseClick(item<QRadioButton>(panel, id), Qt::LeftButton);
  }
  EXPECT_EQ(commands_received(), (std::vector<int>{1017, 1015, 1016, 1018, 1018}));
  const std::vector<std::vector<bool>> expected = {{false, false, true, false},
                                                   {true, false, true, false},
                                                   {false, true, true, false},
                                                   {false, true, false, true},
                                                   {false, true, false, true}};
  EXPECT_EQ(seen, expected);

  ws::check_radio_button(panel, 1017, 1018, 1017);
  EXPECT_TRUE(ws::is_dialog_button_checked(panel, 1017));
  EXPECT_FALSE(ws::is_dialog_button_checked(panel, 1018));
}

TEST_F(QtLayerTest, DisabledButtonIsGreyedAndIgnoresClicks) {
  const ws::Window panel = open("MAINCTRL");
  auto* button = item<QPushButton>(panel, 1012);
  const QImage enabled_look = button->grab().toImage();
  ws::enable_window(ws::dialog_item(panel, 1012), false);
  EXPECT_FALSE(ws::is_window_enabled(ws::dialog_item(panel, 1012)));
  EXPECT_NE(button->grab().toImage(), enabled_look);
  received().clear();
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(commands_received().empty());

  ws::enable_window(ws::dialog_item(panel, 1012), true);
  QTest::mouseClick(button, Qt::LeftButton);
  // The list was not cleared after the click on the disabled button, so a single entry also shows
  // that the earlier click was not kept and delivered late.
  EXPECT_EQ(commands_received(), std::vector<int>{1012});
  EXPECT_EQ(received().back().lparam, static_cast<ws::LParam>(ws::dialog_item(panel, 1012)));
}

TEST_F(QtLayerTest, CloseBoxSendsCancelAndEnterEscapeDoNothing) {
  const ws::Window panel = open("MAINCTRL");
  received().clear();
  qt::widget_of(panel)->close();
  EXPECT_EQ(commands_received(), std::vector<int>{ws::IDCANCEL});
  EXPECT_TRUE(ws::is_window_visible(panel)) << "the procedure decides; this one ignores it";

  // A widget has the focus only while its window is active: on a busy
  // machine the panel may not be yet.
  qt::widget_of(panel)->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(qt::widget_of(panel)));
  auto* exit_button = item<QPushButton>(panel, 1);
  exit_button->setFocus();
  received().clear();
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Tab}) {
    QTest::keyClick(exit_button, key);
    QTest::keyClick(qt::widget_of(panel), key);
  }
  EXPECT_TRUE(commands_received().empty());
  EXPECT_TRUE(exit_button->hasFocus());
  // The keys do reach the button: Space clicks it, as on Windows.
  QTest::keyClick(exit_button, Qt::Key_Space);
  EXPECT_EQ(commands_received(), std::vector<int>{1});
}

TEST_F(QtLayerTest, ShowWithoutActivatingLeavesTheActiveWindowAndTheFocus) {
  const ws::Window panel = open("MAINCTRL");
  ws::set_focus(ws::dialog_item(panel, 1022));
  // Under X11 a window becomes active only when the server's event arrives, so the focus is waited
  // for and not read straight after the call.
  ASSERT_TRUE(wait_until([&] { return ws::get_focus() == ws::dialog_item(panel, 1022); }));
  const ws::Window progress = open("PROGRESSBAR", false);
  ws::show_window(progress, ws::SW_SHOWNA);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(qt::widget_of(progress)));
  // An unwanted activation would arrive late as well, so the loop gets time to deliver it before
  // the test claims that nothing changed.
  QTest::qWait(100);
  EXPECT_EQ(QApplication::activeWindow(), qt::widget_of(panel));
  EXPECT_EQ(ws::get_focus(), ws::dialog_item(panel, 1022));

  // Showing a window that is visible already changes nothing; a hidden one
  // is shown and activated.
  ws::show_window(progress, ws::SW_SHOW);
  QTest::qWait(100);
  EXPECT_EQ(QApplication::activeWindow(), qt::widget_of(panel));
  // Hidden first, because SW_SHOW activates only on the change from hidden to visible.
  ws::show_window(progress, ws::SW_HIDE);
  ws::show_window(progress, ws::SW_SHOW);
  EXPECT_TRUE(wait_until([&] { return QApplication::activeWindow() == qt::widget_of(progress); }));
  ws::set_focus(ws::kNoWindow);
  EXPECT_EQ(ws::get_focus(), ws::kNoWindow);
  ws::show_window(progress, ws::SW_HIDE);
  EXPECT_FALSE(ws::is_window_visible(progress));
}

TEST_F(QtLayerTest, EndedDialogIsHiddenAndItsProcedureHearsNothingMore) {
  const ws::Window progress = open("progressbar");
  ws::end_dialog(progress, 1);
  EXPECT_FALSE(ws::is_window_visible(progress));
  received().clear();
  // The dialog has ended but its widget is not freed yet. Even in this interval a message sent to
  // the handle must not reach the procedure.
  ws::send_message(progress, ws::WM_COMMAND, ws::IDOK, 0);
  EXPECT_TRUE(received().empty());
  QTest::qWait(20);  // freed by the loop; the handle then names nothing
  EXPECT_EQ(qt::widget_of(progress), nullptr);
  EXPECT_EQ(ws::dialog_item(progress, 1002), ws::kNoWindow);
  // These two calls have nothing to compare: they pass by returning normally for a handle that no
  // longer names a window.
  ws::show_window(progress, ws::SW_SHOW);
  ws::set_dialog_item_text(progress, 1003, "x");
}

// ---- Progress bars and painting ---------------------------------------------------

TEST_F(QtLayerTest, ProgressBarKeepsTheWindowsBarRules) {
  const ws::Window dialog = open("PROGRESSBAR2");
  const ws::Window bar = ws::dialog_item(dialog, 1004);
  auto* widget = item<QProgressBar>(dialog, 1004);
  // PBM_SETRANGE answers with the range it replaces, packed with the minimum in the low word and
  // the maximum in the high word; a new bar has 0 to 100.
  EXPECT_EQ(ws::send_message(bar, ws::PBM_SETRANGE, 0, ws::make_lparam(0, 65535)),
            ws::make_lparam(0, 100));
  // The high word must be read as unsigned: as a signed 16-bit number 65535 would be -1.
  EXPECT_EQ(widget->maximum(), 65535) << "the whole 16-bit range";
  ws::send_message(bar, ws::PBM_SETRANGE, 0, ws::make_lparam(0, 100));
  // The answer is the step it replaces, which is 10 on a new bar.
  EXPECT_EQ(ws::send_message(bar, ws::PBM_SETSTEP, 30, 0), 10);
  std::vector<int> positions;
  for (int i = 0; i < 5; ++i) {
    ws::send_message(bar, ws::PBM_STEPIT, 0, 0);
    positions.push_back(ws::progress_pos(bar));
    EXPECT_EQ(widget->value(), positions.back());
  }
  // The fourth step would reach 120, past the maximum of 100. The bar then starts again at the
  // minimum instead of stopping at 100 or carrying on with the 20 left over.
  EXPECT_EQ(positions, (std::vector<int>{30, 60, 90, 0, 30}));
  // The answer is the position before the change, the 30 left by the last step.
  EXPECT_EQ(ws::send_dialog_item_message(dialog, 1004, ws::PBM_SETPOS, 250, 0), 30);
  EXPECT_EQ(ws::progress_pos(bar), 100) << "kept within the range";
  // The other bar has its own state.
  EXPECT_EQ(ws::progress_pos(ws::dialog_item(dialog, 1002)), 0);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  // Stays set once any counted paint ran while painting_only() was true, so it can be read after
  // the flush is over.
  bool painted_while_painting_only = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      painted_while_painting_only = painted_while_painting_only || qt::painting_only();
    }
    // False passes the event on, so the widget still paints itself and the counter only watches.
    return false;
  }
};

TEST_F(QtLayerTest, PaintMessagePaintsAControlAtOnce) {
  const ws::Window dialog = open("PROGRESSBAR");
  // Lets the paints that follow showing the dialog finish first, so that the counter starts from a
  // quiet widget.
  QTest::qWait(50);
  PaintCounter counter;
  qt::widget_of(ws::dialog_item(dialog, 1003))->installEventFilter(&counter);
  ws::set_dialog_item_text(dialog, 1003, "作業開始");
  EXPECT_EQ(counter.paints, 0) << "a new text waits for the loop";
  ws::send_dialog_item_message(dialog, 1003, ws::WM_PAINT, 0, 0);
  EXPECT_EQ(counter.paints, 1);
}

// A job steps its bars many times a frame: a step is painted with the next
// paint flush, once however many steps came, and flushes closer together
// than a display refresh paint once.
TEST_F(QtLayerTest, ABarStepIsPaintedByTheNextFlush) {
  const ws::Window dialog = open("PROGRESSBAR");
  QTest::qWait(50);
  PaintCounter counter;
  auto* bar = item<QProgressBar>(dialog, 1002);
  bar->installEventFilter(&counter);
  ws::send_dialog_item_message(dialog, 1002, ws::PBM_SETRANGE, 0, ws::make_lparam(0, 100));
  ws::send_dialog_item_message(dialog, 1002, ws::PBM_SETSTEP, 10, 0);
  for (int i = 0; i < 3; ++i) ws::send_dialog_item_message(dialog, 1002, ws::PBM_STEPIT, 0, 0);
  EXPECT_EQ(counter.paints, 0) << "steps paint with the next flush";
  EXPECT_EQ(bar->value(), 30);
  ws::flush_paint_events();
  EXPECT_EQ(counter.paints, 1);
  ws::send_dialog_item_message(dialog, 1002, ws::PBM_STEPIT, 0, 0);
  ws::flush_paint_events();
  EXPECT_EQ(counter.paints, 1) << "a flush within a display refresh of the last";
  QTest::qWait(20);  // the loop paints what the flush left
  EXPECT_EQ(counter.paints, 2);
}

TEST_F(QtLayerTest, FlushingPaintEventsPaintsButHandlesNoInput) {
  const ws::Window dialog = open("PROGRESSBAR");
  QTest::qWait(50);
  PaintCounter counter;
  qt::widget_of(ws::dialog_item(dialog, 1003))->installEventFilter(&counter);
  // Gives the flush something to do: the new text leaves a paint pending that the loop has not yet
  // delivered.
  ws::set_dialog_item_text(dialog, 1003, "10%");
  // A real click on OK arrives while the thread is busy...
  received().clear();
  click_through_server(item<QPushButton>(dialog, 2));
  // Once the server has answered a request of this program's own
  // connection, the events of the click are on their way in ahead of the
  // answer: the click is pending when the paint events are flushed.
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  // False keeps the events already queued instead of discarding them.
  XSync(x11->display(), False);
  ws::flush_paint_events();
  // At least one, because Qt may split or merge repaints; the flag below shows that one ran inside
  // the flush, and the check after it that the mode is switched off again.
  EXPECT_GE(counter.paints, 1);
  EXPECT_TRUE(counter.painted_while_painting_only);
  EXPECT_FALSE(qt::painting_only());
  EXPECT_TRUE(commands_received().empty()) << "no input while computing";
  // ...and is handled once the loop runs again.
  EXPECT_TRUE(wait_until([] { return !commands_received().empty(); }));
  EXPECT_EQ(commands_received(), std::vector<int>{ws::IDCANCEL});
}

// ---- Message boxes --------------------------------------------------------------

QAbstractButton* button_titled(QMessageBox* box, const char* text) {
  // The whole label must match, so an added mnemonic ampersand or another language gives null.
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == QString::fromUtf8(text)) return button;
  }
  return nullptr;
}

TEST_F(QtLayerTest, MessageBoxShowsItsTextsAndReturnsTheButtonPressed) {
  struct Case {
    unsigned buttons;
    const char* press;  // nullptr: the close box
    int answer;
    std::vector<const char*> labels;
  };
  // The close box gives the answer that refuses: IDNO for a yes and no box, and IDOK where OK is
  // the only button.
  const Case cases[] = {
      {ws::MB_YESNO, "はい", ws::IDYES, {"はい", "いいえ"}},
      {ws::MB_YESNO, "いいえ", ws::IDNO, {"はい", "いいえ"}},
      {ws::MB_YESNO, nullptr, ws::IDNO, {"はい", "いいえ"}},
      {ws::MB_OK, "OK", ws::IDOK, {"OK"}},
      {ws::MB_OK, nullptr, ws::IDOK, {"OK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press ? c.press : "close box");
    QString title, text;
    std::vector<std::string> labels;
    qt::set_modal_shown_hook([&](QWidget* shown) {
      auto* box = qobject_cast<QMessageBox*>(shown);
      ASSERT_NE(box, nullptr);
      title = box->windowTitle();
      text = box->text();
      for (QAbstractButton* b : box->buttons()) labels.push_back(b->text().toStdString());
      // The answer comes from a timer, so it is given in the box's own loop after the hook has
      // returned. Having the box as context drops the timer if the box goes first, and c stays
      // valid because message_box blocks until then.
      QTimer::singleShot(10, box, [box, &c] {
        if (c.press) {
          button_titled(box, c.press)->click();
        } else {
          box->close();
        }
      });
    });
    EXPECT_EQ(ws::message_box(ws::kNoWindow, "終了しますか？\n二行目", "Confirm", c.buttons),
              c.answer);
    EXPECT_EQ(title, QString::fromUtf8("Confirm"));
    EXPECT_EQ(text, QString::fromUtf8("終了しますか？\n二行目"));
    // The order of the buttons is the style's choice, so both lists are sorted and only the labels
    // count.
    std::sort(labels.begin(), labels.end());
    std::vector<std::string> expected(c.labels.begin(), c.labels.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(labels, expected);
  }
}

// A box with a short text is still wide enough for its caption beside the
// title bar's buttons: the window manager would cut "こまりましたわ" to
// "こまり…たわ" in a narrower one.
TEST_F(QtLayerTest, MessageBoxIsWideEnoughForItsCaption) {
  struct Case {
    const char* text;
    const char* caption;
  };
  const Case cases[] = {
      {"writeAVIに失敗しましたわ", "こまりましたわ"},
      {"終了しますか？", "Confirm"},
      {"OK", "とても長い見出しの付いた、短い本文の箱ですわ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    int width = 0, needed = 0;
    qt::set_modal_shown_hook([&](QWidget* shown) {
      QFont title_font = shown->font();
      title_font.setBold(true);
      // The caption in bold, as title bars show it, and 120 pixels for the
      // window's icon and its three buttons beside it (Qt itself keeps
      // only 50 pixels beside a caption in the plain font).
      needed = QFontMetrics(title_font).horizontalAdvance(QString::fromUtf8(c.caption)) + 120;
      QTimer::singleShot(10, shown, [shown, &width] {
        width = shown->width();
        shown->close();
      });
    });
    ws::message_box(ws::kNoWindow, c.text, c.caption, ws::MB_OK);
    EXPECT_GE(width, needed);
  }
}

// A real click on the panel's load button while a box waits: it reaches the
// panel when the box has no owner, and not when the panel owns the box.
TEST_F(QtLayerTest, OwnerlessMessageBoxLeavesThePanelUsable) {
  const ws::Window panel = open("MAINCTRL");
  auto* load_button = item<QPushButton>(panel, 1022);
  for (const bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "owned by the panel" : "no owner");
    received().clear();
    bool reached_while_open = false;
    qt::set_modal_shown_hook([&](QWidget* shown) {
      auto* box = qobject_cast<QMessageBox*>(shown);
      box->move(0, 0);  // away from the panel's button
      QTest::qWait(100);
      click_through_server(load_button);
      reached_while_open =
          wait_until([] { return !commands_received().empty(); }, owned ? 500 : 5000);
      button_titled(box, "OK")->click();
    });
    EXPECT_EQ(ws::message_box(owned ? panel : ws::kNoWindow, "待って", "warning", ws::MB_OK),
              ws::IDOK);
    EXPECT_EQ(reached_while_open, !owned);
    if (!owned) {
      EXPECT_EQ(commands_received(), std::vector<int>{1022});
    }
    QTest::qWait(100);
  }
}

// Another application: a window of another X client that holds the input
// focus, as a window manager-less desktop has it after the user clicked it.
class OtherApplication {
 public:
  // A connection of its own makes the X server treat this window as another client's, which Qt
  // knows nothing about. If it cannot be opened the object stays empty and take_focus returns
  // false.
  OtherApplication() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 900, 700, 120, 80, 0, 0,
                                  0xFFFFFF);
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ~OtherApplication() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool take_focus() {
    if (!display_) return false;
    // Mapping is asynchronous: the focus can go to the window once it is viewable.
    return wait_until([this] {
      // Asked again on each turn until the server names this window as the holder of the focus.
      XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
      XSync(display_, False);
      return has_focus();
    });
  }
  // Asks the X server and not Qt, so the tests can check Qt's view against it. It needs an open
  // connection, which a successful take_focus guarantees.
  bool has_focus() const {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus == window_;
  }

 private:
  Display* display_;
  ::Window window_ = 0;
};

// Windows' rules: while another application is active, setting the focus,
// showing and bringing to the foreground take nothing from it, and the
// program's boxes open without the focus. Once the user is back in the
// program, the focus moves as the calls say.
TEST_F(QtLayerTest, AnotherApplicationKeepsTheFocusWhateverTheProgramCalls) {
  const ws::Window panel = open("MAINCTRL");
  const ws::Window progress = open("PROGRESSBAR", false);
  OtherApplication other;
  ASSERT_TRUE(other.take_focus());
  // The program learns of the lost focus by an event, and the calls below are to be tested only
  // once it has noticed.
  ASSERT_TRUE(wait_until([] { return qt::another_application_active(); }));

  ws::set_focus(ws::dialog_item(panel, 1022));
  ws::show_window(progress, ws::SW_SHOW);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(qt::widget_of(progress)));
  ws::set_foreground_window(progress);
  ws::set_focus(progress);
  ws::show_window(progress, ws::SW_SHOW);
  // The calls above could move the focus only after a round trip to the server, so time passes
  // before the test states that it did not move.
  QTest::qWait(200);
  EXPECT_TRUE(other.has_focus());
  EXPECT_EQ(QApplication::activeWindow(), nullptr);

  bool focus_kept_while_box_up = false;
  qt::set_modal_shown_hook([&](QWidget* shown) {
    QTest::qWait(200);
    // Noted while the box is up, from the server's side and from Qt's, because the box has closed
    // by the time message_box returns.
    focus_kept_while_box_up = other.has_focus() && !shown->isActiveWindow();
    button_titled(qobject_cast<QMessageBox*>(shown), "OK")->click();
  });
  EXPECT_EQ(ws::message_box(ws::kNoWindow, "待って", "warning", ws::MB_OK), ws::IDOK);
  EXPECT_TRUE(focus_kept_while_box_up);
  EXPECT_TRUE(other.has_focus());

  // The user activates the panel: from then on the program's calls move the
  // focus between its own windows.
  qt::widget_of(panel)->activateWindow();
  ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == qt::widget_of(panel); }));
  EXPECT_FALSE(qt::another_application_active());
  // The handle of a dialog activates its window; the handle of a control, below, brings its dialog
  // forward as well as taking the focus.
  ws::set_focus(progress);
  EXPECT_TRUE(wait_until([&] { return QApplication::activeWindow() == qt::widget_of(progress); }));
  ws::set_focus(ws::dialog_item(panel, 1022));
  EXPECT_TRUE(wait_until([&] { return ws::get_focus() == ws::dialog_item(panel, 1022); }));
  EXPECT_FALSE(other.has_focus());
}

// ---- File dialogs -----------------------------------------------------------------

struct SeenFileDialog {
  QString title;
  QStringList filters;
  QString selected_filter;
  QString directory;
  QString name_field;
  QString suffix;
  // The starting values of these last three fields are the opposite of what the tests expect, so a
  // dialog whose hook never ran cannot pass by accident.
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  bool confirms_overwrite = true;
  bool native = true;
};

// Records what the dialog shows, then types `name` (when given) and accepts,
// or cancels.
void answer_file_dialog(SeenFileDialog* seen, std::optional<QString> name) {
  // The record is written through the pointer while the dialog is open, so it must outlive the
  // call that opens it; the name is copied. The hook stays in place until the next one is set.
  qt::set_modal_shown_hook([seen, name](QWidget* shown) {
    auto* dialog = qobject_cast<QFileDialog*>(shown);
    ASSERT_NE(dialog, nullptr);
    seen->title = dialog->windowTitle();
    seen->filters = dialog->nameFilters();
    seen->selected_filter = dialog->selectedNameFilter();
    seen->directory = dialog->directory().absolutePath();
    // This is the object name of the field inside Qt's own file dialog; a native dialog would have
    // no such child.
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    seen->name_field = field ? field->text() : QString();
    seen->suffix = dialog->defaultSuffix();
    seen->mode = dialog->fileMode();
    seen->confirms_overwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
    seen->native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
    QTimer::singleShot(20, dialog, [dialog, field, name] {
      if (!name) {
        dialog->reject();
        return;
      }
      field->setText(*name);
      // QFileDialog's own accept is protected, so it is called through the base class. The call is
      // virtual and still runs the file dialog's handling of the suffix and of existing files.
      static_cast<QDialog*>(dialog)->accept();
    });
  });
}

TEST_F(QtLayerTest, SaveDialogShowsItsSettingsAndAppendsTheDefaultExtension) {
  QTemporaryDir folder;
  const std::string start = QFile::encodeName(folder.path()).toStdString();
  ws::FileDialogRequest request;
  request.kind = ws::FileDialogKind::Save;
  request.title = "イメージを保存するファイルを指定";
  request.filters = {{"JPEG(*.jpg)", "*.jpg"}, {"BMP(*.bmp)", "*.bmp"}, {"PNG(*.png)", "*.png"}};
  request.default_extension = "jpg";
  request.initial_folder = start + "/";
  request.proposed_name = "sun_n.bmp";

  struct Case {
    const char* typed;
    const char* chosen;
  };
  // "old" exists already: it is taken without an overwrite question.
  QFile existing(folder.filePath("old.png"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  for (const Case c :
       {Case{"写真", "写真.jpg"}, Case{"sun_n.bmp", "sun_n.bmp"}, Case{"old.png", "old.png"}}) {
    SCOPED_TRACE(c.typed);
    SeenFileDialog seen;
    answer_file_dialog(&seen, QString::fromUtf8(c.typed));
    std::string chosen;
    ASSERT_TRUE(ws::run_file_dialog(request, &chosen));
    EXPECT_EQ(chosen, start + "/" + c.chosen);
    EXPECT_EQ(seen.title, QString::fromUtf8("イメージを保存するファイルを指定"));
    EXPECT_EQ(seen.filters,
              (QStringList{"JPEG(*.jpg) (*.jpg)", "BMP(*.bmp) (*.bmp)", "PNG(*.png) (*.png)"}));
    EXPECT_EQ(seen.selected_filter, QString::fromUtf8("JPEG(*.jpg)"))
        << "shown without its pattern";
    EXPECT_EQ(seen.directory, folder.path());
    EXPECT_EQ(seen.name_field, QString::fromUtf8("sun_n.bmp"));
    EXPECT_EQ(seen.suffix, QString::fromUtf8("jpg"));
    EXPECT_FALSE(seen.confirms_overwrite);
    EXPECT_FALSE(seen.native);
  }
}

TEST_F(QtLayerTest, OpenDialogStartsInItsFolderAndTakesExistingFilesOnly) {
  QTemporaryDir folder;
  QFile picture(folder.filePath("景色.bmp"));
  ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
  picture.close();
  ws::FileDialogRequest request;
  request.kind = ws::FileDialogKind::Open;
  request.title = "イメージファイルを指定";
  request.filters = {{"imagefile(*.bmp,psd,jpg,png)", "*.bmp;*.psd;*.jpg;*.png"}};
  request.initial_folder = QFile::encodeName(folder.path()).toStdString() + "/";

  SeenFileDialog seen;
  answer_file_dialog(&seen, QString::fromUtf8("景色.bmp"));
  std::string chosen;
  ASSERT_TRUE(ws::run_file_dialog(request, &chosen));
  EXPECT_EQ(chosen, QFile::encodeName(picture.fileName()).toStdString());
  EXPECT_EQ(seen.title, QString::fromUtf8("イメージファイルを指定"));
  EXPECT_EQ(seen.filters, QStringList{QString::fromUtf8(
                              "imagefile(*.bmp,psd,jpg,png) (*.bmp *.psd *.jpg *.png)")});
  EXPECT_EQ(seen.directory, folder.path());
  EXPECT_TRUE(seen.name_field.isEmpty());
  EXPECT_TRUE(seen.suffix.isEmpty());
  EXPECT_EQ(seen.mode, QFileDialog::ExistingFile);

  // A start location naming a file starts in its folder; Cancel is false and
  // leaves the answer alone.
  request.initial_folder = chosen;
  answer_file_dialog(&seen, std::nullopt);
  std::string untouched = "before";
  EXPECT_FALSE(ws::run_file_dialog(request, &untouched));
  EXPECT_EQ(untouched, "before");
  EXPECT_EQ(seen.directory, folder.path());
}

// Qt's own texts follow the user's locale once its translation is loaded:
// the file dialog speaks Japanese under a Japanese locale, English otherwise.
// The program's own texts (the title here) stay as they are.
TEST_F(QtLayerTest, FileDialogSpeaksTheLanguageOfTheLocale) {
  QTemporaryDir folder;
  ws::FileDialogRequest request;
  request.kind = ws::FileDialogKind::Open;
  request.title = "イメージファイルを指定";
  request.filters = {{"imagefile(*.bmp,psd,jpg,png)", "*.bmp;*.psd;*.jpg;*.png"}};
  request.initial_folder = QFile::encodeName(folder.path()).toStdString() + "/";

  struct Language {
    QLocale locale;
    bool japanese;
  };
  for (const Language& language :
       {Language{QLocale(QLocale::Japanese, QLocale::Japan), true},
        Language{QLocale(QLocale::English, QLocale::UnitedStates), false}}) {
    SCOPED_TRACE(language.locale.name().toStdString());
    const bool loaded = qt::load_qt_translation(language.locale);
    if (language.japanese) {
      EXPECT_TRUE(loaded) << "is qt6-translations-l10n installed?";
    }
    QString look_in, title;
    qt::set_modal_shown_hook([&](QWidget* shown) {
      auto* dialog = qobject_cast<QFileDialog*>(shown);
      ASSERT_NE(dialog, nullptr);
      title = dialog->windowTitle();
      if (auto* label = dialog->findChild<QLabel*>("lookInLabel")) look_in = label->text();
      dialog->reject();
    });
    std::string chosen;
    EXPECT_FALSE(ws::run_file_dialog(request, &chosen));
    EXPECT_EQ(title, QString::fromUtf8("イメージファイルを指定"));
    ASSERT_FALSE(look_in.isEmpty());
    EXPECT_EQ(look_in == QStringLiteral("Look in:"), !language.japanese) << look_in.toStdString();
  }
  qt::load_qt_translation(QLocale::c());
}

}  // namespace
}  // namespace vastrel
