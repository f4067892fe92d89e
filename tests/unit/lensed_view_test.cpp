// The lensed view's logic without a display: the picture it shows, what makes
// it render again, where a click puts the lens, where the ring lies, how the
// view is fitted to the screen, how it is switched, and which job frames it
// shows.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/control_panel.h"
#include "app/job_frame_pacer.h"
#include "app/lensed_picture.h"
#include "app/preview_choices.h"
#include "app/preview_geometry.h"
#include "app/program_state.h"
#include "app/render_job.h"
#include "formats/picture_files.h"
#include "lens/deflection.h"
#include "window/focusing_click.h"
#include "window/headless/headless_window_system.h"

#include "schwarzschild_golden.h"
#include "test_files.h"
#include "test_pictures.h"
#include "test_stdout.h"

namespace vastrel {
namespace {

namespace hl = ws::headless;
using test_support::pattern_image;
using test_support::ScratchFolder;

std::vector<std::uint8_t> bytes_of(const RasterImage& image) {
  return {image.buffer(), image.buffer() + image.length()};
}

// ---- The picture ------------------------------------------------------------

// Runs the render job for a still and returns the picture it saved (BMP:
// every byte kept), from `source_image` and `lens_parameters`.
RasterImage still_saved_by_the_job(const std::string& folder) {
  const std::string chosen = folder + "/still.bmp";
  std::filesystem::remove(chosen);
  source_path.assign((folder + "/sun.bmp").c_str());
  hl::script_file_dialog(chosen);
  render_mode = RenderMode::Still;
  // The job prints its state, the BMP reader the file's header.
  test_support::StdoutCapture quiet;
  run_render_job();
  RasterImage saved;
  const LoadOutcome outcome = read_picture_file(saved, chosen.c_str(), 3);
  quiet.text();
  return outcome == LoadOutcome::Loaded ? std::move(saved) : RasterImage();
}

class LensedPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hl::reset();
    lens_parameters = LensParameters{};
    progress_window = ProgressWindow{};
  }
  void TearDown() override { source_image = RasterImage(); }
};

// One picture through the whole table, in order, as the view keeps one: a
// case with black where the one before had colour shows that every render
// starts from a cleared buffer.
TEST_F(LensedPictureTest, IsTheStillTheJobSavesOverATableOfSettings) {
  struct Case {
    const char* what;
    int source_width, source_height, source_channels;  // 0 × 0: no picture loaded
    std::int32_t output_height;
    float alpha, magnification, bh_x, bh_y;
    LensModel model = LensModel::Sis;
    float distance = kDefaultDistance;
  };
  const Case cases[] = {
      {"the defaults on a 4 : 3 colour source", 320, 240, 3, 480, 0.2f, 1.0f, 0.66f, 0.5f},
      {"point mass", 320, 240, 3, 240, 0.3f, 1.0f, 0.66f, 0.5f, LensModel::PointMass},
      {"schwarzschild at 6", 320, 240, 3, 240, 0.3f, 0.8f, 0.5f, 0.4f, LensModel::Schwarzschild,
       6.0f},
      {"schwarzschild at 1000", 160, 120, 1, 241, 0.4f, 1.0f, 0.66f, 0.5f, LensModel::Schwarzschild,
       1000.0f},
      {"and sis again after them", 320, 240, 3, 240, 0.3f, 1.0f, 0.66f, 0.5f},
      {"a narrow source: black band on the right", 120, 160, 3, 480, 0.2f, 1.0f, 0.66f, 0.5f},
      {"height 481: an odd width, 641", 200, 150, 3, 481, 0.3f, 1.0f, 0.4f, 0.6f},
      {"height 241: width 321", 97, 61, 3, 241, 0.2f, 1.0f, 0.66f, 0.5f},
      {"grey", 160, 120, 1, 240, 0.2f, 1.0f, 0.66f, 0.5f},
      {"grey with alpha", 160, 120, 2, 240, 0.5f, 0.8f, 0.5f, 0.3f},
      {"four channels", 160, 120, 4, 360, 0.2f, 1.0f, 0.66f, 0.5f},
      {"magnification 0.5: the source drawn smaller", 320, 240, 3, 480, 0.2f, 0.5f, 0.66f, 0.5f},
      {"magnification 0.02, the bar's end", 320, 240, 3, 240, 0.02f, 0.02f, 0.66f, 0.5f},
      {"centre at the bars' far ends", 320, 240, 3, 480, 1.0f, 1.0f, 1.33f, 0.0f},
      {"centre outside the source", 320, 240, 3, 480, 0.2f, 0.5f, 2.5f, -0.7f},
      {"no picture loaded: black", 0, 0, 3, 480, 0.2f, 1.0f, 0.66f, 0.5f},
      {"and a picture again", 320, 240, 3, 480, 0.2f, 1.0f, 0.66f, 0.5f},
  };
  ScratchFolder folder;
  LensedPicture lensed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source_image = c.source_width > 0
                       ? pattern_image(c.source_width, c.source_height, c.source_channels)
                       : RasterImage();
    lens_parameters.output_height = c.output_height;
    lens_parameters.alpha = c.alpha;
    lens_parameters.magnification = c.magnification;
    lens_parameters.bh_x = c.bh_x;
    lens_parameters.bh_y = c.bh_y;
    lens_parameters.model = c.model;
    lens_parameters.distance = c.distance;
    lensed.forget_source();  // the picture was loaded anew
    ASSERT_TRUE(lensed.refresh(source_image, lens_parameters));
    const RasterImage saved = still_saved_by_the_job(folder.path().string());
    ASSERT_EQ(saved.width(), output_width_for(c.output_height));
    ASSERT_EQ(saved.height(), c.output_height);
    EXPECT_EQ(lensed.picture().width(), saved.width());
    EXPECT_EQ(lensed.picture().height(), saved.height());
    EXPECT_EQ(lensed.picture().channels(), 3);
    EXPECT_TRUE(bytes_of(lensed.picture()) == bytes_of(saved));
  }
}

