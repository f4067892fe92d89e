// The lensed view under a real X server with Mesa, with the real panel on
// Qt: what the window shows is read back with glReadPixels and compared
// with what vastrel-render writes for the same settings.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/control_panel.h"
#include "app/lensed_view.h"
#include "app/preview_geometry.h"
#include "app/preview_window.h"
#include "app/program_state.h"
#include "formats/picture_files.h"
#include "lens/deflection.h"
#include "qt_test_support.h"
#include "test_pictures.h"
#include "window/qt/glut_pump.h"
#include "window/qt/qt_window_system.h"
#include "window/window_system.h"

#include <GL/freeglut.h>
#include <GL/glx.h>

namespace vastrel {
namespace {

using namespace vastrel::test_support;

int& reshaped_width = preview_reports().width;
int& reshaped_height = preview_reports().height;
int& displays = preview_reports().displays;

// The preview and the panel made as start-up makes them, with the view
// installed, served by Qt's loop.
void start_once() {
  if (!make_reported_preview("vastrel_lensed_view_tests")) return;
  control_panel_window = ws::create_dialog("mainctrl", ws::kNoWindow, control_panel_procedure, 0);
  ws::show_window(control_panel_window, ws::SW_SHOW);
  install_lensed_view(false);
  serve_glut_from_qt();
}

using Pixels = std::vector<std::uint8_t>;

// The window's pixels, bottom row first, three bytes a pixel.
Pixels read_window(int width, int height) {
  glutSetWindow(preview_window.window_id);
  glFinish();
  Pixels pixels(static_cast<std::size_t>(width) * height * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_FRONT);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

Pixels bytes_of(const RasterImage& image) {
  return {image.buffer(), image.buffer() + image.length()};
}

// The first pixel that differs, as "x,y", or empty.
std::string first_difference(const Pixels& got, const Pixels& want, int width) {
  if (got.size() != want.size())
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      const std::size_t pixel = i / 3;
      return std::to_string(pixel % width) + "," + std::to_string(pixel / width);
    }
  }
  return {};
}

// A float as vastrel-render reads it back to the same number.
std::string exact(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

class LensedViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_once();
    ASSERT_TRUE(folder.isValid());
    lens_parameters = LensParameters{};
    preview_choices = PreviewChoices{};
    source_path_ = folder.filePath("source.png").toStdString();
  }
  void TearDown() override {
    preview_choices = PreviewChoices{};
    lens_parameters = LensParameters{};
    source_image = RasterImage();
    lensed_picture.forget_source();
  }

  // Writes `picture` as the source file and loads it back as the program's
  // load does, so that vastrel-render and the view start from the same bytes.
  // Our PNG writer writes colour only: ImageMagick makes a grey file.
  void use_source(const RasterImage& picture) {
    if (picture.channels() == 1) {
      const QString raw = folder.filePath("grey.raw");
      QFile file(raw);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(reinterpret_cast<const char*>(picture.buffer()), picture.length());
      file.close();
      const QString size = QString("%1x%2").arg(picture.width()).arg(picture.height());
      ASSERT_EQ(QProcess::execute("convert", {"-size", size, "-depth", "8", "gray:" + raw,
                                              QString::fromStdString(source_path_)}),
                0);
    } else {
      ASSERT_EQ(write_picture_file(picture, source_path_.c_str()), SaveOutcome::Written);
    }
    ASSERT_EQ(read_picture_file(source_image, source_path_.c_str(), 3), LoadOutcome::Loaded);
    ASSERT_EQ(source_image.channels(), picture.channels());
    lensed_picture.forget_source();
  }

  // What vastrel-render writes for the current settings.
  RasterImage rendered_by_vastrel_render() {
    const QString output = folder.filePath("expected.png");
    QProcess render;
    render.start(VASTREL_RENDER_PROGRAM,
                 {"--quiet", "--alpha", exact(lens_parameters.alpha).c_str(), "--magnification",
                  exact(lens_parameters.magnification).c_str(), "--bh-x",
                  exact(lens_parameters.bh_x).c_str(), "--bh-y",
                  exact(lens_parameters.bh_y).c_str(), "--height",
                  QString::number(lens_parameters.output_height), "--lens",
                  lens_model_row(lens_parameters.model).name, "--distance",
                  exact(lens_parameters.distance).c_str(), QString::fromStdString(source_path_),
                  output});
    render.waitForFinished(60000);
    RasterImage expected;
    EXPECT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    EXPECT_EQ(read_picture_file(expected, output.toUtf8().constData(), 3), LoadOutcome::Loaded);
    return expected;
  }

