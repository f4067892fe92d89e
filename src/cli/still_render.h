#pragma once

// The still render of the command line: the program's own still, one frame at
// strength alpha from a cleared accumulation buffer, packed red, green, blue.

#include <cstdint>

#include "base/function_ref.h"
#include "image/raster_image.h"
#include "lens/frame_buffers.h"
#include "lens/lens_parameters.h"

namespace vastrel::cli {

// Called before output row `row` of `rows` is computed.
using RowProgress = FunctionRef<void(std::int32_t row, std::int32_t rows)>;

// Fills buffers.output() (made here: `width` by H, three channels; 4 × H / 3
// is the program's own) on
// `threads` threads (0: one per hardware thread), each pixel the mean of
// samples_per_side² samples (1: the program's still). Returns false when the
// memory for the buffers or the renderer's tables is not there, or the
// height makes no picture.
bool render_still(const RasterImage& source, const LensParameters& lens, std::int32_t width,
                  int threads, std::int32_t samples_per_side, FrameBuffers& buffers,
                  RowProgress progress);

}  // namespace vastrel::cli