TEST_F(LensedPictureTest, RendersAgainOnlyWhenWhatItShowsChanges) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool renders_again;
  };
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"strength", [] { lens_parameters.alpha = 0.22f; }, true},
      {"magnification", [] { lens_parameters.magnification = 0.9f; }, true},
      {"lens centre x", [] { lens_parameters.bh_x = 0.67f; }, true},
      {"lens centre y", [] { lens_parameters.bh_y = 0.51f; }, true},
      {"output height", [] { lens_parameters.output_height = 600; }, true},
      {"lens model", [] { lens_parameters.model = LensModel::Schwarzschild; }, true},
      {"distance", [] { lens_parameters.distance = 100.0f; }, true},
      {"the model back to sis", [] { lens_parameters.model = LensModel::Sis; }, true},
      {"a picture loaded", [] { source_image = pattern_image(90, 70, 3); }, true},
      {"duration", [] { lens_parameters.duration_seconds = 5.0f; }, false},
      {"frame rate", [] { avi_writer.frames_per_second = 15; }, false},
      {"a value set to what it was", [] { lens_parameters.alpha = 0.22f; }, false},
  };
  source_image = pattern_image(80, 60, 3);
  LensedPicture lensed;
  ASSERT_TRUE(lensed.refresh(source_image, lens_parameters));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(lensed.is_current(source_image, lens_parameters), !c.renders_again);
    const int before = lensed.renders();
    ASSERT_TRUE(lensed.refresh(source_image, lens_parameters));
    EXPECT_EQ(lensed.renders() - before, c.renders_again ? 1 : 0);
    EXPECT_TRUE(lensed.is_current(source_image, lens_parameters));
  }
  avi_writer.frames_per_second = 30;

  // A load may leave the new picture where the old one was, same shape and
  // all: forgetting the source makes the next refresh render whatever.
  lensed.forget_source();
  EXPECT_FALSE(lensed.is_current(source_image, lens_parameters));
  const int before = lensed.renders();
  ASSERT_TRUE(lensed.refresh(source_image, lens_parameters));
  EXPECT_EQ(lensed.renders(), before + 1);
}

// ---- Pointing -----------------------------------------------------------------

int parameter_changes = 0;
void count_parameter_change() { ++parameter_changes; }

class LensPointingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hl::reset();
    lens_parameters = LensParameters{};
    panel = ws::create_dialog("MAINCTRL", ws::kNoWindow, control_panel_procedure, 0);
    ASSERT_NE(panel, ws::kNoWindow);
    parameter_changes = 0;
    set_parameter_change_action(count_parameter_change);
  }
  void TearDown() override { set_parameter_change_action(nullptr); }

  int thumb(int bar_id) const { return ws::scroll_pos(ws::dialog_item(panel, bar_id)); }
  std::string label(int id) const { return ws::dialog_item_text(panel, id); }

  void click(int x, int y, int window_height, double zoom, int scroll_code) {
    const PlanePoint point =
        plane_point_under_pointer(x, y, window_height, zoom, lens_parameters.output_height,
                                  lens_parameters.magnification);
    place_lens_centre(panel, point.x, point.y, scroll_code);
  }

  struct Dragged {
    float bh_x, bh_y;
    int bh_x_thumb, bh_y_thumb;
  };
  // What a user gets by dropping the thumbs of a panel at these positions;
  // lens_parameters is left as it was.
  static Dragged drag_thumbs_of_a_fresh_panel(int bh_x_position, int bh_y_position) {
    const LensParameters kept = lens_parameters;
    const ws::Window other =
        ws::create_dialog("MAINCTRL", ws::kNoWindow, control_panel_procedure, 0);
    hl::scroll(other, 1006, ws::SB_THUMBTRACK, bh_x_position);
    hl::scroll(other, 1009, ws::SB_THUMBTRACK, bh_y_position);
    const Dragged dragged{lens_parameters.bh_x, lens_parameters.bh_y,
                          ws::scroll_pos(ws::dialog_item(other, 1006)),
                          ws::scroll_pos(ws::dialog_item(other, 1009))};
    lens_parameters = kept;
    return dragged;
  }

  ws::Window panel = ws::kNoWindow;
};