  // Redisplays the window at `width` × `height` and waits until GLUT has
  // drawn it at that size.
  bool redisplay_at(int width, int height) {
    glutSetWindow(preview_window.window_id);
    glutReshapeWindow(width, height);
    glutPostRedisplay();
    const int before = displays;
    return wait_until(
        [&] { return reshaped_width == width && reshaped_height == height && displays > before; });
  }

  // Waits until the view has drawn after something the user did.
  bool wait_for_a_display_after(int displays_before) {
    return wait_until([&] { return displays > displays_before; });
  }

  // A left click by the X server at `at`, in screen coordinates.
  static void click_at(QPoint at, int button = 1) {
    QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()),
                                  "click", QString::number(button)});
  }

  // Opens the preview's menu with the right button at `at` (screen
  // coordinates) and returns it once it is shown.
  static QMenu* open_menu_at(QPoint at) {
    click_at(at, 3);
    QMenu* menu = nullptr;
    wait_until([&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* shown = qobject_cast<QMenu*>(widget); shown && shown->isVisible()) menu = shown;
      }
      return menu != nullptr;
    });
    return menu;
  }

  // The menu's entries, the separators left out.
  static QList<QAction*> entries_of(QMenu* menu) {
    QList<QAction*> entries;
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) entries.push_back(action);
    }
    return entries;
  }

  static QAction* entry_named(QMenu* menu, const std::string& text) {
    for (QAction* action : entries_of(menu)) {
      if (action->text().toStdString() == text) return action;
    }
    return nullptr;
  }

  QTemporaryDir folder;
  std::string source_path_;
};

