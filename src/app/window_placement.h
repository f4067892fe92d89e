#pragma once

// Where the desktop program's windows go on the screen: at start the panel
// at the work area's top left and the preview beside it, each a step further
// in for every instance already running there; later the preview moved back
// onto the screen when it grows past the screen's edge. Plain arithmetic on
// screen pixels, so that tests need no display.

#include <vector>

namespace vastrel {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Left between the work area's edge and the panel's frame.
constexpr int kWorkAreaMargin = 16;
// Between the panel and the preview: both frames' borders and a gap.
constexpr int kPanelPreviewGap = 32;
// How far each further instance's windows move right and down.
constexpr int kInstanceStep = 40;

struct StartPlacement {
  ScreenPoint panel;    // the panel's frame
  ScreenPoint preview;  // the preview, as its window is asked to go
};

// The panel (`panel_width` wide with its frame) at the work area's top left,
// the preview to its right, both moved by kInstanceStep right and down until
// neither lies within half a step of a window already there (`taken`: the
// frame corners of the windows of other running instances). Where the
// panel and the preview side by side do not fit across the work area, they
// start at its left all the same: a fitted preview moves back onto the
// screen when it takes its size.
StartPlacement place_start_windows(const ScreenRect& work_area, int panel_width,
                                   const std::vector<ScreenPoint>& taken);

// Where a window whose inside is `width` x `height` and lies at `at` must go
// so that it is whole on a screen of `screen_width` x `screen_height`,
// leaving room for its frame: `at` itself when it fits there, otherwise moved
// left and up just enough (never beyond the screen's top left).
ScreenPoint keep_on_screen(ScreenPoint at, int width, int height, int screen_width,
                           int screen_height);

}  // namespace vastrel
