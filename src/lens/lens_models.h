#pragma once

// The lens models: each a radial rule in a file of its own (sis_lens.cpp,
// point_mass_lens.cpp, schwarzschild_lens.cpp), listed here in one table
// that the command line, the menus and the renderers read.

#include <cstdint>

namespace vastrel {

struct FrameLens;
struct RadialRule;
class LensTables;

enum class LensModel : std::int32_t {
  Sis,            // singular isothermal sphere: R = r - alpha
  PointMass,      // weak field of a point mass: R = r - alpha^2 / r
  Schwarzschild,  // a black hole's exact bending, with its shadow and photon rings
};

// The observer's distance from the black hole, in Schwarzschild radii (the
// picture lies as far behind it). At 20 the shadow's edge lies at about half
// the Einstein radius: a clear black disc inside the ring.
constexpr float kDefaultDistance = 20.0f;
// Nearer than 3 the observer would be inside the photon sphere's reach
// (1.5) and the lens equation's small-angle set-up loses its meaning.
constexpr float kMinDistance = 3.0f;
// Far beyond this the lens is the point mass's, and the tables grow with the
// square root of the distance.
constexpr float kMaxDistance = 10000.0f;

struct LensModelRow {
  LensModel model;
  const char* name;     // as the command line spells it
  const char* summary;  // one line for --help and the README
  bool uses_distance;   // whether --distance changes it
  // The rule of one frame (lens/radial_rule.h); false when a table's memory
  // is not there.
  bool (*make_rule)(const FrameLens& lens, LensTables& tables, RadialRule* rule);
};

// Every model, the default (sis) first.
const LensModelRow* lens_model_rows();
std::int32_t lens_model_count();
const LensModelRow& lens_model_row(LensModel model);
// False when `name` names no model.
bool find_lens_model(const char* name, LensModel* model);

}  // namespace vastrel
