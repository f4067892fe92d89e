#pragma once

// SSE2 pieces shared by the SSE2 and the AVX2 kernels. Everything here has
// internal linkage, so each kernel file keeps its own copy compiled for its
// own instruction set.

#include <emmintrin.h>
#include <xmmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include <cstdint>

#include "lens/frame_kernels.h"
#include "lens/frame_kernels_scalar.h"

namespace vastrel {
namespace kernels {
namespace {

// A row's pixels mostly sample texels that follow one another along two
// texel rows. Asked for 512 texels ahead of the one sampled now, those rows'
// lines are in the cache when the row gets there: a 1920-high animation
// frame from a 2560 x 1920 source took 14.9 ms instead of 16.2 on one
// thread with AVX-512, 31.4 instead of 32.4 with AVX2.
// A prefetch never faults, so the address may lie past the table's end.
constexpr std::int32_t kTexelPrefetchAhead = 512;

inline void prefetch_texels_ahead(const std::uint32_t* texel, std::int32_t texel_stride) {
  const std::uint32_t* ahead = texel + kTexelPrefetchAhead;
  _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(ahead + texel_stride), _MM_HINT_T0);
}

// Writes the three channels of four pixels (one register per channel) to
// `out` as red, green, blue per pixel, only for the lanes set in `inside`
// (lane mask in `lanes`) and only for the first `valid` pixels.
inline void store_pixels(float* out, __m128 red, __m128 green, __m128 blue, __m128 inside,
                         int lanes, std::int32_t valid) {
  const __m128 rg_low = _mm_unpacklo_ps(red, green);   // r0 g0 r1 g1
  const __m128 rg_high = _mm_unpackhi_ps(red, green);  // r2 g2 r3 g3
  const __m128 b0r1 = _mm_shuffle_ps(blue, rg_low, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 out0 = _mm_shuffle_ps(rg_low, b0r1, _MM_SHUFFLE(2, 0, 1, 0));  // r0 g0 b0 r1
  const __m128 g1b1 = _mm_shuffle_ps(rg_low, blue, _MM_SHUFFLE(1, 1, 3, 3));
  const __m128 out1 = _mm_shuffle_ps(g1b1, rg_high, _MM_SHUFFLE(1, 0, 2, 0));  // g1 b1 r2 g2
  const __m128 r3g3b = _mm_shuffle_ps(rg_high, blue, _MM_SHUFFLE(3, 2, 3, 2));
  const __m128 out2 = _mm_shuffle_ps(r3g3b, r3g3b, _MM_SHUFFLE(3, 1, 0, 2));  // b2 r3 g3 b3
  if (valid >= 4) {
    if (lanes == 0xF) {
      _mm_storeu_ps(out, out0);
      _mm_storeu_ps(out + 4, out1);
      _mm_storeu_ps(out + 8, out2);
      return;
    }
    // Pixels outside keep what they had: blend with the buffer's values.
    const __m128 mask0 = _mm_shuffle_ps(inside, inside, _MM_SHUFFLE(1, 0, 0, 0));
    const __m128 mask1 = _mm_shuffle_ps(inside, inside, _MM_SHUFFLE(2, 2, 1, 1));
    const __m128 mask2 = _mm_shuffle_ps(inside, inside, _MM_SHUFFLE(3, 3, 3, 2));
    _mm_storeu_ps(out, _mm_or_ps(_mm_and_ps(mask0, out0), _mm_andnot_ps(mask0, _mm_loadu_ps(out))));
    _mm_storeu_ps(out + 4,
                  _mm_or_ps(_mm_and_ps(mask1, out1), _mm_andnot_ps(mask1, _mm_loadu_ps(out + 4))));
    _mm_storeu_ps(out + 8,
                  _mm_or_ps(_mm_and_ps(mask2, out2), _mm_andnot_ps(mask2, _mm_loadu_ps(out + 8))));
    return;
  }
  // The last group of a row: never write past the row's end.
  alignas(16) float values[12];
  _mm_store_ps(values, out0);
  _mm_store_ps(values + 4, out1);
  _mm_store_ps(values + 8, out2);
  for (std::int32_t j = 0; j < valid; ++j) {
    if (!(lanes & (1 << j))) continue;
    out[j * 3] = values[j * 3];
    out[j * 3 + 1] = values[j * 3 + 1];
    out[j * 3 + 2] = values[j * 3 + 2];
  }
}

// Four pixels of samples, in buffer order, swapped to blue, green, red.
inline void reverse_channels(__m128& in0, __m128& in1, __m128& in2) {
  // in: r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3
  const __m128 t0 = _mm_shuffle_ps(in0, in1, _MM_SHUFFLE(1, 1, 0, 0));
  const __m128 out0 = _mm_shuffle_ps(in0, t0, _MM_SHUFFLE(2, 0, 1, 2));  // b0 g0 r0 b1
  const __m128 t1 = _mm_shuffle_ps(in1, in0, _MM_SHUFFLE(3, 3, 0, 0));
  const __m128 t2 = _mm_shuffle_ps(in2, in1, _MM_SHUFFLE(3, 3, 0, 0));
  const __m128 out1 = _mm_shuffle_ps(t1, t2, _MM_SHUFFLE(2, 0, 2, 0));  // g1 r1 b2 g2
  const __m128 t3 = _mm_shuffle_ps(in1, in2, _MM_SHUFFLE(3, 3, 2, 2));
  const __m128 out2 = _mm_shuffle_ps(t3, in2, _MM_SHUFFLE(1, 2, 2, 0));  // r2 b3 g3 r3
  in0 = out0;
  in1 = out1;
  in2 = out2;
}

// One row's bytes as floats, sixteen pixels (48 samples) at a time: each
// byte widened to 32 bits and converted, the outer channels swapped in the
// float registers where the row was packed reversed.
inline void unpack_sse(const std::uint8_t* bytes, float* values, std::int32_t width, bool reverse) {
  const __m128i zero = _mm_setzero_si128();
  const std::int64_t pixels = width;
  std::int64_t p = 0;
  for (; p + 16 <= pixels; p += 16) {
    const std::uint8_t* in = bytes + p * 3;
    __m128 v[12];
    for (int j = 0; j < 3; ++j) {
      const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j));
      const __m128i low = _mm_unpacklo_epi8(samples, zero);
      const __m128i high = _mm_unpackhi_epi8(samples, zero);
      v[4 * j] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero));
      v[4 * j + 1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero));
      v[4 * j + 2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero));
      v[4 * j + 3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero));
    }
    if (reverse) {
      for (int j = 0; j < 12; j += 3) reverse_channels(v[j], v[j + 1], v[j + 2]);
    }
    float* out = values + p * 3;
    for (int j = 0; j < 12; ++j) _mm_storeu_ps(out + 4 * j, v[j]);
  }
  for (; p < pixels; ++p) {
    const std::uint8_t* in = bytes + p * 3;
    float* out = values + p * 3;
    out[0] = in[reverse ? 2 : 0];
    out[1] = in[1];
    out[2] = in[reverse ? 0 : 2];
  }
}

