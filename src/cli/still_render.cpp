#include "cli/still_render.h"

#include <memory>
#include <new>

#include "lens/deflection.h"

namespace vastrel::cli {

bool render_still(const RasterImage& source, const LensParameters& lens, RasterImage& output,
                  RowProgress progress) {
  const std::int32_t height = lens.output_height;
  const std::int32_t width = output_width_for(height);
  std::int32_t samples = 0;
  if (!checked_sample_count(width, height, 3, &samples)) return false;
  // Cleared once: a pixel whose source point falls outside stays black.
  std::unique_ptr<float[]> accumulation(new (std::nothrow) float[samples]());
  if (!accumulation) return false;
  output = RasterImage(width, height, 3);
  deflect_frame(source, accumulation.get(), width, height, lens.magnification, lens.bh_x,
                lens.bh_y, lens.alpha, [&](std::int32_t row) { progress(row, height); });
  pack_frame(accumulation.get(), output, false);
  return true;
}

}  // namespace vastrel::cli
