// The kernels in plain C++: the fallback where no SIMD set is compiled in, and
// the model the SIMD kernels follow operation for operation.
#include <cmath>

#include "lens/frame_kernels.h"
#include "lens/frame_kernels_scalar.h"

namespace vastrel {
namespace kernels {
namespace {

// Needs a size of at least 1; the result then lies in 0 to size - 1. With size 640, the right-hand
// neighbour of column 639 asks for 640 and gets 639, so the edge texel is repeated.
inline std::int32_t clamp_to(std::int32_t value, std::int32_t size) {
  if (value < 0) value = 0;
  if (value >= size) value = size - 1;
  return value;
}

// The four texels around a source position, from the texel table.
struct TableCorners {
  const DeflectArgs& args;
  void operator()(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
                  std::uint32_t corner[4]) const {
    // The order is upper left, upper right, lower left, lower right; deflect_row_with pairs its
    // weights with the corners by position.
    corner[0] = args.texels[x0 + args.texel_stride * y0];
    corner[1] = args.texels[x1 + args.texel_stride * y0];
    corner[2] = args.texels[x0 + args.texel_stride * y1];
    corner[3] = args.texels[x1 + args.texel_stride * y1];
  }
};

// The same four texels made from the source's samples, as texel_row_scalar
// would make them. Positions are formed in 64 bits: a row of the widest
// picture is two thousand million samples long.
struct SampleCorners {
  const DeflectArgs& args;
  std::uint32_t texel(std::int64_t x, std::int64_t y) const {
    const std::int32_t channels = args.source_channels;
    // Rows lie end to end with no padding, so the row step is source_width pixels and texel_stride
    // plays no part.
    const std::uint8_t* pixel = args.samples + (x + y * args.source_width) * channels;
    if (channels < 3) return static_cast<std::uint32_t>(pixel[0]) * 0x010101u;
    return static_cast<std::uint32_t>(pixel[0]) | static_cast<std::uint32_t>(pixel[1]) << 8 |
           static_cast<std::uint32_t>(pixel[2]) << 16;
  }
  void operator()(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
                  std::uint32_t corner[4]) const {
    corner[0] = texel(x0, y0);
    corner[1] = texel(x1, y0);
    corner[2] = texel(x0, y1);
    corner[3] = texel(x1, y1);
  }
};

// Maps backwards: each output pixel works out where in the source it looks, then blends the four
// texels there. The corner reader is a template parameter, so table and sample reads share one
// copy of the arithmetic.
template <typename Corners>
inline void deflect_row_with(const DeflectArgs& args, std::int32_t row, Corners corners) {
  const double vs = args.row_vs[row];
  const double dys = args.row_dys[row];
  const double dy2 = args.row_dy2[row];
  float* q_row =
      args.q_table ? args.q_table + static_cast<std::int64_t>(row) * args.stride : nullptr;
  // Accumulation rows are packed at width * 3 floats, while the q table has its own stride. The
  // cast comes first so that the product is formed in 64 bits.
  float* out_row = args.accumulation + static_cast<std::int64_t>(row) * args.width * 3;
  for (std::int32_t k = 0; k < args.width; ++k) {
    float q;
    if (args.q_use == kReadQ) {
      q = q_row[k];
    } else {
      const double r = std::sqrt(args.column_dx2[k] + dy2);
      // q is narrowed to float before use, so a pass that reads it back from the table works with
      // the very value the storing pass used.
      q = r < args.min_radius ? kUndisplaced : static_cast<float>(1.0 / r);
      if (args.q_use == kComputeAndStoreQ) q_row[k] = q;
    }
    const double u = args.column_u[k];
    double u_shown = u;
    double v_shown = vs;
    if (!(q < 0.0f)) {
      const double qd = q;
      const double d = args.displacements
                           ? args.displacements[k]
                           : args.displacement_constant + args.displacement_per_q * qd;
      // With u = 10, q = 0.5, column_dxs = 4 and d = 3 the shift is (0.5 * 4) * 3 = 6, and u_shown
      // is 4. The grouping fixes the rounding, so the SIMD kernels must keep it.
      u_shown = u - (qd * args.column_dxs[k]) * d;
      v_shown = vs - (qd * dys) * d;
    }
    const float x = static_cast<float>(args.source_scale * u_shown);
    const float y = static_cast<float>(args.source_scale * v_shown);
    // Negated as a whole so that a NaN position is skipped too. A skipped pixel keeps what the
    // accumulation buffer held, though its q may already have been stored.
    if (!(x > 0.0f && x < args.source_width_f && y > 0.0f && y < args.source_height_f)) continue;

    const std::int32_t ix = static_cast<std::int32_t>(x);
    const std::int32_t iy = static_cast<std::int32_t>(y);
    const std::int32_t x0 = clamp_to(ix, args.source_width);
    const std::int32_t x1 = clamp_to(ix + 1, args.source_width);
    const std::int32_t y0 = clamp_to(iy, args.source_height);
    const std::int32_t y1 = clamp_to(iy + 1, args.source_height);
    std::uint32_t corner[4];
    corners(x0, x1, y0, y1, corner);
    // The weights use the unclamped ix, so each pair still sums to 1 at the edge: x = 12.25 gives
    // fx = 0.25 and gx = 0.75.
    const double fx = static_cast<double>(x) - ix;
    const double gx = (ix + 1) - static_cast<double>(x);
    const double fy = static_cast<double>(y) - iy;
    const double gy = (iy + 1) - static_cast<double>(y);
    float* out = out_row + static_cast<std::int64_t>(k) * 3;
    for (int c = 0; c < 3; ++c) {
      const double a = (corner[0] >> (8 * c)) & 0xFF;
      const double b = (corner[1] >> (8 * c)) & 0xFF;
      const double cc = (corner[2] >> (8 * c)) & 0xFF;
      const double d = (corner[3] >> (8 * c)) & 0xFF;
      const double value = (a * gx + b * fx) * gy + (cc * gx + d * fx) * fy;
      // Replaces the old value rather than adding to it, and drops the fraction first: 92.5 is
      // stored as 92.
      out[c] = static_cast<float>(static_cast<std::int32_t>(value));
    }
  }
}

void deflect_row(const DeflectArgs& args, std::int32_t row) {
  deflect_row_with(args, row, TableCorners{args});
}

void pack_pixels(float* accumulation, std::uint8_t* bytes, std::int64_t first, std::int64_t count,
                 bool reverse_channels) {
  for (std::int64_t p = first; p < first + count; ++p) {
    float* pixel = accumulation + p * 3;
    std::uint8_t* out = bytes + p * 3;
    for (int c = 0; c < 3; ++c) {
      // A reference, so the clamp below also changes the accumulation buffer, not just the byte
      // written.
      float& value = pixel[reverse_channels ? 2 - c : c];
      if (value > kSampleCeiling) value = kSampleCeiling;
      out[c] = static_cast<std::uint8_t>(static_cast<std::int32_t>(value));
    }
  }
}

void unpack_row(const std::uint8_t* bytes, float* values, std::int32_t width,
                bool reverse_channels) {
  // Plain conversions, which the compiler turns into vector code; a row
  // packed reversed has its outer channels swapped back on the way.
  const std::int64_t count = static_cast<std::int64_t>(width) * 3;
  if (!reverse_channels) {
    for (std::int64_t i = 0; i < count; ++i) values[i] = bytes[i];
    return;
  }
  for (std::int64_t i = 0; i < count; i += 3) {
    values[i] = bytes[i + 2];
    values[i + 1] = bytes[i + 1];
    values[i + 2] = bytes[i];
  }
}

// Filled by position, so the order must match the members of KernelSet.
const KernelSet kPortable{deflect_row, pack_pixels, texel_row_scalar, unpack_row};

}  // namespace

const KernelSet& portable_kernels() { return kPortable; }

// Reads args.samples and leaves args.texels alone, so no texel table has to be built first.
void deflect_row_from_samples(const DeflectArgs& args, std::int32_t row) {
  deflect_row_with(args, row, SampleCorners{args});
}

}  // namespace kernels
}  // namespace vastrel
