#include "cli/still_render.h"

#include <memory>
#include <new>

#include "lens/deflection.h"
#include "lens/frame_renderer.h"

namespace vastrel::cli {

bool render_still(const RasterImage& source, const LensParameters& lens, int threads,
                  RasterImage& output, RowProgress progress) {
  const std::int32_t height = lens.output_height;
  const std::int32_t width = output_width_for(height);
  std::int32_t samples = 0;
  if (!checked_sample_count(width, height, 3, &samples)) return false;
  // Cleared once: a pixel whose source point falls outside stays black.
  std::unique_ptr<float[]> accumulation(new (std::nothrow) float[samples]());
  if (!accumulation) return false;
  output = RasterImage(width, height, 3);
  FrameRenderer renderer(threads);
  renderer.render_frame(source, accumulation.get(), output, lens.magnification, lens.bh_x,
                        lens.bh_y, lens.alpha, false,
                        [&](std::int32_t row) { progress(row, height); });
  return true;
}

}  // namespace vastrel::cli