TEST_F(LensedViewTest, ShowsByteForByteWhatVastrelRenderWrites) {
  struct Case {
    const char* what;
    int source_width, source_height, source_channels;
    std::int32_t output_height;
    float alpha, magnification, bh_x, bh_y;
  };
  const Case cases[] = {
      {"the defaults", 320, 240, 3, 480, 0.2f, 1.0f, 0.66f, 0.5f},
      {"height 481: 641 wide, rows not a multiple of four bytes", 211, 97, 3, 481, 0.35f, 1.0f,
       0.5f, 0.4f},
      {"magnification 0.5, the centre off the source", 320, 240, 3, 360, 0.2f, 0.5f, 1.2f, 0.9f},
      {"a grey source", 150, 150, 1, 240, 0.6f, 0.8f, 0.66f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_source(pattern_image(c.source_width, c.source_height, c.source_channels));
    lens_parameters.output_height = c.output_height;
    lens_parameters.alpha = c.alpha;
    lens_parameters.magnification = c.magnification;
    lens_parameters.bh_x = c.bh_x;
    lens_parameters.bh_y = c.bh_y;
    preview_choices.lensed = true;
    const int width = output_width_for(c.output_height);
    ASSERT_TRUE(redisplay_at(width, c.output_height));
    const RasterImage expected = rendered_by_vastrel_render();
    ASSERT_EQ(expected.width(), width);
    EXPECT_EQ(first_difference(read_window(width, c.output_height), bytes_of(expected), width), "");
  }
}

TEST_F(LensedViewTest, AfterAScrollBarClickItShowsTheRenderAtTheNewValue) {
  use_source(pattern_image(320, 240, 3));
  preview_choices.lensed = true;
  ASSERT_TRUE(redisplay_at(640, 480));
  const QWidget* bar = ws::qt::widget_of(ws::dialog_item(control_panel_window, 1004));
  ASSERT_NE(bar, nullptr);
  const int renders_before = lensed_picture.renders();
  const int displays_before = displays;
  // The right arrow of the strength's bar, through the X server.
  click_at(bar->mapToGlobal(QPoint(bar->width() - 3, bar->height() / 2)));
  ASSERT_TRUE(wait_until([&] { return lens_parameters.alpha > 0.2f; }));
  ASSERT_TRUE(wait_for_a_display_after(displays_before));
  EXPECT_EQ(ws::dialog_item_text(control_panel_window, 1007), "アルファ0.220");
  EXPECT_EQ(lensed_picture.renders(), renders_before + 1);
  EXPECT_EQ(first_difference(read_window(640, 480), bytes_of(rendered_by_vastrel_render()), 640),
            "");
}

// A burst of thumb positions, as a fast drag delivers them before the loop
// comes round: one render, of the last.
TEST_F(LensedViewTest, ABurstOfChangesRendersOnlyTheLatest) {
  use_source(pattern_image(320, 240, 3));
  preview_choices.lensed = true;
  ASSERT_TRUE(redisplay_at(640, 480));
  const ws::LParam bar = static_cast<ws::LParam>(ws::dialog_item(control_panel_window, 1006));
  const int renders_before = lensed_picture.renders();
  const int displays_before = displays;
  for (int position = 60; position <= 120; ++position) {
    control_panel_procedure(control_panel_window, ws::WM_HSCROLL,
                            ws::make_wparam(ws::SB_THUMBTRACK, position), bar);
  }
  ASSERT_TRUE(wait_for_a_display_after(displays_before));
  wait_until([] { return false; }, 200);  // time for any display still to come
  EXPECT_EQ(lensed_picture.renders(), renders_before + 1);
  EXPECT_EQ(ws::dialog_item_text(control_panel_window, 1008), "BH X 0.896");
  EXPECT_EQ(first_difference(read_window(640, 480), bytes_of(rendered_by_vastrel_render()), 640),
            "");
}

TEST_F(LensedViewTest, TheRingIsDrawnOverTheViewAndNeverIntoThePicture) {
  struct Case {
    float magnification, alpha;
    LensModel model = LensModel::Sis;
  };
  // Schwarzschild's shadow edge is drawn too; the point mass has none.
  const Case cases[] = {{1.0f, 0.2f},
                        {0.5f, 0.4f},
                        {1.0f, 0.3f, LensModel::PointMass},
                        {0.8f, 0.5f, LensModel::Schwarzschild}};
  use_source(pattern_image(320, 240, 3));
  preview_choices.lensed = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.magnification) + " " + lens_model_row(c.model).name);
    lens_parameters.magnification = c.magnification;
    lens_parameters.alpha = c.alpha;
    lens_parameters.model = c.model;
    preview_choices.ring = false;
    ASSERT_TRUE(redisplay_at(640, 480));
    const Pixels picture = bytes_of(lensed_picture.picture());
    preview_choices.ring = true;
    glutPostRedisplay();
    ASSERT_TRUE(wait_for_a_display_after(displays));
    const Pixels shown = read_window(640, 480);
    EXPECT_EQ(bytes_of(lensed_picture.picture()), picture);

    const Circle ring = einstein_ring_in_picture(lens_parameters, lens_parameters.alpha);
    Circle edge{ring.centre_x, ring.centre_y, 0.0};
    const bool has_edge = shadow_edge_in_picture(lens_parameters, lens_parameters.alpha, &edge);
    EXPECT_EQ(has_edge, c.model == LensModel::Schwarzschild);
    int on_ring = 0, on_edge = 0;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        const std::size_t at = (static_cast<std::size_t>(y) * 640 + x) * 3;
        if (std::equal(shown.begin() + at, shown.begin() + at + 3, picture.begin() + at)) continue;
        const double from_centre = std::hypot(x - ring.centre_x, y - ring.centre_y);
        if (std::fabs(from_centre - ring.radius) <= 1.5) {
          ++on_ring;
        } else {
          ASSERT_TRUE(has_edge) << "pixel " << x << "," << y;
          ASSERT_LE(std::fabs(from_centre - edge.radius), 1.5) << "pixel " << x << "," << y;
          ++on_edge;
        }
      }
    }
    // A one-pixel circle: about its length in pixels.
    EXPECT_GT(on_ring, 0.8 * 2 * M_PI * ring.radius);
    EXPECT_LT(on_ring, 2.0 * 2 * M_PI * ring.radius);
    if (has_edge) {
      EXPECT_GT(on_edge, 0.8 * 2 * M_PI * edge.radius);
      EXPECT_LT(on_edge, 2.0 * 2 * M_PI * edge.radius);
    }
  }
}

