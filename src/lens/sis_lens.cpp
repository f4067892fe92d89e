// The singular isothermal sphere, a galaxy's lens: every point moves the
// strength alpha toward the centre, R = r - alpha, so the Einstein ring lies
// at r = alpha and a point inside it shows the far side of the centre.

#include "lens/lens_model_rules.h"

namespace vastrel {

bool sis_rule(const FrameLens& lens, LensTables&, RadialRule* rule) {
  *rule = RadialRule{};
  rule->constant = lens.strength;
  return true;
}

}  // namespace vastrel
