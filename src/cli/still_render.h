#pragma once

// The still render of the command line: the program's own still, one frame at
// strength alpha from a cleared accumulation buffer, packed red, green, blue.

#include <cstdint>

#include "base/function_ref.h"
#include "image/raster_image.h"
#include "lens/lens_parameters.h"

namespace vastrel::cli {

// Called before output row `row` of `rows` is computed.
using RowProgress = FunctionRef<void(std::int32_t row, std::int32_t rows)>;

// Fills `output` (made here: 4 × H / 3 by H, three channels) on `threads`
// threads (0: one per hardware thread). Returns false when the buffers
// cannot be had; the height is assumed to fit the data model.
bool render_still(const RasterImage& source, const LensParameters& lens, int threads,
                  RasterImage& output, RowProgress progress);

}  // namespace vastrel::cli
