// FrameRenderer's supersampled frames. A sample of an output pixel is mapped
// exactly as a pixel is, only at a position between the whole columns and
// rows, so the row kernels of frame_kernels.h (and, for sources too large to
// copy, deflect_row_from_samples) compute the samples unchanged:
// each call gets the column tables of one sample column and the row terms of
// one sample row, and writes one row of sample values into a scratch row of
// its thread. Before the call that row holds the pixels' values of the frame
// before, so that a sample the kernel leaves untouched (its point fell
// outside the source) counts with that value, as the reference does.

#include <cstring>

#include "base/float_bits.h"
#include "lens/frame_kernels.h"
#include "lens/frame_renderer.h"
#include "lens/mapping_terms.h"

namespace vastrel {
namespace {

// The per-sample q table saves the square root and division of every sample
// in the frames of an animation after its second (measured: a frame 1920
// high at 4 × 4 samples costs 1.28 times 16 plain frames without it). Beyond
// this size (8 × 8 samples above about 1770 rows) it is not kept, and every
// frame computes q: the same bytes, in more time.
constexpr std::size_t kSampleQBudgetBytes = std::size_t{1} << 30;

}  // namespace

bool FrameRenderer::SupersampleKey::operator==(const SupersampleKey& other) const {
  return width == other.width && height == other.height && samples == other.samples &&
         magnification == other.magnification && bh_x == other.bh_x && bh_y == other.bh_y;
}

bool FrameRenderer::prepare_supersampling(std::int32_t width, std::int32_t height,
                                          float magnification, float bh_x, float bh_y,
                                          std::int32_t samples) {
  const SupersampleKey key{width,         height,       samples, bits_of(magnification),
                           bits_of(bh_x), bits_of(bh_y)};
  if (key == supersample_key_) return true;
  supersample_key_ = SupersampleKey{};
  sample_q_schedule_.restart();
  const std::int32_t stride = padded_columns(width);
  const std::size_t planes = static_cast<std::size_t>(samples);
  const std::size_t sample_rows = static_cast<std::size_t>(height) * planes;
  const std::size_t columns = planes * stride;
  if (!sample_column_u_.resize(columns) || !sample_column_dxs_.resize(columns) ||
      !sample_column_dx2_.resize(columns) || !sample_row_vs_.resize(sample_rows) ||
      !sample_row_dys_.resize(sample_rows) || !sample_row_dy2_.resize(sample_rows) ||
      !sample_rows_.resize(static_cast<std::size_t>(threads_) * 3 * 3 * width)) {
    return false;
  }

  // The terms of prepare_geometry, at the samples' positions: one plane of
  // columns a sample column, the sample rows of a row side by side.
  const double step = pixel_step_of(height);
  for (std::int32_t a = 0; a < samples; ++a) {
    const std::size_t plane = static_cast<std::size_t>(a) * stride;
    mapping_terms::fill_columns(width, stride, sample_offset(a, samples), step, magnification, bh_x,
                                sample_column_u_.data() + plane, sample_column_dxs_.data() + plane,
                                sample_column_dx2_.data() + plane);
  }
  for (std::int32_t i = 0; i < height; ++i) {
    for (std::int32_t b = 0; b < samples; ++b) {
      const std::size_t row = static_cast<std::size_t>(i) * samples + b;
      mapping_terms::row_terms(i, sample_offset(b, samples), step, magnification, bh_y,
                               sample_row_vs_.data() + row, sample_row_dys_.data() + row,
                               sample_row_dy2_.data() + row);
    }
  }
  const std::size_t q_bytes = planes * sample_rows * stride * sizeof(float);
  sample_q_fits_ = q_bytes <= kSampleQBudgetBytes;
  supersample_key_ = key;
  return true;
}

bool FrameRenderer::render_frame_supersampled(const RasterImage& source, float* accumulation,
                                              RasterImage& output, const FrameLens& lens,
                                              std::int32_t samples, bool reverse_channels,
                                              BeforeRow before_row) {
  if (samples <= 1)
    return render_frame(source, accumulation, output, lens, reverse_channels, before_row);
  const std::int32_t width = output.width();
  const std::int32_t height = output.height();
  // Without an accumulation buffer the output is its own (see
  // render_frame), which needs three channels.
  if (!accumulation && (output.channels() != 3 || width <= 0 || height <= 0)) {
    if (output.channels() != 3) return false;
    for (std::int32_t i = 0; i < height; ++i) before_row(i);
    return true;
  }
  if (width <= 0 || height <= 0 || output.channels() != 3) {
    // Not a frame the tables serve: the reference computes it.
    if (!deflect_frame_supersampled(source, accumulation, width, height, lens, samples,
                                    before_row)) {
      return false;
    }
    pack_frame(accumulation, output, reverse_channels);
    return true;
  }
  const std::int32_t stride = padded_columns(width);
  bool direct = false;
  RadialRule rule;
  if (!prepare_source(source, &direct) ||
      !prepare_supersampling(width, height, lens.magnification, lens.bh_x, lens.bh_y, samples) ||
      !prepare_rule(lens, stride, &rule)) {
    return false;
  }

  const kernels::QUse q_use = sample_q_fits_ ? sample_q_schedule_.q_use() : kernels::kComputeQ;
  float* q_table = nullptr;
  kernels::QUse used_q = q_use;
  if (q_use == kernels::kComputeAndStoreQ) {
    const std::size_t count = static_cast<std::size_t>(samples) * samples * height * stride;
    bool grew = false;
    if (sample_q_table_.resize(count, &grew)) {
      if (grew) touch_in_blocks(sample_q_table_.data(), count * sizeof(float));
    } else {
      sample_q_schedule_.table_refused();
      used_q = kernels::kComputeQ;
    }
  }
  if (used_q != kernels::kComputeQ) q_table = sample_q_table_.data();

  kernels::DeflectArgs base{};
  fill_frame_args(source, width, stride, rule, &base);
  base.q_use = used_q;
  const kernels::KernelSet& kernels = kernel_set(level_);
  // A source too large to copy into texels is sampled where it lies.
  const kernels::DeflectRowFn deflect_row =
      direct ? kernels::deflect_row_from_samples : kernels.deflect_row;
  const std::size_t row_values = static_cast<std::size_t>(width) * 3;
  const float count = static_cast<float>(samples * samples);
  const float half = static_cast<float>(samples * samples / 2);
  std::uint8_t* packed = output.buffer();

  auto compute_row = [&](std::int32_t row, int worker) {
    float* values = sample_rows_.data() + static_cast<std::size_t>(worker) * 3 * row_values;
    float* sums = values + row_values;
    std::uint8_t* bytes = packed + static_cast<std::int64_t>(row) * row_values;
    float* previous = accumulation + static_cast<std::int64_t>(row) * row_values;
    if (!accumulation) {
      // In place: the row before is the output's own.
      previous = sums + row_values;
      kernels.unpack_row(bytes, previous, width, reverse_channels);
    }
    kernels::DeflectArgs args = base;
    args.accumulation = values;
    for (std::int32_t b = 0; b < samples; ++b) {
      const std::size_t sample_row = static_cast<std::size_t>(row) * samples + b;
      args.row_vs = sample_row_vs_.data() + sample_row;
      args.row_dys = sample_row_dys_.data() + sample_row;
      args.row_dy2 = sample_row_dy2_.data() + sample_row;
      for (std::int32_t a = 0; a < samples; ++a) {
        const std::size_t plane = static_cast<std::size_t>(a) * stride;
        args.column_u = sample_column_u_.data() + plane;
        args.column_dxs = sample_column_dxs_.data() + plane;
        args.column_dx2 = sample_column_dx2_.data() + plane;
        if (q_table) args.q_table = q_table + (sample_row * samples + a) * stride;
        std::memcpy(values, previous, row_values * sizeof(float));
        args.displacements =
            row_displacements(rule, args.column_dx2, args.row_dy2[0], width, stride, worker);
        deflect_row(args, 0);  // the tables above start at this sample row
        if (args.displacements) blacken_dark_pixels(args.displacements, width, values);
        if (a == 0 && b == 0) {
          std::memcpy(sums, values, row_values * sizeof(float));
        } else {
          // Whole numbers up to 64 × 255: every sum is exact in a float.
          for (std::size_t j = 0; j < row_values; ++j) sums[j] += values[j];
        }
      }
    }
    // The quotient of two exact whole numbers, rounded once, truncates to
    // the exact quotient's whole part: the mean rounded to nearest.
    for (std::size_t j = 0; j < row_values; ++j) {
      previous[j] = static_cast<float>(static_cast<std::int32_t>((sums[j] + half) / count));
    }
    kernels.pack_pixels(previous, bytes, 0, width, reverse_channels);
  };
  share_rows(height, static_cast<std::int64_t>(width) * height * samples * samples, before_row,
             compute_row);
  sample_q_schedule_.frame_done();
  return true;
}

}  // namespace vastrel
