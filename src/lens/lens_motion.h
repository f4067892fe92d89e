#pragma once

// A lens that moves: parameters that go from one value at the first frame of
// an animation to another at the last, the others held where they are set.

#include <cstdint>
#include <string>
#include <vector>

#include "lens/animation_frames.h"
#include "lens/lens_parameters.h"

namespace vastrel {

// The parameters that can move, each with the name the command line uses.
enum class LensQuantity { Alpha, Magnification, BhX, BhY, Distance };
const char* lens_quantity_name(LensQuantity quantity);
// False when `name` is none of alpha, magnification, bh-x, bh-y, distance.
bool find_lens_quantity(const char* name, LensQuantity* quantity);
// Every quantity's name, in the table's order, joined by `between` and, before
// the last, by `before_last`: for messages and help.
std::string lens_quantity_names(const char* between, const char* before_last);

// How a parameter gets from its first value to its last: in even steps, or
// along a smoothstep, 3t² - 2t³, which starts and ends at rest.
enum class Easing { Even, Smooth };

// The value at frame n of frame_count (n from 1): t = (n - 1) / (frame_count
// - 1), 0 for a movie of one frame, eased, and then (1 - t) × from + t × to,
// in double precision, rounded to single precision. The first frame has
// exactly `from` and the last exactly `to`.
float moving_value(float from, float to, std::int32_t n, std::int32_t frame_count, Easing easing);

struct QuantityMotion {
  LensQuantity quantity;
  float from;
  float to;
};

// The lens centre's way across the picture for a lens that passes: bh-x
// from one Einstein radius (alpha) outside the view's left edge to one
// outside its right edge, where the view is what an output of
// lens.output_height rows shows at lens.magnification. With zoom m and an
// output of W x H pixels (zoom centre 0.633):
//   from = 0.633 - 0.633 / m - alpha,   to = 0.633 + (W / H - 0.633) / m + alpha,
// in double precision, each rounded to single precision. At the defaults
// (alpha 0.2, zoom 1, 640 x 480) that is -0.2 to 1.5333333.
QuantityMotion passing_motion(const LensParameters& lens);

class LensMotion {
 public:
  // False when the quantity moves already.
  bool add(const QuantityMotion& motion);
  bool empty() const { return motions_.empty(); }
  void set_easing(Easing easing) { easing_ = easing; }
  Easing easing() const { return easing_; }

  // The lens of frame n of frame_count: each moving quantity at its value
  // for that frame, the others as `fixed` holds them; the strength is
  // alpha's value, not a growing one.
  FrameLens frame_lens(std::int32_t n, std::int32_t frame_count, const LensParameters& fixed) const;

 private:
  std::vector<QuantityMotion> motions_;
  Easing easing_ = Easing::Even;
};

}  // namespace vastrel