// The float samples truncated to integers, keeping the low byte as the
// scalar conversion to an 8-bit sample does.
inline __m128i truncated_low_bytes(__m128 values) {
  return _mm_and_si128(_mm_cvttps_epi32(values), _mm_set1_epi32(0xFF));
}

#if defined(__SSSE3__)
// Four pixels of a three- or four-channel row per byte shuffle. A load takes
// 16 bytes, so the last pixels of a row, whose load would run past it, take
// the scalar loop.
inline void texel_row_ssse3(const std::uint8_t* line, std::int32_t width, std::int32_t channels,
                            std::uint32_t* texels) {
  if (channels != 3 && channels != 4) {
    texel_row_scalar(line, width, channels, texels);
    return;
  }
  const char z = static_cast<char>(0x80);  // clears the byte
  const __m128i spread = channels == 3
                             ? _mm_setr_epi8(0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z)
                             : _mm_setr_epi8(0, 1, 2, z, 4, 5, 6, z, 8, 9, 10, z, 12, 13, 14, z);
  // In 64 bits: a row of the widest picture is 2^31 - 1 samples long, and
  // the load's end passes that.
  const std::int64_t row_bytes = std::int64_t{width} * channels;
  std::int32_t x = 0;
  for (; std::int64_t{x} * channels + 16 <= row_bytes; x += 4) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + std::int64_t{x} * channels));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(texels + x), _mm_shuffle_epi8(bytes, spread));
  }
  texel_row_scalar(line + std::int64_t{x} * channels, width - x, channels, texels + x);
}
#endif

inline void pack_scalar(float* accumulation, std::uint8_t* bytes, std::int64_t first,
                        std::int64_t count, bool reverse) {
  for (std::int64_t p = first; p < first + count; ++p) {
    float* pixel = accumulation + p * 3;
    std::uint8_t* out = bytes + p * 3;
    for (int c = 0; c < 3; ++c) {
      float& value = pixel[reverse ? 2 - c : c];
      if (value > kSampleCeiling) value = kSampleCeiling;
      out[c] = static_cast<std::uint8_t>(static_cast<std::int32_t>(value));
    }
  }
}

// Sixteen pixels (48 samples) at a time: clamp, store back what was above
// 255, convert, reorder if asked, narrow to bytes.
inline void pack_sse(float* accumulation, std::uint8_t* bytes, std::int64_t first,
                     std::int64_t count, bool reverse) {
  const __m128 ceiling = _mm_set1_ps(kSampleCeiling);
  std::int64_t p = first;
  for (; p + 16 <= first + count; p += 16) {
    float* in = accumulation + p * 3;
    __m128 v[12];
    __m128 above = _mm_setzero_ps();
    for (int j = 0; j < 12; ++j) {
      const __m128 value = _mm_loadu_ps(in + 4 * j);
      above = _mm_or_ps(above, _mm_cmpgt_ps(value, ceiling));
      // min(ceiling, value) keeps value when it is NaN, as the scalar test does.
      v[j] = _mm_min_ps(ceiling, value);
    }
    if (_mm_movemask_ps(above) != 0) {
      for (int j = 0; j < 12; ++j) _mm_storeu_ps(in + 4 * j, v[j]);
    }
    if (reverse) {
      for (int j = 0; j < 12; j += 3) reverse_channels(v[j], v[j + 1], v[j + 2]);
    }
    std::uint8_t* out = bytes + p * 3;
    for (int j = 0; j < 12; j += 4) {
      const __m128i low = _mm_packs_epi32(truncated_low_bytes(v[j]), truncated_low_bytes(v[j + 1]));
      const __m128i high =
          _mm_packs_epi32(truncated_low_bytes(v[j + 2]), truncated_low_bytes(v[j + 3]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), _mm_packus_epi16(low, high));
    }
  }
  pack_scalar(accumulation, bytes, p, first + count - p, reverse);
}

}  // namespace
}  // namespace kernels
}  // namespace vastrel