TEST_F(LensPointingTest, AClickGivesWhatDraggingTheThumbsThereWould) {
  struct Case {
    const char* what;
    std::int32_t output_height;
    float magnification;
    int x, y, window_height;
    double zoom;
    int bh_x_dropped, bh_y_dropped;  // the positions the thumbs are dragged to
    const char* bh_x_label;
    const char* bh_y_label;
  };
  const Case cases[] = {
      // Column 320 is u = 0.6667, position 89.3; row 239 is v = 0.4979, 50.3.
      {"middle of a 640 x 480 view", 480, 1.0f, 320, 240, 480, 1.0, 89, 50, "BH X 0.664",
       "BH Y 0.495"},
      // Row 479, the top row, is v = 0.9979: position 100.8.
      {"top left corner", 480, 1.0f, 0, 0, 480, 1.0, 0, 101, "BH X 0.000", "BH Y 1.000"},
      {"a window taller than the picture: rows count from the bottom", 480, 1.0f, 320, 340, 580,
       1.0, 89, 50, "BH X 0.664", "BH Y 0.495"},
      // u = (0.6667 − 0.633) / 0.5 + 0.633 = 0.7003: position 93.8.
      {"magnification 0.5 spreads the plane", 480, 0.5f, 320, 240, 480, 1.0, 94, 50, "BH X 0.701",
       "BH Y 0.495"},
      // Right edge at magnification 0.5: u = 2.03, far past the bar's 178.
      {"beyond the bar's right end", 480, 0.5f, 639, 479, 480, 1.0, 178, 0, "BH X 1.328",
       "BH Y 0.000"},
      // 2560 x 1920 shown at half size: window pixel (640, 480) is output
      // pixel (1280.5, 958.5), u = 0.6669, v = 0.4992.
      {"a view scaled to half", 1920, 1.0f, 640, 480, 960, 0.5, 89, 50, "BH X 0.664", "BH Y 0.495"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lens_parameters.output_height = c.output_height;
    lens_parameters.magnification = c.magnification;
    hl::clear_calls();
    parameter_changes = 0;
    click(c.x, c.y, c.window_height, c.zoom, ws::SB_THUMBTRACK);
    EXPECT_EQ(label(1008), c.bh_x_label);
    EXPECT_EQ(label(1010), c.bh_y_label);
    // Dragged, not let go: the bars are repainted, and the view is told
    // after each.
    EXPECT_EQ(hl::calls_of("redraw_window|MAINCTRL:1006").size(), 1u);
    EXPECT_EQ(hl::calls_of("redraw_window|MAINCTRL:1009").size(), 1u);
    EXPECT_EQ(parameter_changes, 2);
    const Dragged pointed{lens_parameters.bh_x, lens_parameters.bh_y, thumb(1006), thumb(1009)};
    const Dragged by_hand = drag_thumbs_of_a_fresh_panel(c.bh_x_dropped, c.bh_y_dropped);
    EXPECT_EQ(pointed.bh_x, by_hand.bh_x);
    EXPECT_EQ(pointed.bh_y, by_hand.bh_y);
    EXPECT_EQ(pointed.bh_x_thumb, by_hand.bh_x_thumb);
    EXPECT_EQ(pointed.bh_y_thumb, by_hand.bh_y_thumb);
  }
}

TEST_F(LensPointingTest, LettingGoDropsTheThumbsWithoutARepaint) {
  click(100, 100, 480, 1.0, ws::SB_THUMBPOSITION);
  EXPECT_TRUE(hl::calls_of("redraw_window").empty());
  // Column 100 is u = 0.2083: position 27.9; row 379 is v = 0.7896: 79.7.
  EXPECT_EQ(label(1008), "BH X 0.209");
  EXPECT_EQ(label(1010), "BH Y 0.792");
}

// The point of pointing: the lens centre ends up under the pointer, within
// half a thumb step of the plane, whatever the zoom of the view.
TEST_F(LensPointingTest, TheLensCentreEndsUpUnderThePointer) {
  struct Case {
    std::int32_t output_height;
    float magnification;
    double zoom;
  };
  const Case cases[] = {{480, 1.0f, 1.0}, {480, 0.5f, 1.0}, {1920, 0.7f, 0.4833}, {481, 1.0f, 1.0}};
  // Places across the window, as fractions of its size from the top left,
  // each within the bars' ranges at these magnifications.
  const std::pair<double, double> places[] = {{0.5, 0.5}, {0.7, 0.3}, {0.4, 0.65}, {0.13, 0.9}};
  for (const Case& c : cases) {
    lens_parameters.output_height = c.output_height;
    lens_parameters.magnification = c.magnification;
    const int window_width = static_cast<int>(output_width_for(c.output_height) * c.zoom);
    const int window_height = static_cast<int>(c.output_height * c.zoom);
    for (const auto& [across, down] : places) {
      if (c.magnification < 1.0f && across < 0.3) continue;  // left of the bar's range
      const int x = static_cast<int>(across * window_width);
      const int y = static_cast<int>(down * window_height);
      SCOPED_TRACE(std::to_string(c.output_height) + " at magnification " +
                   std::to_string(c.magnification) + ", " + std::to_string(x) + "," +
                   std::to_string(y));
      click(x, y, window_height, c.zoom, ws::SB_THUMBPOSITION);
      const Circle ring = einstein_ring_in_picture(lens_parameters, lens_parameters.alpha);
      // Window pixel centre of the lens centre, pointer pixels from the top.
      const double shown_x = (ring.centre_x + 0.5) * c.zoom - 0.5;
      const double shown_y = window_height - 0.5 - (ring.centre_y + 0.5) * c.zoom;
      // Half a step of the bars (1/134 and 1/101 of the plane), in window
      // pixels, and a little for the rounding of the values.
      const double step_x = c.output_height * c.magnification * c.zoom / 134.0;
      const double step_y = c.output_height * c.magnification * c.zoom / 101.0;
      EXPECT_LE(std::fabs(shown_x - x), step_x / 2 + 0.01);
      EXPECT_LE(std::fabs(shown_y - y), step_y / 2 + 0.01);
    }
  }
}

// ---- The ring -----------------------------------------------------------------

TEST(EinsteinRing, RadiusAndCentreFollowTheMagnification) {
  struct Case {
    std::int32_t output_height;
    float alpha, magnification, bh_x, bh_y;
    double centre_x, centre_y, radius;  // output pixels
  };
  const Case cases[] = {
      // 0.66 × 480 and 0.5 × 480; the radius 0.2 × 480.
      {480, 0.2f, 1.0f, 0.66f, 0.5f, 316.8, 240.0, 96.0},
      // ((0.66 − 0.633) × 0.5 + 0.633) × 480 = 310.32: drawn toward the zoom
      // centre, the ring half as large.
      {480, 0.2f, 0.5f, 0.66f, 0.5f, 310.32, 240.0, 48.0},
      // ((0.1 − 0.633) × 0.25 + 0.633) × 480 = 239.88, ((0.9 − 0.5) × 0.25 +
      // 0.5) × 480 = 288.
      {480, 1.0f, 0.25f, 0.1f, 0.9f, 239.88, 288.0, 120.0},
      {1920, 0.5f, 1.0f, 1.33f, 0.0f, 2553.6, 0.0, 960.0},
  };
  for (const Case& c : cases) {
    LensParameters lens;
    lens.output_height = c.output_height;
    lens.alpha = c.alpha;
    lens.magnification = c.magnification;
    lens.bh_x = c.bh_x;
    lens.bh_y = c.bh_y;
    const Circle ring = einstein_ring_in_picture(lens, lens.alpha);
    EXPECT_NEAR(ring.centre_x, c.centre_x, 2e-3) << c.output_height << " " << c.magnification;
    EXPECT_NEAR(ring.centre_y, c.centre_y, 2e-3) << c.output_height << " " << c.magnification;
    EXPECT_NEAR(ring.radius, c.radius, 2e-3) << c.output_height << " " << c.magnification;
  }
}

// An output point on the Einstein ring is moved by exactly its distance from
// the lens centre, so it shows the source point at the centre itself: the
// pixels under the circle map to the lens centre within their own size.
TEST(EinsteinRing, ThePixelsUnderTheRingShowTheLensCentre) {
  const float magnifications[] = {1.0f, 0.6f, 0.2f};
  const std::int32_t source_height = 480;
  for (const float magnification : magnifications) {
    LensParameters lens;
    lens.magnification = magnification;
    lens.alpha = 0.3f;
    lens.bh_x = 0.7f;
    lens.bh_y = 0.45f;
    const Circle ring = einstein_ring_in_picture(lens, lens.alpha);
    for (int n = 0; n < 16; ++n) {
      const double angle = 2 * M_PI * n / 16;
      const int column =
          static_cast<int>(std::lround(ring.centre_x + ring.radius * std::cos(angle)));
      const int row = static_cast<int>(std::lround(ring.centre_y + ring.radius * std::sin(angle)));
      const SourcePoint point =
          map_output_pixel(column, row, lens.output_height, source_height,
                           FrameLens{lens.alpha, lens.magnification, lens.bh_x, lens.bh_y});
      // A pixel is off the circle by at most half a diagonal; in the plane
      // that is that much over magnification, in source pixels × 480.
      const double allowed = 0.71 / magnification * source_height / lens.output_height;
      EXPECT_LE(std::hypot(point.x - lens.bh_x * source_height,
                           point.y - lens.bh_y * source_height),
                allowed)
          << magnification << " at angle " << n;
    }
  }
}

// The shadow's edge lies where the high-precision reference puts it, in
// Einstein radii, about the ring's centre and scaled as the ring is; only
// schwarzschild has one.
TEST(ShadowEdge, LiesWhereTheReferencePutsItAndOnlyForSchwarzschild) {
  struct Case {
    float distance, alpha, magnification;
    std::int32_t output_height;
  };
  const Case cases[] = {{20.0f, 0.2f, 1.0f, 480},
                        {100.0f, 0.5f, 0.5f, 1920},
                        {20.0f, 1.0f, 0.25f, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.distance) + " " + std::to_string(c.magnification));
    LensParameters lens;
    lens.model = LensModel::Schwarzschild;
    lens.distance = c.distance;
    lens.alpha = c.alpha;
    lens.magnification = c.magnification;
    lens.output_height = c.output_height;
    lens.bh_x = 0.4f;
    double shadow_in_einstein_radii = 0.0;
    for (const golden::Radii& radii : golden::kRadii) {
      if (radii.distance == c.distance) shadow_in_einstein_radii = radii.shadow;
    }
    ASSERT_GT(shadow_in_einstein_radii, 0.0);
    Circle edge{};
    ASSERT_TRUE(shadow_edge_in_picture(lens, lens.alpha, &edge));
    const Circle ring = einstein_ring_in_picture(lens, lens.alpha);
    EXPECT_EQ(edge.centre_x, ring.centre_x);
    EXPECT_EQ(edge.centre_y, ring.centre_y);
    // α × m × H, in output pixels, times the reference's ratio.
    const double expected =
        shadow_in_einstein_radii * static_cast<double>(c.alpha) * c.magnification * c.output_height;
    EXPECT_NEAR(edge.radius, expected, 1e-4 * expected);
    // A frame of the animation, at a smaller strength: a smaller edge alike.
    Circle smaller{};
    ASSERT_TRUE(shadow_edge_in_picture(lens, lens.alpha / 2, &smaller));
    EXPECT_NEAR(smaller.radius, expected / 2, 1e-4 * expected);
  }
  for (const LensModel model : {LensModel::Sis, LensModel::PointMass}) {
    LensParameters lens;
    lens.model = model;
    Circle edge{1.0, 2.0, 3.0};
    EXPECT_FALSE(shadow_edge_in_picture(lens, lens.alpha, &edge));
    EXPECT_EQ(edge.radius, 3.0);
  }
}

