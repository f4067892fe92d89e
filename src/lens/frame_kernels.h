#pragma once

// The inner loops of FrameRenderer, one set per instruction set. This header
// is included by files compiled for different processors, so it holds plain
// data and declarations only: an inline function here could be emitted with
// AVX2 instructions and then picked by the linker for every caller.

#include <cstdint>

#include "lens/mapping_constants.h"

namespace vastrel {
namespace kernels {

// Column tables are padded to a multiple of this many pixels; the padding
// maps to NaN and so falls outside.
constexpr std::int32_t kColumnGroup = 8;

// Spare texels after the table (loaded, never used).
constexpr std::int32_t kTexelSlack = 32;

// Marks a pixel within the minimum radius of the lens centre in the q table.
constexpr float kUndisplaced = -1.0f;

// What a frame does with the q table. A still picture has one frame and
// never needs the table, so the first frame of a geometry only computes q;
// the second computes and stores it; the frames after it read it.
enum QUse : std::int32_t { kComputeQ, kComputeAndStoreQ, kReadQ };

struct DeflectArgs {
  // The source, one red-green-blue-zero texel per pixel, each row followed by
  // a copy of its last texel and the last row by a copy of itself: the right
  // and upper neighbours of any pixel are then always at +1 and +stride.
  // The table is followed by kTexelSlack spare texels, so that a kernel may
  // load a short window starting at any texel.
  const std::uint32_t* texels;
  std::int32_t texel_stride;  // source width + 1
  // The source picture's own samples, for deflect_row_from_samples.
  const std::uint8_t* samples;
  std::int32_t source_channels;
  std::int32_t source_width;
  std::int32_t source_height;
  float source_width_f;  // the inside test's bounds
  float source_height_f;
  double source_scale;  // the source height as a double

  std::int32_t width;   // output width
  std::int32_t stride;  // padded width of the column tables and the q table
  const double* column_u;
  const double* column_dxs;
  const double* column_dx2;
  const double* row_vs;
  const double* row_dys;
  const double* row_dy2;
  float* q_table;
  std::int32_t q_use;  // one of the QUse values

  double min_radius;  // below this distance from the centre: not displaced
  // The displacement toward the centre (lens/radial_rule.h): the row's own
  // values, `stride` of them, where `displacements` is not null; otherwise
  // displacement_constant + displacement_per_q × q in every pixel.
  double displacement_constant;
  double displacement_per_q;
  const double* displacements;
  float* accumulation;
};

// Computes one output row into the accumulation buffer.
using DeflectRowFn = void (*)(const DeflectArgs& args, std::int32_t row);
// Packs `count` pixels starting at pixel `first` (clamping and storing back
// values above 255), red-green-blue or, reversed, blue-green-red.
using PackPixelsFn = void (*)(float* accumulation, std::uint8_t* bytes, std::int64_t first,
                              std::int64_t count, bool reverse_channels);

// One packed output row of `width` pixels back to accumulation values: red,
// green, blue, or from blue, green, red when it was packed reversed.
using UnpackRowFn = void (*)(const std::uint8_t* bytes, float* values, std::int32_t width,
                             bool reverse_channels);

// Converts one source row of `width` pixels to texels (see DeflectArgs).
using TexelRowFn = void (*)(const std::uint8_t* line, std::int32_t width, std::int32_t channels,
                            std::uint32_t* texels);

struct KernelSet {
  DeflectRowFn deflect_row;
  PackPixelsFn pack_pixels;
  TexelRowFn texel_row;
  UnpackRowFn unpack_row;
};

const KernelSet& portable_kernels();
// Null where the kernels were not compiled in (not x86-64).
const KernelSet* sse2_kernels();
const KernelSet* avx2_kernels();
const KernelSet* avx512_kernels();

// One output row in plain C++ that reads the source's own samples (given in
// DeflectArgs) instead of the texel table: for sources too large to copy.
// The same bytes as every deflect_row.
void deflect_row_from_samples(const DeflectArgs& args, std::int32_t row);

}  // namespace kernels
}  // namespace vastrel
