// The AVX-512 kernels: eight pixels at a time. Each pixel's four source
// texels come in two 64-bit gathers (left and right neighbour together), the
// samples are picked out with byte shuffles, and the results go to the buffer
// with masked stores, which write only the pixels that are inside. Compiled
// with the AVX-512 F, BW, DQ and VL options (never -mfma: a fused multiply-add
// would change pixels) and used only after the processor has been asked.
#include "lens/frame_kernels.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512BW__) && \
    defined(__AVX512DQ__) && defined(__AVX512VL__)

// GCC 12's AVX-512 headers start some intrinsics from a deliberately
// undefined register and warn about it at every use. Clang has neither the
// warning nor its name.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "lens/frame_kernels_sse.h"

namespace vastrel {
namespace kernels {
namespace {

// A window of 32 texels starting this far left of the first lane's texel
// holds each pixel's pair when no lane is more than this far from it.
constexpr std::int32_t kWindowReach = 15;

// For a mask of eight pixels, the mask of their 24 samples.
struct SampleMasks {
  std::uint32_t of[256];
  constexpr SampleMasks() : of() {
    for (int pixels = 0; pixels < 256; ++pixels) {
      for (int j = 0; j < 8; ++j) {
        if (pixels & (1 << j)) of[pixels] |= 7u << (3 * j);
      }
    }
  }
};
constexpr SampleMasks kSampleMasks{};

// Byte shuffles that move byte `low` of each 64-bit lane to the lane's lowest
// byte and clear the rest: a channel of the left (low) or right (high)
// texel, ready to convert to double.
inline __m512i channel_picker(int low) {
  // A control byte with its top bit set clears the byte.
  const long long cleared = static_cast<long long>(0x8080808080808000ull);
  const long long even = cleared | low;
  const long long odd = cleared | (low + 8);
  return _mm512_setr_epi64(even, odd, even, odd, even, odd, even, odd);
}

// Each lane's texel pair (the texel at its offset and the next one) from
// the 32 texels at `window`.
inline __m512i window_pairs(const std::uint32_t* window, __m512i pairs) {
  return _mm512_permutex2var_epi32(_mm512_loadu_si512(window), pairs,
                                   _mm512_loadu_si512(window + 16));
}

void deflect_row(const DeflectArgs& args, std::int32_t row) {
  const __m512d vs = _mm512_set1_pd(args.row_vs[row]);
  const __m512d dys = _mm512_set1_pd(args.row_dys[row]);
  const __m512d dy2 = _mm512_set1_pd(args.row_dy2[row]);
  const __m512d constant = _mm512_set1_pd(args.displacement_constant);
  const __m512d per_q = _mm512_set1_pd(args.displacement_per_q);
  const __m512d scale = _mm512_set1_pd(args.source_scale);
  const __m512d min_radius = _mm512_set1_pd(args.min_radius);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d zero = _mm512_setzero_pd();
  const __m256 zero_f = _mm256_setzero_ps();
  const __m256 width_f = _mm256_set1_ps(args.source_width_f);
  const __m256 height_f = _mm256_set1_ps(args.source_height_f);
  const __m256 undisplaced_q = _mm256_set1_ps(kUndisplaced);
  const __m256i zero_i = _mm256_setzero_si256();
  const __m256i one_i = _mm256_set1_epi32(1);
  const __m256i last_column = _mm256_set1_epi32(args.source_width - 1);
  const __m256i last_row = _mm256_set1_epi32(args.source_height - 1);
  const __m256i texel_stride = _mm256_set1_epi32(args.texel_stride);
  const __m256i window_last = _mm256_set1_epi32(2 * kWindowReach);
  const __m256i two_i = _mm256_set1_epi32(2);
  const __m256i minus_one_i = _mm256_set1_epi32(-1);
  const __m512i pick_left[3] = {channel_picker(0), channel_picker(1), channel_picker(2)};
  const __m512i pick_right[3] = {channel_picker(4), channel_picker(5), channel_picker(6)};
  // Sample order r0 g0 b0 r1 ... from red and green (0..7, 8..15) and blue (16..23).
  const __m512i order_low =
      _mm512_setr_epi32(0, 8, 16, 1, 9, 17, 2, 10, 18, 3, 11, 19, 4, 12, 20, 5);
  const __m512i order_high =
      _mm512_setr_epi32(13, 21, 6, 14, 22, 7, 15, 23, 0, 0, 0, 0, 0, 0, 0, 0);
  float* q_row =
      args.q_table ? args.q_table + static_cast<std::int64_t>(row) * args.stride : nullptr;
  float* out_row = args.accumulation + static_cast<std::int64_t>(row) * args.width * 3;

  for (std::int32_t k = 0; k < args.width; k += 8) {
    __m256 q;
    if (args.q_use == kReadQ) {
      q = _mm256_loadu_ps(q_row + k);
    } else {
      const __m512d r = _mm512_sqrt_pd(_mm512_add_pd(_mm512_loadu_pd(args.column_dx2 + k), dy2));
      const __m256 reciprocal = _mm512_cvtpd_ps(_mm512_div_pd(one, r));
      const __mmask8 near = _mm512_cmp_pd_mask(r, min_radius, _CMP_LT_OQ);
      q = _mm256_mask_blend_ps(near, reciprocal, undisplaced_q);
      if (args.q_use == kComputeAndStoreQ) _mm256_storeu_ps(q_row + k, q);
    }
    const __m512d qd = _mm512_cvtps_pd(q);
    const __m512d d = args.displacements ? _mm512_loadu_pd(args.displacements + k)
                                         : _mm512_add_pd(constant, _mm512_mul_pd(per_q, qd));
    const __mmask8 still = _mm512_cmp_pd_mask(qd, zero, _CMP_LT_OQ);
    const __m512d u = _mm512_loadu_pd(args.column_u + k);
    const __m512d dxs = _mm512_loadu_pd(args.column_dxs + k);
    const __m512d u_shown =
        _mm512_mask_blend_pd(still, _mm512_sub_pd(u, _mm512_mul_pd(_mm512_mul_pd(qd, dxs), d)), u);
    const __m512d v_shown =
        _mm512_mask_blend_pd(still, _mm512_sub_pd(vs, _mm512_mul_pd(_mm512_mul_pd(qd, dys), d)),
                             vs);
    const __m256 x = _mm512_cvtpd_ps(_mm512_mul_pd(scale, u_shown));
    const __m256 y = _mm512_cvtpd_ps(_mm512_mul_pd(scale, v_shown));
    const __mmask8 inside =
        _mm256_cmp_ps_mask(x, zero_f, _CMP_GT_OQ) & _mm256_cmp_ps_mask(x, width_f, _CMP_LT_OQ) &
        _mm256_cmp_ps_mask(y, zero_f, _CMP_GT_OQ) & _mm256_cmp_ps_mask(y, height_f, _CMP_LT_OQ);
    if (inside == 0) continue;

    const __m256i ix = _mm256_cvttps_epi32(x);
    const __m256i iy = _mm256_cvttps_epi32(y);
    const __m256i x0 = _mm256_min_epi32(_mm256_max_epi32(ix, zero_i), last_column);
    const __m256i y0 = _mm256_min_epi32(_mm256_max_epi32(iy, zero_i), last_row);
    // Where the eight pixels' lower-left texels lie within 31 columns and
    // one row either way of the first lane's (most of a picture, even where
    // the lens bends the rows), 32-texel windows of up to four rows and
    // permutes replace the gathers, which are slow on some processors.
    // Clamped, every lane's position lies in the table, the outside ones too.
    std::int32_t left = _mm256_cvtsi256_si32(x0) - kWindowReach;
    if (left < 0) left = 0;
    const std::int32_t first_row = _mm256_cvtsi256_si32(y0);
    const __m256i column_offset = _mm256_sub_epi32(x0, _mm256_set1_epi32(left));
    const __m256i row_offset = _mm256_sub_epi32(y0, _mm256_set1_epi32(first_row));
    __m512i ab;
    __m512i cd;
    if ((_mm256_cmp_epu32_mask(column_offset, window_last, _MM_CMPINT_LE) &
         _mm256_cmp_epu32_mask(_mm256_add_epi32(row_offset, one_i), two_i, _MM_CMPINT_LE)) ==
        0xFF) {
      const __m512i pairs = _mm512_or_si512(
          _mm512_cvtepu32_epi64(column_offset),
          _mm512_slli_epi64(_mm512_cvtepu32_epi64(_mm256_add_epi32(column_offset, one_i)), 32));
      const std::uint32_t* window =
          args.texels + static_cast<std::int64_t>(first_row) * args.texel_stride + left;
      const std::int32_t stride = args.texel_stride;
      prefetch_texels_ahead(window, stride);
      const __m512i row1 = window_pairs(window + stride, pairs);
      ab = window_pairs(window, pairs);
      cd = row1;
      const __mmask8 row_above = _mm256_cmpeq_epi32_mask(row_offset, one_i);
      const __mmask8 row_below = _mm256_cmpeq_epi32_mask(row_offset, minus_one_i);
      if (row_above) {
        ab = _mm512_mask_mov_epi64(ab, row_above, row1);
        cd = _mm512_mask_mov_epi64(cd, row_above, window_pairs(window + 2 * stride, pairs));
      }
      if (row_below) {
        cd = _mm512_mask_mov_epi64(cd, row_below, ab);
        ab = _mm512_mask_mov_epi64(ab, row_below, window_pairs(window - stride, pairs));
      }
    } else {
      const __m256i lower = _mm256_add_epi32(x0, _mm256_mullo_epi32(y0, texel_stride));
      ab = _mm512_i32gather_epi64(lower, args.texels, 4);
      cd = _mm512_i32gather_epi64(_mm256_add_epi32(lower, texel_stride), args.texels, 4);
    }

    const __m512d xd = _mm512_cvtps_pd(x);
    const __m512d yd = _mm512_cvtps_pd(y);
    const __m512d fx = _mm512_sub_pd(xd, _mm512_cvtepi32_pd(ix));
    const __m512d gx = _mm512_sub_pd(_mm512_cvtepi32_pd(_mm256_add_epi32(ix, one_i)), xd);
    const __m512d fy = _mm512_sub_pd(yd, _mm512_cvtepi32_pd(iy));
    const __m512d gy = _mm512_sub_pd(_mm512_cvtepi32_pd(_mm256_add_epi32(iy, one_i)), yd);

    __m256 channel[3];
    for (int c = 0; c < 3; ++c) {
      const __m512d a = _mm512_cvtepi64_pd(_mm512_shuffle_epi8(ab, pick_left[c]));
      const __m512d b = _mm512_cvtepi64_pd(_mm512_shuffle_epi8(ab, pick_right[c]));
      const __m512d cc = _mm512_cvtepi64_pd(_mm512_shuffle_epi8(cd, pick_left[c]));
      const __m512d d = _mm512_cvtepi64_pd(_mm512_shuffle_epi8(cd, pick_right[c]));
      const __m512d top = _mm512_add_pd(_mm512_mul_pd(a, gx), _mm512_mul_pd(b, fx));
      const __m512d bottom = _mm512_add_pd(_mm512_mul_pd(cc, gx), _mm512_mul_pd(d, fx));
      const __m512d value = _mm512_add_pd(_mm512_mul_pd(top, gy), _mm512_mul_pd(bottom, fy));
      channel[c] = _mm256_cvtepi32_ps(_mm512_cvttpd_epi32(value));
    }
    const __m512 red_green = _mm512_insertf32x8(_mm512_castps256_ps512(channel[0]), channel[1], 1);
    const __m512 blue = _mm512_castps256_ps512(channel[2]);
    // Padding lanes past the row's end map to NaN and are never inside, so
    // the masked stores stay within the row.
    const std::uint32_t samples = kSampleMasks.of[inside];
    float* out = out_row + k * 3;
    _mm512_mask_storeu_ps(out, static_cast<__mmask16>(samples & 0xFFFF),
                          _mm512_permutex2var_ps(red_green, order_low, blue));
    _mm512_mask_storeu_ps(out + 16, static_cast<__mmask16>(samples >> 16),
                          _mm512_permutex2var_ps(red_green, order_high, blue));
  }
}

// Where sample j of sixteen reversed pixels (blue, green, red) comes from
// among their forty-eight samples in buffer order.
constexpr int reversed_source(int j) { return j / 3 * 3 + 2 - j % 3; }

// Permute indices for the three registers of reversed samples: the first and
// the last take two source registers each; the middle one takes the first
// two, and its one sample from the third is put in by a second permute.
struct ReverseIndices {
  int first[16], middle[16], middle_from_third[16], last[16];
  std::uint16_t middle_third_lanes;
  constexpr ReverseIndices()
      : first(), middle(), middle_from_third(), last(), middle_third_lanes(0) {
    for (int j = 0; j < 16; ++j) {
      first[j] = reversed_source(j);
      const int from = reversed_source(16 + j);
      if (from < 32) {
        middle[j] = from;
      } else {
        middle_from_third[j] = from - 32;
        middle_third_lanes = static_cast<std::uint16_t>(middle_third_lanes | 1u << j);
      }
      last[j] = reversed_source(32 + j) - 16;
    }
  }
};
constexpr ReverseIndices kReverse{};

// Sixteen pixels at a time: clamp (storing 255 back where a value was
// above it), truncate, keep the low byte as the conversion to an 8-bit
// sample does, and for an animation frame reorder each pixel's samples.
void pack_pixels(float* accumulation, std::uint8_t* bytes, std::int64_t first, std::int64_t count,
                 bool reverse) {
  const __m512 ceiling = _mm512_set1_ps(kSampleCeiling);
  const __m512i first_order = _mm512_loadu_si512(kReverse.first);
  const __m512i middle_order = _mm512_loadu_si512(kReverse.middle);
  const __m512i middle_from_third = _mm512_loadu_si512(kReverse.middle_from_third);
  const __m512i last_order = _mm512_loadu_si512(kReverse.last);
  std::int64_t p = first;
  for (; p + 16 <= first + count; p += 16) {
    float* in = accumulation + p * 3;
    __m512 v[3];
    for (int j = 0; j < 3; ++j) {
      const __m512 value = _mm512_loadu_ps(in + 16 * j);
      const __mmask16 above = _mm512_cmp_ps_mask(value, ceiling, _CMP_GT_OQ);
      if (above) _mm512_mask_storeu_ps(in + 16 * j, above, ceiling);
      // min(ceiling, value) keeps value when it is NaN, as the scalar test does.
      v[j] = _mm512_min_ps(ceiling, value);
    }
    if (reverse) {
      const __m512 out0 = _mm512_permutex2var_ps(v[0], first_order, v[1]);
      const __m512 out1 =
          _mm512_mask_permutexvar_ps(_mm512_permutex2var_ps(v[0], middle_order, v[1]),
                                     kReverse.middle_third_lanes, middle_from_third, v[2]);
      const __m512 out2 = _mm512_permutex2var_ps(v[1], last_order, v[2]);
      v[0] = out0;
      v[1] = out1;
      v[2] = out2;
    }
    std::uint8_t* out = bytes + p * 3;
    for (int j = 0; j < 3; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j),
                       _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(v[j])));
    }
  }
  pack_scalar(accumulation, bytes, p, first + count - p, reverse);
}

