// The Qt compression-options dialog, driven the way a user would: the test
// acts from inside the dialog's own event loop.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <functional>

#include "window/window_system.h"

namespace vastrel::ws {
namespace {

// The four characters are packed with the first in the lowest byte: 0x4D 'M', 0x4A 'J', 0x50 'P',
// 0x47 'G' read from low to high give 0x47504A4D.
constexpr std::uint32_t kMjpg = 0x47504A4D;  // "MJPG"
constexpr std::uint32_t kFfv1 = 0x31564646;  // "FFV1"
constexpr std::uint32_t kH264 = 0x34363248;  // "H264"

// The tests pick entries by position, 0 for full frames, 2 for FFV1 and 3 for H.264, so reordering
// this list breaks them. The middle flag stands for key frames: FFV1 sets it alone, and only its
// key-frame controls are expected to stay enabled.
const std::vector<CompressorChoice> kChoices = {
    {0, "Full Frames (Uncompressed)", false, false, false},
    {kMjpg, "Motion JPEG (MJPG)", true, false, true},
    {kFfv1, "FFV1 lossless (FFV1)", false, true, false},
    {kH264, "H.264 (H264)", true, true, true},
};

// Searches by object name among the visible top-level widgets, since the tests never receive a
// pointer to the dialog. A null result also serves as proof that the dialog has gone.
QDialog* shown_dialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(widget);
        dialog && dialog->isVisible() && dialog->objectName() == "compression_dialog") {
      return dialog;
    }
  }
  return nullptr;
}

// Matches on both widget type and object name. A miss is reported with EXPECT rather than ASSERT
// because GoogleTest's fatal assertions can only be used in functions returning void.
template <typename Widget>
Widget* part(QDialog* dialog, const char* name) {
  Widget* widget = dialog->findChild<Widget*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Runs the dialog; `act` runs once it is up, as the user.
bool run_with(CompressionDialogValues* values, std::function<void(QDialog*)> act) {
  bool acted = false;
  // Queued before the blocking call below, so it fires once the dialog's event loop turns.
  // Capturing by reference works because this frame outlives that loop. `act` has to end the
  // dialog itself, by a button or by closing it, or the call would not return.
  QTimer::singleShot(0, [&] {
    QDialog* dialog = shown_dialog();
    EXPECT_NE(dialog, nullptr);
    if (dialog) act(dialog);
    acted = true;
  });
  const bool result = run_compression_dialog(kChoices, values);
  // Catches a dialog that returned before the timer fired, in which case none of the checks inside
  // `act` ran.
  EXPECT_TRUE(acted);
  return result;
}

// The dialog speaks the user's language, as Windows' own does: Japanese
// under a Japanese locale, English under any other.
struct DialogLanguage {
  QLocale locale;
  const char* title;
  const char* full_frames;
  const char* key_frames;
  const char* data_rate;
  const char* frames;
  const char* rate_unit;
  const char* cancel;
};

TEST(CompressionDialog, ListsTheCompressorsFullFramesFirstWithTheirLabels) {
  // German expects exactly the English texts, which covers the fallback for a locale that has no
  // translation.
  const DialogLanguage languages[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "Video Compression",
       "Full Frames (Uncompressed)", "key frame every", "data rate", "frames", "KB/sec", "Cancel"},
      {QLocale(QLocale::German, QLocale::Germany), "Video Compression",
       "Full Frames (Uncompressed)", "key frame every", "data rate", "frames", "KB/sec", "Cancel"},
      {QLocale(QLocale::Japanese, QLocale::Japan), "ビデオの圧縮", "全フレーム (非圧縮)",
       "キー フレーム", "データ レート", "フレームごと", "KB/秒", "キャンセル"},
  };
  for (const DialogLanguage& language : languages) {
    SCOPED_TRACE(language.locale.name().toStdString());
    QLocale::setDefault(language.locale);
    CompressionDialogValues values;
    run_with(&values, [&language](QDialog* dialog) {
      EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(language.title));
      auto* list = part<QComboBox>(dialog, "compressor");
      ASSERT_EQ(list->count(), 4);
      // `kChoices` holds the English label, so the Japanese row shows that the dialog translates
      // this entry itself, while the codec name at index 3 stays the same in every language.
      EXPECT_EQ(list->itemText(0), QString::fromUtf8(language.full_frames));
      EXPECT_EQ(list->itemText(3), "H.264 (H264)");
      EXPECT_EQ(part<QCheckBox>(dialog, "key_frames")->text(),
                QString::fromUtf8(language.key_frames));
      EXPECT_EQ(part<QCheckBox>(dialog, "data_rate")->text(),
                QString::fromUtf8(language.data_rate));
      // These labels are looked up by text among all the dialog's labels, so their order and
      // object names don't matter.
      QStringList labels;
      for (QLabel* label : dialog->findChildren<QLabel*>()) labels << label->text();
      EXPECT_TRUE(labels.contains(QString::fromUtf8(language.frames)));
      EXPECT_TRUE(labels.contains(QString::fromUtf8(language.rate_unit)));
      EXPECT_EQ(part<QPushButton>(dialog, "ok")->text(), "OK");
      EXPECT_EQ(part<QPushButton>(dialog, "cancel")->text(), QString::fromUtf8(language.cancel));
      part<QPushButton>(dialog, "cancel")->click();
    });
  }
  // The default locale is process-wide, so the Japanese of the last round would otherwise carry
  // over into later tests.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST(CompressionDialog, OkReturnsTheChosenCompressorAndSettings) {
  CompressionDialogValues values;
  values.quality = 7500;
  EXPECT_TRUE(run_with(&values, [](QDialog* dialog) {
    // The slider works in hundredths of the stored quality: 7500 shows as 75, and setting 40 comes
    // back as 4000.
    EXPECT_EQ(part<QSlider>(dialog, "quality")->value(), 75);
    part<QComboBox>(dialog, "compressor")->setCurrentIndex(3);
    part<QSlider>(dialog, "quality")->setValue(40);
    part<QCheckBox>(dialog, "key_frames")->setChecked(true);
    part<QSpinBox>(dialog, "key_frame_every")->setValue(5);
    part<QCheckBox>(dialog, "data_rate")->setChecked(true);
    part<QSpinBox>(dialog, "data_rate_kbps")->setValue(250);
    part<QPushButton>(dialog, "ok")->click();
  }));
  EXPECT_EQ(values.fourcc, kH264);
  EXPECT_EQ(values.quality, 4000u);
  EXPECT_TRUE(values.key_frames_chosen);
  EXPECT_EQ(values.key_frame_every, 5u);
  EXPECT_TRUE(values.data_rate_chosen);
  // The spin box counts units of 1024 bytes, so 250 becomes 256000 bytes per second.
  EXPECT_EQ(values.bytes_per_second, 250u * 1024);
}

