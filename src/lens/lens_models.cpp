/*
 * Keeps the lens models in one constant table and finds a row by enum value or by exact,
 * case-sensitive name. Callers get pointers and references into that table, valid for the whole
 * process, and a row's make_rule builds a frame's rule.
 */
#include "lens/lens_models.h"

#include <cstring>

#include "lens/lens_model_rules.h"

namespace vastrel {
namespace {

const LensModelRow kModels[] = {
    {LensModel::Sis, "sis", "isothermal sphere, a galaxy: every point moves alpha inward", false,
     sis_rule},
    {LensModel::PointMass, "point-mass", "a point mass, weak field: two images of every point",
     false, point_mass_rule},
    {LensModel::Schwarzschild, "schwarzschild", "a black hole, exact: its shadow and photon rings",
     true, schwarzschild_rule},
};

}  // namespace

const LensModelRow* lens_model_rows() { return kModels; }

std::int32_t lens_model_count() {
  return static_cast<std::int32_t>(sizeof(kModels) / sizeof(kModels[0]));
}

const LensModelRow& lens_model_row(LensModel model) {
  for (const LensModelRow& row : kModels) {
    if (row.model == model) return row;
  }
  // A value that matches no row gets the first one, sis, so the reference is valid for every
  // argument.
  return kModels[0];
}

bool find_lens_model(const char* name, LensModel* model) {
  for (const LensModelRow& row : kModels) {
    if (std::strcmp(row.name, name) == 0) {
      *model = row.model;
      return true;
    }
  }
  return false;
}

}  // namespace vastrel