// Pixels just inside the drawn edge are dark, as the renderer makes them,
// and those under the Einstein ring outside it are not.
TEST(ShadowEdge, ThePixelsInsideItAreTheShadow) {
  LensParameters lens;
  lens.model = LensModel::Schwarzschild;
  lens.output_height = 1920;
  lens.alpha = 0.5f;
  for (const float distance : {6.0f, 20.0f, 1000.0f}) {
    SCOPED_TRACE(distance);
    lens.distance = distance;
    Circle edge{};
    ASSERT_TRUE(shadow_edge_in_picture(lens, lens.alpha, &edge));
    const FrameLens frame = still_lens(lens);
    const double ring_radius = einstein_ring_in_picture(lens, lens.alpha).radius;
    ASSERT_LT(edge.radius, ring_radius - 2.0);
    for (int n = 0; n < 32; ++n) {
      const double angle = 2 * M_PI * n / 32;
      const auto pixel_at = [&](double radius) {
        const int column = static_cast<int>(std::lround(edge.centre_x + radius * std::cos(angle)));
        const int row = static_cast<int>(std::lround(edge.centre_y + radius * std::sin(angle)));
        return map_output_pixel(column, row, lens.output_height, 480, frame);
      };
      // A pixel's centre is off the circle by at most half a diagonal.
      EXPECT_TRUE(pixel_at(edge.radius - 1.0).dark) << "angle " << n;
      EXPECT_FALSE(pixel_at(ring_radius).dark) << "angle " << n;
    }
  }
}

