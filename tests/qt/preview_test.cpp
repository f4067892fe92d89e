// The preview window under a real X server with Mesa: pictures are drawn,
// then read back from the window with glReadPixels.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QAbstractButton>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "app/picture_dialogs.h"
#include "app/preview_window.h"
#include "app/program_state.h"
#include "base/paths.h"
#include "formats/bmp.h"
#include "formats/picture_files.h"
#include "qt_test_support.h"
#include "window/qt/glut_pump.h"
#include "window/qt/qt_window_system.h"
#include "window/window_system.h"

#include <GL/freeglut.h>

namespace vastrel {
namespace {

using namespace vastrel::test_support;

// What the window last reported, through the program's own callbacks.
int& reshaped_width = preview_reports().width;
int& reshaped_height = preview_reports().height;
int& displays = preview_reports().displays;

// The preview made as start-up makes it, served by Qt's loop.
void make_preview_once() {
  if (make_reported_preview("vastrel_preview_tests")) serve_glut_from_qt();
}

// A picture whose every sample differs from its neighbours'.
RasterImage pattern(int width, int height, int channels) {
  RasterImage image(width, height, channels);
  for (int i = 0; i < image.length(); ++i) {
    image.buffer()[i] = static_cast<std::uint8_t>((i * 7 + i / (width * channels) * 13) & 0xFF);
  }
  return image;
}

// Asks for the window size and waits, in Qt's loop only, until GLUT has
// reshaped and redisplayed the window at that size.
bool fit_window(int width, int height) {
  glutSetWindow(preview_window.window_id);
  glutReshapeWindow(width, height);
  glutPostRedisplay();
  const int before = displays;
  return wait_until(
      [&] { return reshaped_width == width && reshaped_height == height && displays > before; });
}

// The window's pixels, bottom row first, three bytes a pixel.
std::vector<std::uint8_t> read_window(int width, int height) {
  glutSetWindow(preview_window.window_id);
  glFinish();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_FRONT);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// What the window should show for `image` in a window of that size: the
// picture at the lower left, grey as grey, black elsewhere.
std::vector<std::uint8_t> expected_window(const RasterImage& image, int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3, 0);
  const int channels = image.channels();
  for (int y = 0; y < std::min(height, image.height()); ++y) {
    for (int x = 0; x < std::min(width, image.width()); ++x) {
      const std::uint8_t* sample = image.buffer() + (y * image.width() + x) * channels;
      std::uint8_t* out = pixels.data() + (y * width + x) * 3;
      for (int c = 0; c < 3; ++c) out[c] = channels >= 3 ? sample[c] : sample[0];
    }
  }
  return pixels;
}

// The first pixel that differs, as "x,y", or empty.
std::string first_difference(const std::vector<std::uint8_t>& got,
                             const std::vector<std::uint8_t>& want, int width) {
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      const std::size_t pixel = i / 3;
      return std::to_string(pixel % width) + "," + std::to_string(pixel / width);
    }
  }
  return {};
}

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_preview_once();
    ws::qt::set_modal_shown_hook({});
  }
  void TearDown() override {
    ws::qt::set_modal_shown_hook({});
    source_image = RasterImage();
  }
};

TEST_F(PreviewTest, PicturesAreDrawnPixelForPixelAtTheLowerLeft) {
  struct Case {
    const char* what;
    int width, height, channels;
    int window_width, window_height;
  };
  const Case cases[] = {
      {"320 x 240 colour, window fitted", 320, 240, 3, 320, 240},
      {"641 wide: rows not a multiple of four bytes", 641, 157, 3, 641, 157},
      {"four channels", 123, 77, 4, 123, 77},
      {"grey", 101, 61, 1, 101, 61},
      {"grey with alpha", 99, 45, 2, 99, 45},
      {"window larger than the picture", 100, 80, 3, 320, 240},
      {"window smaller: clipped at top and right", 300, 200, 3, 200, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source_image = pattern(c.width, c.height, c.channels);
    ASSERT_TRUE(fit_window(c.window_width, c.window_height));
    const auto got = read_window(c.window_width, c.window_height);
    EXPECT_EQ(first_difference(got, expected_window(source_image, c.window_width, c.window_height),
                               c.window_width),
              "");
  }
}

// The preview keeps being served while a message box waits: a reshape asked
// for during the box is carried out and drawn from the box's own loop.
TEST_F(PreviewTest, MessageBoxLoopServesThePreview) {
  source_image = pattern(64, 48, 3);
  ASSERT_TRUE(fit_window(320, 240));
  bool drawn_during_box = false;
  std::vector<std::uint8_t> seen;
  ws::qt::set_modal_shown_hook([&](QWidget* shown) {
    auto* box = qobject_cast<QMessageBox*>(shown);
    glutSetWindow(preview_window.window_id);
    glutReshapeWindow(400, 300);
    const int before = displays;
    auto* poll = new QTimer(box);
    QObject::connect(poll, &QTimer::timeout, box, [&, box, before, poll] {
      if (reshaped_width == 400 && displays > before) {
        drawn_during_box = true;
        seen = read_window(400, 300);
      }
      if (drawn_during_box || poll->property("ticks").toInt() > 250) {
        poll->stop();
        box->buttons().first()->click();
      }
      poll->setProperty("ticks", poll->property("ticks").toInt() + 1);
    });
    poll->start(20);
  });
  EXPECT_EQ(ws::message_box(ws::kNoWindow, "待って", "warning", ws::MB_OK), ws::IDOK);
  ASSERT_TRUE(drawn_during_box);
  EXPECT_EQ(first_difference(seen, expected_window(source_image, 400, 300), 400), "");
}

// The load button's action with the real open dialog: the picture chosen is
// read, the window takes its size and shows it.
TEST_F(PreviewTest, LoadActionFitsTheWindowToThePictureChosen) {
  QTemporaryDir folder;
  const RasterImage picture = pattern(211, 97, 3);
  const QString path = folder.filePath("写真.bmp");
  std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(write_bmp(picture, file));
  std::fclose(file);

  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled: the picture stays" : "chosen");
    ws::qt::set_modal_shown_hook([&](QWidget* shown) {
      auto* dialog = qobject_cast<QFileDialog*>(shown);
      ASSERT_NE(dialog, nullptr);
      QTimer::singleShot(20, dialog, [dialog, path, cancel] {
        if (cancel) {
          dialog->reject();
          return;
        }
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
        static_cast<QDialog*>(dialog)->accept();
      });
    });
    const int before = displays;
    load_source_picture();
    ASSERT_EQ(source_image.width(), 211);
    ASSERT_EQ(source_image.height(), 97);
    ASSERT_TRUE(wait_until([&] { return reshaped_width == 211 && displays > before; }));
    EXPECT_EQ(first_difference(read_window(211, 97), expected_window(picture, 211, 97), 211), "");
    EXPECT_EQ(std::string(source_path.c_str()),
              cancel ? std::string() : QFile::encodeName(path).toStdString());
    // Leave a different size behind, so the next round must fit it again.
    ASSERT_TRUE(fit_window(150, 100));
  }
}

}  // namespace
}  // namespace vastrel
