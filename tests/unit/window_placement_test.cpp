/*
 * Checks where the start windows go and how a growing window is kept on the screen, using plain
 * coordinates, so no window system is needed. Placement takes the work area, the panel's width and
 * the corners of windows already there; the screen check takes a corner, a window size and a
 * screen size.
 */
#include "app/window_placement.h"

#include <gtest/gtest.h>

#include <vector>

namespace vastrel {
namespace {

TEST(WindowPlacement, ThePreviewStartsRightOfThePanelAndEachInstanceAStepFurtherIn) {
  struct Case {
    const char* what;
    ScreenRect work_area;
    std::vector<ScreenPoint> taken;
    ScreenPoint panel, preview;
  };
  const ScreenRect screen{0, 0, 1280, 1024};
  // The panel starts 16 in from the work area's corner, and each further try moves both windows by
  // 40 across and down. One taken place, panel or preview, is enough to move the pair. A corner
  // one pixel off still counts as taken, while {36, 36}, 20 away from {16, 16}, does not.
  const Case cases[] = {
      {"alone", screen, {}, {16, 16}, {16 + 326 + 32, 16}},
      {"below a desktop panel", {0, 30, 1280, 994}, {}, {16, 46}, {374, 46}},
      // The first instance's frames, a pixel off where this one would go.
      {"a second instance", screen, {{17, 16}, {374, 16}}, {56, 56}, {414, 56}},
      {"a third", screen, {{16, 16}, {374, 16}, {56, 56}, {414, 56}}, {96, 96}, {454, 96}},
      // The first closed its panel's place; its preview is still there.
      {"a preview left behind", screen, {{374, 16}}, {56, 56}, {414, 56}},
      // Windows far from the start do not count.
      {"others elsewhere", screen, {{600, 600}, {36, 36}}, {16, 16}, {374, 16}},
  };
  for (const Case& c : cases) {
    const StartPlacement placement = place_start_windows(c.work_area, 326, c.taken);
    EXPECT_EQ(placement.panel.x, c.panel.x) << c.what;
    EXPECT_EQ(placement.panel.y, c.panel.y) << c.what;
    EXPECT_EQ(placement.preview.x, c.preview.x) << c.what;
    EXPECT_EQ(placement.preview.y, c.preview.y) << c.what;
  }
}

TEST(WindowPlacement, InstancesThatFillTheWorkAreaStartOverAtTheFirstPlace) {
  const ScreenRect small{0, 0, 500, 200};
  std::vector<ScreenPoint> taken;
  // Takes the panel places from 16 to 456 on both axes, well past the area's height of 200.
  for (int step = 0; step < 12; ++step) taken.push_back({16 + 40 * step, 16 + 40 * step});
  const StartPlacement placement = place_start_windows(small, 326, taken);
  EXPECT_EQ(placement.panel.x, 16);
  EXPECT_EQ(placement.panel.y, 16);
}

TEST(WindowPlacement, AWindowThatGrowsPastTheScreenMovesBackOntoIt) {
  struct Case {
    const char* what;
    ScreenPoint at;
    int width, height;
    ScreenPoint kept;
  };
  // The limits are 16 short of the right edge and 48 short of the bottom, and never below 0: 1280
  // - 1237 - 16 = 27, but 1280 - 2000 - 16 is negative and gives 0.
  const Case cases[] = {
      {"fits where it is", {374, 36}, 640, 480, {374, 36}},
      {"fits exactly", {624, 36}, 640, 480, {624, 36}},  // 1280 - 640 - 16
      {"a pixel too wide", {625, 36}, 640, 480, {624, 36}},
      // 4000 x 3000 shown at 928 / 3000: 1237 x 928 beside the panel.
      {"a scaled 4000 x 3000 picture", {374, 36}, 1237, 928, {27, 36}},
      {"too low", {0, 600}, 640, 480, {0, 496}},  // 1024 - 480 - 48
      {"larger than the screen", {300, 300}, 2000, 1500, {0, 0}},
  };
  for (const Case& c : cases) {
    const ScreenPoint kept = keep_on_screen(c.at, c.width, c.height, 1280, 1024);
    EXPECT_EQ(kept.x, c.kept.x) << c.what;
    EXPECT_EQ(kept.y, c.kept.y) << c.what;
  }
  // A screen of unknown size moves nothing.
  const ScreenPoint kept = keep_on_screen({900, 900}, 640, 480, 0, 0);
  EXPECT_EQ(kept.x, 900);
  EXPECT_EQ(kept.y, 900);
}

}  // namespace
}  // namespace vastrel