// ---- Fitting the view ----------------------------------------------------------

TEST(DisplayFitTest, OneToOneWhenItFitsElseScaledDownAlike) {
  struct Case {
    int width, height, screen_width, screen_height;
    int window_width, window_height;
    double zoom;
  };
  const Case cases[] = {
      {640, 480, 1280, 1024, 640, 480, 1.0},
      {1248, 928, 1280, 1024, 1248, 928, 1.0},  // just fits, with room for the frame
      {1280, 960, 1280, 1024, 1237, 928, 928.0 / 960},
      {2560, 1920, 1920, 1080, 1312, 984, 984.0 / 1920},
      {2560, 1920, 1280, 1024, 1237, 928, 928.0 / 1920},
      {640, 480, 0, 0, 640, 480, 1.0},  // screen size unknown
  };
  for (const Case& c : cases) {
    const DisplayFit fit = fit_on_screen(c.width, c.height, c.screen_width, c.screen_height);
    EXPECT_EQ(fit.width, c.window_width) << c.width << " on " << c.screen_width;
    EXPECT_EQ(fit.height, c.window_height) << c.width << " on " << c.screen_width;
    EXPECT_DOUBLE_EQ(fit.zoom, c.zoom) << c.width << " on " << c.screen_width;
  }
}

// ---- Switching the view ----------------------------------------------------------

