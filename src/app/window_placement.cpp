/*
 * Tries start positions along a diagonal and takes the first where neither window's corner is near
 * one in `taken`. If the steps run out or the panel would leave the work area, the first position
 * is used even when occupied. The preview's corner is derived from the panel's, so both move
 * together. Moving a grown window back is a separate clamp that shares no state with this search.
 */
#include "app/window_placement.h"

#include <algorithm>
#include <cstdlib>

#include "app/preview_geometry.h"

namespace vastrel {
namespace {

// Instances beyond this many start where the first did again.
constexpr int kMostInstanceSteps = 12;

// Strictly under 20 pixels on both axes, so corners a full step (40) apart never count as near.
bool near(ScreenPoint a, ScreenPoint b) {
  return std::abs(a.x - b.x) < kInstanceStep / 2 && std::abs(a.y - b.y) < kInstanceStep / 2;
}

bool taken_at(const std::vector<ScreenPoint>& taken, ScreenPoint point) {
  return std::any_of(taken.begin(), taken.end(),
                     [point](ScreenPoint corner) { return near(corner, point); });
}

StartPlacement placement_at_step(const ScreenRect& work_area, int panel_width, int step) {
  const int offset = step * kInstanceStep;
  StartPlacement placement;
  placement.panel = {work_area.x + kWorkAreaMargin + offset,
                     work_area.y + kWorkAreaMargin + offset};
  placement.preview = {placement.panel.x + panel_width + kPanelPreviewGap, placement.panel.y};
  return placement;
}

}  // namespace

StartPlacement place_start_windows(const ScreenRect& work_area, int panel_width,
                                   const std::vector<ScreenPoint>& taken) {
  for (int step = 0; step < kMostInstanceSteps; ++step) {
    const StartPlacement placement = placement_at_step(work_area, panel_width, step);
    const bool beyond_work_area =
        placement.panel.x + panel_width > work_area.x + work_area.width ||
        placement.panel.y + kInstanceStep > work_area.y + work_area.height;
    // Step 0 is exempt, so a work area too narrow for the panel still gets a position.
    if (step > 0 && beyond_work_area) break;
    if (!taken_at(taken, placement.panel) && !taken_at(taken, placement.preview)) return placement;
  }
  return placement_at_step(work_area, panel_width, 0);
}

ScreenPoint keep_on_screen(ScreenPoint at, int width, int height, int screen_width,
                           int screen_height) {
  if (screen_width <= 0 || screen_height <= 0) return at;  // a screen of unknown size
  // The same room fit_on_screen leaves for a frame and the desktop's panels,
  // half on each side.
  const int right_most = screen_width - width - kScreenMarginX / 2;
  const int lowest = screen_height - height - kScreenMarginY / 2;
  // The lower bound is applied last: a window too large for the screen, with a limit of say -50,
  // lands at 0.
  return {std::max(0, std::min(at.x, right_most)), std::max(0, std::min(at.y, lowest))};
}

}  // namespace vastrel