TEST_F(LensedViewTest, AJobsFrameIsShownInItsOwnColoursUntilTheJobEnds) {
  use_source(pattern_image(320, 240, 3));
  lens_parameters.output_height = 240;
  preview_choices.lensed = true;
  ASSERT_TRUE(redisplay_at(320, 240));
  const Pixels lensed = bytes_of(lensed_picture.picture());

  // Until the job's first frame a redraw shows what the view holds, and the
  // settings changed meanwhile (in one of the job's dialogs) are not rendered.
  start_job_frames();
  const int renders_before = lensed_picture.renders();
  lens_parameters.alpha = 0.5f;
  control_panel_procedure(control_panel_window, ws::WM_HSCROLL,
                          ws::make_wparam(ws::SB_THUMBTRACK, 30),
                          static_cast<ws::LParam>(ws::dialog_item(control_panel_window, 1006)));
  ASSERT_TRUE(redisplay_at(320, 240));
  EXPECT_EQ(lensed_picture.renders(), renders_before);
  EXPECT_EQ(first_difference(read_window(320, 240), lensed, 320), "");

  // An animation frame comes blue-green-red.
  RasterImage frame = pattern_image(320, 240, 3);
  Pixels as_red_green_blue = bytes_of(frame);
  for (std::size_t i = 0; i < as_red_green_blue.size(); i += 3) {
    std::swap(as_red_green_blue[i], as_red_green_blue[i + 2]);
  }
  show_job_frame(frame, true, FrameLens{0.1f, 1.0f, 0.66f, 0.5f});
  EXPECT_EQ(first_difference(read_window(320, 240), as_red_green_blue, 320), "");
  // A redraw while the job runs shows the frame again, not the settings.
  ASSERT_TRUE(redisplay_at(320, 240));
  EXPECT_EQ(first_difference(read_window(320, 240), as_red_green_blue, 320), "");

  // Once the job ends, the view follows the settings again.
  end_job_frames();
  ASSERT_TRUE(wait_for_a_display_after(displays));
  EXPECT_EQ(lensed_picture.renders(), renders_before + 1);
  EXPECT_EQ(first_difference(read_window(320, 240), bytes_of(rendered_by_vastrel_render()), 320),
            "");
}

TEST_F(LensedViewTest, AnOutputTooLargeForTheScreenIsShownScaledDown) {
  use_source(pattern_image(320, 240, 3));
  preview_choices.lensed = true;
  ASSERT_TRUE(redisplay_at(640, 480));
  // The height's bar dragged to its end: 2560 × 1920 on a 1280 × 1024 screen.
  const int displays_before = displays;
  control_panel_procedure(control_panel_window, ws::WM_HSCROLL,
                          ws::make_wparam(ws::SB_THUMBPOSITION, 1920),
                          static_cast<ws::LParam>(ws::dialog_item(control_panel_window, 1005)));
  const DisplayFit fit =
      fit_on_screen(2560, 1920, glutGet(GLUT_SCREEN_WIDTH), glutGet(GLUT_SCREEN_HEIGHT));
  ASSERT_LT(fit.zoom, 1.0);
  ASSERT_TRUE(wait_until([&] {
    return reshaped_width == fit.width && reshaped_height == fit.height &&
           displays > displays_before;
  }));
  const RasterImage& picture = lensed_picture.picture();
  ASSERT_EQ(picture.width(), 2560);
  const Pixels shown = read_window(fit.width, fit.height);
  // Every window pixel shows a pixel of the picture from where it lies, at
  // most a pixel away.
  for (int y = 0; y < fit.height; y += 7) {
    for (int x = 0; x < fit.width; x += 7) {
      const std::uint8_t* got = &shown[(static_cast<std::size_t>(y) * fit.width + x) * 3];
      const int k = static_cast<int>((x + 0.5) / fit.zoom);
      const int i = static_cast<int>((y + 0.5) / fit.zoom);
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy) {
        for (int dx = -1; dx <= 1 && !found; ++dx) {
          const int kk = std::clamp(k + dx, 0, 2559), ii = std::clamp(i + dy, 0, 1919);
          found = std::equal(got, got + 3, picture.buffer() + (ii * 2560 + kk) * 3);
        }
      }
      ASSERT_TRUE(found) << "window pixel " << x << "," << y;
    }
  }
}

