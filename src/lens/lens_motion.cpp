/*
 * Turns a frame number into a lens. LensMotion holds at most one motion a quantity; frame_lens
 * starts from the fixed parameters and overwrites each moving quantity with what moving_value
 * gives for the frame. One table of names serves the lookups in both directions and the joined
 * list, while passing_motion only works out end points, which take effect once added to a
 * LensMotion.
 */
#include "lens/lens_motion.h"

#include <cstring>

#include "lens/deflection.h"

namespace vastrel {
namespace {

struct QuantityName {
  LensQuantity quantity;
  const char* name;
};

const QuantityName kQuantityNames[] = {
    {LensQuantity::Alpha, "alpha"},       {LensQuantity::Magnification, "magnification"},
    {LensQuantity::BhX, "bh-x"},          {LensQuantity::BhY, "bh-y"},
    {LensQuantity::Distance, "distance"},
};

}  // namespace

const char* lens_quantity_name(LensQuantity quantity) {
  for (const QuantityName& row : kQuantityNames) {
    if (row.quantity == quantity) return row.name;
  }
  return "";
}

bool find_lens_quantity(const char* name, LensQuantity* quantity) {
  for (const QuantityName& row : kQuantityNames) {
    if (std::strcmp(row.name, name) == 0) {
      *quantity = row.quantity;
      return true;
    }
  }
  return false;
}

std::string lens_quantity_names(const char* between, const char* before_last) {
  std::string names;
  const std::size_t count = sizeof kQuantityNames / sizeof kQuantityNames[0];
  for (std::size_t i = 0; i < count; ++i) {
    // With ", " and " or " the list ends "bh-y or distance": before_last replaces the separator in
    // front of the last name only.
    if (i > 0) names += i + 1 == count ? before_last : between;
    names += kQuantityNames[i].name;
  }
  return names;
}

float moving_value(float from, float to, std::int32_t n, std::int32_t frame_count, Easing easing) {
  // Frame 2 of 5 gives t = 0.25, which Smooth turns into 0.15625. The test keeps a movie of one
  // frame from dividing by zero.
  double t =
      frame_count > 1 ? static_cast<double>(n - 1) / static_cast<double>(frame_count - 1) : 0.0;
  if (easing == Easing::Smooth) t = t * t * (3.0 - 2.0 * t);
  return static_cast<float>((1.0 - t) * static_cast<double>(from) + t * static_cast<double>(to));
}

QuantityMotion passing_motion(const LensParameters& lens) {
  const double zoom = lens.magnification;
  const double radius = lens.alpha;
  const double aspect = static_cast<double>(output_width_for(lens.output_height)) /
                        static_cast<double>(lens.output_height);
  // The picture's edges, 0 and aspect, put through the column mapping (x - 0.633) / zoom + 0.633.
  // At zoom 2 and 640 x 480 they are 0.3165 and about 0.9832, so alpha 0.2 gives a path from
  // 0.1165 to about 1.1832.
  const double left_edge = kZoomCentreX - kZoomCentreX / zoom;
  const double right_edge = kZoomCentreX + (aspect - kZoomCentreX) / zoom;
  return {LensQuantity::BhX, static_cast<float>(left_edge - radius),
          static_cast<float>(right_edge + radius)};
}

bool LensMotion::add(const QuantityMotion& motion) {
  for (const QuantityMotion& existing : motions_) {
    // Refused, not replaced: with two motions of one quantity, frame_lens would silently let the
    // later one win.
    if (existing.quantity == motion.quantity) return false;
  }
  motions_.push_back(motion);
  return true;
}

FrameLens LensMotion::frame_lens(std::int32_t n, std::int32_t frame_count,
                                 const LensParameters& fixed) const {
  FrameLens lens{fixed.alpha, fixed.magnification, fixed.bh_x,
                 fixed.bh_y,  fixed.model,         fixed.distance};
  for (const QuantityMotion& motion : motions_) {
    const float value = moving_value(motion.from, motion.to, n, frame_count, easing_);
    switch (motion.quantity) {
      case LensQuantity::Alpha: lens.strength = value; break;
      case LensQuantity::Magnification: lens.magnification = value; break;
      case LensQuantity::BhX: lens.bh_x = value; break;
      case LensQuantity::BhY: lens.bh_y = value; break;
      case LensQuantity::Distance: lens.distance = value; break;
    }
  }
  return lens;
}

}  // namespace vastrel