// Sixteen pixels at a time: each byte widened and converted, and for an
// animation frame each pixel's samples put back in order, the permutes of
// pack_pixels (a swap of the outer channels is its own inverse).
void unpack_row(const std::uint8_t* bytes, float* values, std::int32_t width, bool reverse) {
  const __m512i first_order = _mm512_loadu_si512(kReverse.first);
  const __m512i middle_order = _mm512_loadu_si512(kReverse.middle);
  const __m512i middle_from_third = _mm512_loadu_si512(kReverse.middle_from_third);
  const __m512i last_order = _mm512_loadu_si512(kReverse.last);
  std::int64_t p = 0;
  for (; p + 16 <= width; p += 16) {
    const std::uint8_t* in = bytes + p * 3;
    __m512 v[3];
    for (int j = 0; j < 3; ++j) {
      v[j] = _mm512_cvtepi32_ps(
          _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j))));
    }
    float* out = values + p * 3;
    if (reverse) {
      _mm512_storeu_ps(out, _mm512_permutex2var_ps(v[0], first_order, v[1]));
      _mm512_storeu_ps(out + 16,
                       _mm512_mask_permutexvar_ps(_mm512_permutex2var_ps(v[0], middle_order, v[1]),
                                                  kReverse.middle_third_lanes, middle_from_third,
                                                  v[2]));
      _mm512_storeu_ps(out + 32, _mm512_permutex2var_ps(v[1], last_order, v[2]));
    } else {
      for (int j = 0; j < 3; ++j) _mm512_storeu_ps(out + 16 * j, v[j]);
    }
  }
  if (p < width) {
    unpack_sse(bytes + p * 3, values + p * 3, static_cast<std::int32_t>(width - p), reverse);
  }
}

const KernelSet kAvx512{deflect_row, pack_pixels, texel_row_ssse3, unpack_row};

}  // namespace

const KernelSet* avx512_kernels() { return &kAvx512; }

}  // namespace kernels
}  // namespace vastrel

#else

namespace vastrel {
namespace kernels {
const KernelSet* avx512_kernels() { return nullptr; }
}  // namespace kernels
}  // namespace vastrel

#endif