TEST_F(LensedViewTest, TheKeyAndTheMenuSwitchTheViewThroughTheServer) {
  const RasterImage source = pattern_image(211, 157, 3);
  use_source(source);
  ASSERT_TRUE(redisplay_at(211, 157));

  // L, typed in the preview: the window takes the output's size.
  int displays_before = displays;
  glutSetWindow(preview_window.window_id);
  const QPoint preview_at(glutGet(GLUT_WINDOW_X), glutGet(GLUT_WINDOW_Y));
  QProcess::execute("xdotool", {"mousemove", QString::number(preview_at.x() + 50),
                                QString::number(preview_at.y() + 50)});
  const QString preview_x_window = QString::number(glXGetCurrentDrawable());
  QProcess::execute("xdotool", {"windowfocus", "--sync", preview_x_window});
  QProcess::execute("xdotool", {"key", "l"});
  ASSERT_TRUE(wait_until([&] {
    return reshaped_width == 640 && reshaped_height == 480 && displays > displays_before;
  }));
  EXPECT_TRUE(lensed_view_shown());
  EXPECT_EQ(first_difference(read_window(640, 480), bytes_of(rendered_by_vastrel_render()), 640),
            "");

  // The right button's menu: its entries, then 元画像 picked with the pointer.
  // The key's focus took Qt's windows out of the foreground; Qt closes its
  // pop-ups when it notices that, a moment later, so the menu comes after.
  ASSERT_TRUE(
      wait_until([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
  QMenu* menu = open_menu_at(preview_at + QPoint(100, 100));
  ASSERT_NE(menu, nullptr);
  const QList<QAction*> actions = entries_of(menu);
  // The views and the ring, the three lens models, コマンドをコピー.
  ASSERT_EQ(actions.size(), 7);
  EXPECT_EQ(actions[0]->text().toStdString(), "元画像");
  EXPECT_EQ(actions[1]->text().toStdString(), "レンズ効果");
  EXPECT_EQ(actions[2]->text().toStdString(), "アインシュタインリング");
  EXPECT_TRUE(actions[2]->isCheckable());
  EXPECT_FALSE(actions[2]->isChecked());
  // The view shown is ticked.
  EXPECT_FALSE(actions[0]->isChecked());
  EXPECT_TRUE(actions[1]->isChecked());
  displays_before = displays;
  click_at(menu->mapToGlobal(menu->actionGeometry(actions[0]).center()));
  ASSERT_TRUE(wait_until([&] {
    return reshaped_width == 211 && reshaped_height == 157 && displays > displays_before;
  }));
  EXPECT_FALSE(lensed_view_shown());
  EXPECT_EQ(first_difference(read_window(211, 157), bytes_of(source), 211), "");
}

// A model and a distance picked in the menu with the pointer: the view shows
// what vastrel-render writes with --lens and --distance.
TEST_F(LensedViewTest, TheMenusLensModelAndDistanceChangeTheView) {
  use_source(pattern_image(320, 240, 3));
  lens_parameters.output_height = 240;
  lens_parameters.alpha = 0.3f;
  preview_choices.lensed = true;
  ASSERT_TRUE(redisplay_at(320, 240));
  glutSetWindow(preview_window.window_id);
  const QPoint preview_at(glutGet(GLUT_WINDOW_X), glutGet(GLUT_WINDOW_Y));
  const Pixels isothermal = read_window(320, 240);

  struct Pick {
    const char* entry;
    LensModel model;
    float distance;
  };
  const Pick picks[] = {
      {"schwarzschild — a black hole, exact: its shadow and photon rings", LensModel::Schwarzschild,
       kDefaultDistance},
      {"距離 6 r_s", LensModel::Schwarzschild, 6.0f},
      {"point-mass — a point mass, weak field: two images of every point", LensModel::PointMass,
       6.0f},
  };
  for (const Pick& pick : picks) {
    SCOPED_TRACE(pick.entry);
    QMenu* menu = open_menu_at(preview_at + QPoint(40, 40));
    ASSERT_NE(menu, nullptr);
    QAction* entry = entry_named(menu, pick.entry);
    ASSERT_NE(entry, nullptr);
    const int displays_before = displays;
    click_at(menu->mapToGlobal(menu->actionGeometry(entry).center()));
    ASSERT_TRUE(wait_until([&] { return lens_parameters.model == pick.model; }));
    ASSERT_TRUE(wait_for_a_display_after(displays_before));
    EXPECT_EQ(lens_parameters.distance, pick.distance);
    const Pixels shown = read_window(320, 240);
    EXPECT_NE(shown, isothermal);
    EXPECT_EQ(first_difference(shown, bytes_of(rendered_by_vastrel_render()), 320), "");
  }
}

}  // namespace
}  // namespace vastrel
