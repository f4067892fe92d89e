// A point mass in the weak field: R = r - alpha² / r. The Einstein ring lies
// at r = alpha; every source point has two images, one outside the ring and
// one inside it, mirrored through the centre. The displacement is alpha² × q
// with q = 1 / r rounded to single precision as for every model, and alpha²
// the double-precision square of the single-precision strength. The points
// near the centre move far beyond the picture, as the model says.

#include "lens/lens_model_rules.h"

namespace vastrel {

bool point_mass_rule(const FrameLens& lens, LensTables&, RadialRule* rule) {
  *rule = RadialRule{};
  const double alpha = lens.strength;
  rule->per_q = alpha * alpha;
  return true;
}

}  // namespace vastrel