TEST(CompressionDialog, OnlyTheSettingsTheCompressorHasCanBeSetOrReturned) {
  CompressionDialogValues values;
  values.fourcc = kH264;
  values.key_frames_chosen = values.data_rate_chosen = true;
  values.key_frame_every = 10;
  values.bytes_per_second = 100 * 1024;
  EXPECT_TRUE(run_with(&values, [](QDialog* dialog) {
    auto* list = part<QComboBox>(dialog, "compressor");
    EXPECT_EQ(list->currentIndex(), 3);  // starts from the values given
    EXPECT_TRUE(part<QSpinBox>(dialog, "key_frame_every")->isEnabled());
    list->setCurrentIndex(2);  // FFV1: key frames only
    EXPECT_FALSE(part<QSlider>(dialog, "quality")->isEnabled());
    EXPECT_TRUE(part<QCheckBox>(dialog, "key_frames")->isEnabled());
    EXPECT_FALSE(part<QCheckBox>(dialog, "data_rate")->isEnabled());
    EXPECT_FALSE(part<QSpinBox>(dialog, "data_rate_kbps")->isEnabled());
    list->setCurrentIndex(0);  // full frames: nothing to set
    EXPECT_FALSE(part<QCheckBox>(dialog, "key_frames")->isEnabled());
    // Passing through full frames, which disables the key-frame box, must not lose its state: the
    // tick and the interval of 10 are still expected after OK.
    list->setCurrentIndex(2);
    part<QPushButton>(dialog, "ok")->click();
  }));
  EXPECT_EQ(values.fourcc, kFfv1);
  EXPECT_TRUE(values.key_frames_chosen);
  EXPECT_EQ(values.key_frame_every, 10u);
  // The data rate came in chosen at 102400, but FFV1 has none, so OK must clear both the flag and
  // the number.
  EXPECT_FALSE(values.data_rate_chosen);
  EXPECT_EQ(values.bytes_per_second, 0u);
}

TEST(CompressionDialog, CancelAndTheCloseButtonLeaveTheValuesAsTheyCame) {
  for (const char* how : {"cancel", "close"}) {
    SCOPED_TRACE(how);
    CompressionDialogValues values;
    values.fourcc = kMjpg;
    values.quality = 5000;
    EXPECT_FALSE(run_with(&values, [how](QDialog* dialog) {
      // Both edits differ from the starting values, so anything written back despite the cancel
      // would show up in the checks below.
      part<QComboBox>(dialog, "compressor")->setCurrentIndex(2);
      part<QSlider>(dialog, "quality")->setValue(10);
      if (std::string(how) == "cancel") {
        part<QPushButton>(dialog, "cancel")->click();
      } else {
        dialog->close();
      }
    }));
    EXPECT_EQ(values.fourcc, kMjpg);
    EXPECT_EQ(values.quality, 5000u);
    EXPECT_EQ(shown_dialog(), nullptr);
  }
}

}  // namespace
}  // namespace vastrel::ws

int main(int argc, char** argv) {
  // Qt reads the platform when QApplication is constructed, so this has to come first. A value
  // already set in the environment wins, which lets the tests run on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  // The dialog's texts follow the locale: English unless a test says otherwise.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  return RUN_ALL_TESTS();
}
