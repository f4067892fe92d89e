/*
 * Renders one still by sizing the caller's buffers and running a FrameRenderer that lives only for
 * the call, so the picture outlasts it in `buffers`.
 */
#include "cli/still_render.h"

#include "lens/deflection.h"
#include "lens/frame_renderer.h"

namespace vastrel::cli {

bool render_still(const RasterImage& source, const LensParameters& lens, std::int32_t width,
                  int threads, std::int32_t samples_per_side, FrameBuffers& buffers,
                  RowProgress progress) {
  const std::int32_t height = lens.output_height;
  if (!buffers.allocate(width, height)) return false;
  FrameRenderer renderer(threads);
  // The lambda adds the row total to each report; it borrows `progress` and `height`, so it must
  // not outlive this call.
  return renderer.render_frame_supersampled(source, /*accumulation=*/nullptr, buffers.output(),
                                            still_lens(lens), samples_per_side, false,
                                            [&](std::int32_t row) { progress(row, height); });
}

}  // namespace vastrel::cli