TEST(PreviewChoicesTest, KeysAndMenuEntriesSwitchTheViewAndTheRing) {
  struct Step {
    const char* what;
    std::function<bool(PreviewChoices&)> act;
    bool changed, lensed, ring;
  };
  const Step steps[] = {
      {"L", [](PreviewChoices& c) { return apply_preview_key(c, 'L'); }, true, true, false},
      {"l", [](PreviewChoices& c) { return apply_preview_key(c, 'l'); }, true, false, false},
      {"R", [](PreviewChoices& c) { return apply_preview_key(c, 'R'); }, true, false, true},
      {"r", [](PreviewChoices& c) { return apply_preview_key(c, 'r'); }, true, false, false},
      {"another key", [](PreviewChoices& c) { return apply_preview_key(c, 'x'); }, false, false,
       false},
      {"レンズ効果",
       [](PreviewChoices& c) { return apply_preview_menu_entry(c, kLensedViewEntry); }, true, true,
       false},
      {"レンズ効果 again",
       [](PreviewChoices& c) { return apply_preview_menu_entry(c, kLensedViewEntry); }, false, true,
       false},
      {"アインシュタインリング",
       [](PreviewChoices& c) { return apply_preview_menu_entry(c, kRingEntry); }, true, true, true},
      {"元画像", [](PreviewChoices& c) { return apply_preview_menu_entry(c, kSourceViewEntry); },
       true, false, true},
      {"no such entry", [](PreviewChoices& c) { return apply_preview_menu_entry(c, 99); }, false,
       false, true},
  };
  PreviewChoices choices;
  EXPECT_FALSE(choices.lensed);  // the source view, as the preview always was
  EXPECT_FALSE(choices.ring);
  for (const Step& step : steps) {
    EXPECT_EQ(step.act(choices), step.changed) << step.what;
    EXPECT_EQ(choices.lensed, step.lensed) << step.what;
    EXPECT_EQ(choices.ring, step.ring) << step.what;
  }
}

TEST(PreviewChoicesTest, TheMenuTicksTheViewShownAndTheRingWhenItIsDrawn) {
  for (const bool lensed : {false, true}) {
    for (const bool ring : {false, true}) {
      PreviewChoices choices;
      choices.lensed = lensed;
      choices.ring = ring;
      std::vector<ws::MenuEntry> entries = preview_menu_entries(choices, LensParameters{});
      ASSERT_GE(entries.size(), 3u);
      entries.resize(3);  // the lens's entries follow
      EXPECT_EQ(entries[0].text, "元画像");
      EXPECT_EQ(entries[1].text, "レンズ効果");
      EXPECT_EQ(entries[2].text, "アインシュタインリング");
      for (const ws::MenuEntry& entry : entries) EXPECT_TRUE(entry.checkable) << entry.text;
      EXPECT_EQ(entries[0].checked, !lensed);
      EXPECT_EQ(entries[1].checked, lensed);
      EXPECT_EQ(entries[2].checked, ring);
      // Each entry picked from the menu does what its name says.
      for (const ws::MenuEntry& entry : entries) {
        PreviewChoices picked = choices;
        apply_preview_menu_entry(picked, entry.id);
        const bool view_entry = entry.id != kRingEntry;
        EXPECT_EQ(picked.lensed, view_entry ? entry.text == "レンズ効果" : lensed) << entry.text;
        EXPECT_EQ(picked.ring, view_entry ? ring : !ring) << entry.text;
      }
    }
  }
}

TEST(PreviewChoicesTest, TheTitleNamesTheViewItsKeyAScaleBelowOneAndALensModelChosen) {
  struct Case {
    bool lensed;
    double zoom;
    LensModel model;
    float distance;
    const char* title;
  };
  for (const Case& c : {
           Case{false, 1.0, LensModel::Sis, 20.0f, "元画像 — L でレンズ効果"},
           Case{true, 1.0, LensModel::Sis, 20.0f, "レンズ効果 — L で元画像"},
           Case{false, 0.3093333, LensModel::Sis, 20.0f, "元画像（30% で表示） — L でレンズ効果"},
           Case{true, 0.999, LensModel::Sis, 20.0f, "レンズ効果（99% で表示） — L で元画像"},
           Case{true, 1.0, LensModel::PointMass, 20.0f, "レンズ効果（point-mass） — L で元画像"},
           Case{true, 0.5, LensModel::Schwarzschild, 6.0f,
                "レンズ効果（schwarzschild・距離6）（50% で表示） — L で元画像"},
           // The source view shows no lens.
           Case{false, 1.0, LensModel::Schwarzschild, 1000.0f, "元画像 — L でレンズ効果"},
       }) {
    EXPECT_EQ(preview_title(c.lensed, c.zoom, c.model, c.distance), c.title) << c.zoom;
  }
}

