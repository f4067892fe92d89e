#pragma once

#include <cstdint>

#include "base/function_ref.h"
#include "image/raster_image.h"
#include "lens/frame_lens.h"
#include "lens/mapping_constants.h"

namespace vastrel {

// The distance between neighbouring output pixels in the mapping's units,
// 1 / H, rounded to single precision on the way as the mapping does.
inline float pixel_step_of(std::int32_t height) {
  return static_cast<float>(1.0 / static_cast<double>(static_cast<float>(height)));
}

// Output width for an output height: 4 × H / 3, truncated.
inline std::int32_t output_width_for(std::int32_t height) { return (4 * height) / 3; }

using BeforeRow = FunctionRef<void(std::int32_t)>;

// The reference lens mapping: fills `accumulation` (W × H × 3 floats) for one
// frame, one output pixel after another, calling before_row(i) before row i.
// A pixel whose source point falls outside keeps its previous values; a
// pixel that the lens model makes dark (lens/radial_rule.h) is black. False
// when the model's tables could not be had (nothing is computed then).
bool deflect_frame(const RasterImage& source, float* accumulation, std::int32_t width,
                   std::int32_t height, const FrameLens& lens, BeforeRow before_row);

// The most samples a side --supersample asks for: 8 × 8 per output pixel.
constexpr std::int32_t kMaxSamplesPerSide = 8;

// Where sample `index` of `samples` (per side) lies inside an output pixel,
// in pixel units from the pixel's own position: the samples are evenly
// spaced, centred on the pixel, (2 × index + 1 - samples) / (2 × samples).
// One sample lies on the pixel itself, at 0.
inline double sample_offset(std::int32_t index, std::int32_t samples) {
  return static_cast<double>(2 * index + 1 - samples) / static_cast<double>(2 * samples);
}

// deflect_frame with samples × samples points per output pixel. Each point,
// column k + sample_offset(a) and row i + sample_offset(b), goes through the
// same mapping and the same bilinear rule as a pixel does. A point that falls
// outside the source counts with the pixel's value before this frame, so a
// pixel all of whose points fall outside keeps it, as in deflect_frame. The
// pixel becomes the mean of the points' whole-number values, rounded to
// nearest, halves up. A dark point counts as black. One sample gives exactly
// deflect_frame's values. False as for deflect_frame.
bool deflect_frame_supersampled(const RasterImage& source, float* accumulation, std::int32_t width,
                                std::int32_t height, const FrameLens& lens, std::int32_t samples,
                                BeforeRow before_row);

// Copies the accumulation buffer into the three-channel output picture,
// clamping at 255 (and storing the clamped value back). With reverse_channels
// each pixel is written blue, green, red.
void pack_frame(float* accumulation, RasterImage& output, bool reverse_channels);

// The source point of one output pixel, in source pixel units, as
// deflect_frame computes it, and whether the lens makes the pixel dark.
// Exposed for tests of the mapping.
struct SourcePoint {
  float x;
  float y;
  bool dark = false;
};
SourcePoint map_output_pixel(std::int32_t column, std::int32_t row, std::int32_t height,
                             std::int32_t source_height, const FrameLens& lens);

// Which source channel feeds output channel c: grey sources (one or two
// channels) feed all three from their grey channel.
inline std::int32_t source_channel_for(std::int32_t source_channels, std::int32_t c) {
  return source_channels >= 3 ? c : 0;
}

}  // namespace vastrel