TEST(PreviewChoicesTest, TheLensedOptionIsTakenOutAndTheRestKept) {
  struct Case {
    std::vector<std::string> arguments;
    bool lensed;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{"vastrel"}, false, {"vastrel"}},
      {{"vastrel", "--lensed"}, true, {"vastrel"}},
      {{"vastrel", "-display", ":1", "--lensed", "-sync"},
       true,
       {"vastrel", "-display", ":1", "-sync"}},
      {{"vastrel", "--lensed=yes", "-lensed"}, false, {"vastrel", "--lensed=yes", "-lensed"}},
      {{"vastrel", "--lensed", "--lensed"}, true, {"vastrel"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage = c.arguments;
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    EXPECT_EQ(take_lensed_option(argc, argv.data()), c.lensed) << c.arguments.size();
    ASSERT_EQ(argc, static_cast<int>(c.left.size()));
    for (int i = 0; i < argc; ++i) EXPECT_EQ(argv[i], c.left[i]);
    EXPECT_EQ(argv[argc], nullptr);
  }
}

TEST(PreviewChoicesTest, HeadlessMenuRunsTheChoiceOfTheEntryPicked) {
  hl::reset();
  static int chosen_id = 0;
  chosen_id = 0;
  ws::show_popup_menu(preview_menu_entries(PreviewChoices{}, LensParameters{}), 40, 50,
                      [](int id) { chosen_id = id; });
  EXPECT_EQ(hl::calls_of("show_popup_menu"),
            std::vector<std::string>{
                "show_popup_menu|40|50|1:元画像[x]|2:レンズ効果[ ]|3:アインシュタインリング[ ]"
                "|-|10:sis — isothermal sphere, a galaxy: every point moves alpha inward[x]"
                "|11:point-mass — a point mass, weak field: two images of every point[ ]"
                "|12:schwarzschild — a black hole, exact: its shadow and photon rings[ ]"
                "|-|30:コマンドをコピー"});
  ASSERT_EQ(hl::popup_menu().size(), 7u);
  EXPECT_TRUE(hl::choose_popup_entry(kLensedViewEntry));
  EXPECT_EQ(chosen_id, kLensedViewEntry);
  EXPECT_TRUE(hl::popup_menu().empty());
  EXPECT_FALSE(hl::choose_popup_entry(kRingEntry));  // closed: nothing to pick
}

// The lens's part of the menu: the models in the table's order, sis ticked
// at the start, the distances only for a model that uses one, and each
// entry picked setting what it names.
TEST(PreviewChoicesTest, TheMenuChoosesTheLensModelAndTheDistance) {
  struct Step {
    const char* what;
    int id;
    bool changed;
    LensModel model;
    float distance;
    std::vector<int> shown;  // the lens entries' ids after the step, ticked ones negative
  };
  const Step steps[] = {
      {"nothing yet", 0, false, LensModel::Sis, 20.0f, {-10, 11, 12}},
      {"sis again", 10, false, LensModel::Sis, 20.0f, {-10, 11, 12}},
      {"point-mass: no distances", 11, true, LensModel::PointMass, 20.0f, {10, -11, 12}},
      {"schwarzschild: 20 ticked",
       12,
       true,
       LensModel::Schwarzschild,
       20.0f,
       {10, 11, -12, 20, -21, 22, 23}},
      {"distance 6", 20, true, LensModel::Schwarzschild, 6.0f, {10, 11, -12, -20, 21, 22, 23}},
      {"distance 6 again",
       20,
       false,
       LensModel::Schwarzschild,
       6.0f,
       {10, 11, -12, -20, 21, 22, 23}},
      {"distance 1000",
       23,
       true,
       LensModel::Schwarzschild,
       1000.0f,
       {10, 11, -12, 20, 21, 22, -23}},
      {"a view entry is not the lens's",
       kRingEntry,
       false,
       LensModel::Schwarzschild,
       1000.0f,
       {10, 11, -12, 20, 21, 22, -23}},
      {"no such entry",
       24,
       false,
       LensModel::Schwarzschild,
       1000.0f,
       {10, 11, -12, 20, 21, 22, -23}},
      {"sis: the distance kept", 10, true, LensModel::Sis, 1000.0f, {-10, 11, 12}},
  };
  LensParameters lens;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.id != 0) {
      EXPECT_EQ(apply_lens_menu_entry(lens, step.id), step.changed);
    }
    EXPECT_EQ(lens.model, step.model);
    EXPECT_EQ(lens.distance, step.distance);
    const std::vector<ws::MenuEntry> entries = preview_menu_entries(PreviewChoices{}, lens);
    std::vector<int> shown;
    for (std::size_t i = 3; i + 1 < entries.size(); ++i) {
      EXPECT_TRUE(entries[i].checkable) << entries[i].text;
      shown.push_back(entries[i].checked ? -entries[i].id : entries[i].id);
    }
    EXPECT_EQ(shown, step.shown);
    EXPECT_EQ(entries.back().id, kCopyCommandEntry);
    EXPECT_EQ(entries.back().text, "コマンドをコピー");
    EXPECT_FALSE(entries.back().checkable);
  }
  // Each group starts after a line; the distances read as numbers.
  lens.model = LensModel::Schwarzschild;
  const std::vector<ws::MenuEntry> entries = preview_menu_entries(PreviewChoices{}, lens);
  for (const ws::MenuEntry& entry : entries) {
    const bool first_of_group = entry.id == 10 || entry.id == 20 || entry.id == kCopyCommandEntry;
    EXPECT_EQ(entry.separator_before, first_of_group) << entry.text;
  }
  EXPECT_EQ(entries[6].text, "距離 6 r_s");
  EXPECT_EQ(entries[9].text, "距離 1000 r_s");
}

// ---- The click that only activates the window ------------------------------------

TEST(FocusingClickFilterTest, DropsOnlyThePressRightAfterTheFocusAndItsRelease) {
  using Filter = ws::FocusingClickFilter;
  using std::chrono::milliseconds;
  const Filter::Clock::time_point t0{};
  struct Step {
    const char* what;
    char event;  // f focus came, o other input, p press, r release
    int button;
    int at_ms;
    bool dropped;
  };
  const Step steps[] = {
      {"a press with no focus before it", 'p', 1, 0, false},
      {"its release", 'r', 1, 10, false},
      {"the focus comes", 'f', 0, 1000, false},
      {"the window manager's press", 'p', 1, 1002, true},
      {"a release of another button", 'r', 3, 1003, false},
      {"the dropped press's release", 'r', 1, 1100, true},
      {"the next press", 'p', 1, 1200, false},
      {"its release", 'r', 1, 1250, false},
      {"focus, then a key first", 'f', 0, 2000, false},
      {"the key", 'o', 0, 2001, false},
      {"a press after the key", 'p', 1, 2002, false},
      {"focus by the keyboard", 'f', 0, 3000, false},
      {"a press long after it", 'p', 3, 3000 + 501, false},
      {"focus, then the right button at once", 'f', 0, 4000, false},
      {"the right button", 'p', 3, 4000 + 500, true},
      {"the left button's release is not its", 'r', 1, 4600, false},
      {"the right button's release", 'r', 3, 4700, true},
      {"a second release is the user's", 'r', 3, 4800, false},
  };
  Filter filter;
  for (const Step& step : steps) {
    const Filter::Clock::time_point now = t0 + milliseconds(step.at_ms);
    bool dropped = false;
    switch (step.event) {
      case 'f': filter.focus_arrived(now); break;
      case 'o': filter.other_input(); break;
      case 'p': dropped = filter.drops_press(step.button, now); break;
      case 'r': dropped = filter.drops_release(step.button); break;
    }
    EXPECT_EQ(dropped, step.dropped) << step.what;
  }
}

// ---- A job's frames ---------------------------------------------------------------

TEST(JobFramePacerTest, AtMostOneFrameARefreshAndWithinItsShareOfTheTime) {
  using std::chrono::milliseconds;
  const JobFramePacer::Clock::time_point t0{};
  struct Step {
    int at_ms;       // when a frame is computed
    int drawing_ms;  // what showing it costs, when it is shown
    bool shown;
  };
  // A 16 ms refresh and a 10 % share.
  const Step steps[] = {
      {0, 2, true},    // the first frame always
      {10, 2, false},  // within the refresh
      {17, 2, false},  // a refresh on, but 2 ms already spent of 17
      {20, 2, true},   // 2 of 20 is 10 %
      {37, 0, false},  // a refresh after the last, but 4 of 37
      {40, 0, true},   // 4 of 40
      {50, 0, false},  // refresh not over
      {57, 0, true},
  };
  JobFramePacer pacer(milliseconds(16), 0.10);
  for (const Step& step : steps) {
    const auto now = t0 + milliseconds(step.at_ms);
    EXPECT_EQ(pacer.due(now), step.shown) << step.at_ms;
    if (pacer.due(now)) pacer.shown(now, now + milliseconds(step.drawing_ms));
  }
  // A new job starts afresh: its first frame is shown at once.
  pacer.restart();
  EXPECT_TRUE(pacer.due(t0 + milliseconds(58)));
}

}  // namespace
}  // namespace vastrel
