// The SSE2 kernels: the baseline of every x86-64 processor. Four pixels at a
// time; the double-precision steps run as two pairs, the source reads are
// plain loads (SSE2 has no gather).
#include "lens/frame_kernels.h"

#if defined(__x86_64__) && defined(__SSE2__)

#include <emmintrin.h>

#include "lens/frame_kernels_sse.h"

namespace vastrel {
namespace kernels {
namespace {

// Picks per lane without a blend instruction, which SSE2 lacks. Each mask lane must be all ones or
// all zeros, as the compare instructions produce; a mixed lane would merge bits of both values.
inline __m128d select(__m128d mask, __m128d if_set, __m128d if_clear) {
  return _mm_or_pd(_mm_and_pd(mask, if_set), _mm_andnot_pd(mask, if_clear));
}

inline std::int32_t clamp_to(std::int32_t value, std::int32_t size) {
  if (value < 0) value = 0;
  if (value >= size) value = size - 1;
  return value;
}

// The upper two 32-bit lanes moved down, for the conversions to double that
// read the lower two.
inline __m128i upper_half(__m128i value) {
  // Lanes 0 1 2 3 become 2 3 2 3; the upper two of the result are ignored by the conversions.
  return _mm_shuffle_epi32(value, _MM_SHUFFLE(3, 2, 3, 2));
}

// One channel's bilinear blend for the pixels of one pair of lanes.
inline __m128d blend_pair(__m128i a, __m128i b, __m128i c, __m128i d, __m128d gx, __m128d fx,
                          __m128d gy, __m128d fy) {
  // _mm_cvtepi32_pd reads only the lower two lanes, so for pixels 2 and 3 the caller passes each
  // corner through upper_half first. Products and sums are grouped as in the portable kernel, to
  // round the same way.
  const __m128d top =
      _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(a), gx), _mm_mul_pd(_mm_cvtepi32_pd(b), fx));
  const __m128d bottom =
      _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(c), gx), _mm_mul_pd(_mm_cvtepi32_pd(d), fx));
  return _mm_add_pd(_mm_mul_pd(top, gy), _mm_mul_pd(bottom, fy));
}

// Follows the portable row loop, but with no branches per pixel: both outcomes of a test are
// computed and a mask picks one. Names ending in _low hold pixels k and k + 1, those ending in
// _high hold k + 2 and k + 3.
void deflect_row(const DeflectArgs& args, std::int32_t row) {
  const __m128d vs = _mm_set1_pd(args.row_vs[row]);
  const __m128d dys = _mm_set1_pd(args.row_dys[row]);
  const __m128d dy2 = _mm_set1_pd(args.row_dy2[row]);
  const __m128d constant = _mm_set1_pd(args.displacement_constant);
  const __m128d per_q = _mm_set1_pd(args.displacement_per_q);
  const __m128d scale = _mm_set1_pd(args.source_scale);
  const __m128d min_radius = _mm_set1_pd(args.min_radius);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d zero = _mm_setzero_pd();
  const __m128 zero_f = _mm_setzero_ps();
  const __m128 width_f = _mm_set1_ps(args.source_width_f);
  const __m128 height_f = _mm_set1_ps(args.source_height_f);
  const __m128 undisplaced_q = _mm_set1_ps(kUndisplaced);
  const __m128i byte_mask = _mm_set1_epi32(0xFF);
  const __m128i one_i = _mm_set1_epi32(1);
  float* q_row =
      args.q_table ? args.q_table + static_cast<std::int64_t>(row) * args.stride : nullptr;
  float* out_row = args.accumulation + static_cast<std::int64_t>(row) * args.width * 3;

  // The last group is loaded whole even when fewer than four pixels remain. With width 1918 it
  // starts at k = 1916 and reads columns 1916 to 1919, so the column arrays and the q rows need
  // room up to the next multiple of four.
  for (std::int32_t k = 0; k < args.width; k += 4) {
    __m128 q;
    if (args.q_use == kReadQ) {
      q = _mm_loadu_ps(q_row + k);
    } else {
      const __m128d r_low = _mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(args.column_dx2 + k), dy2));
      const __m128d r_high = _mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(args.column_dx2 + k + 2), dy2));
      // Each conversion leaves its two floats in the lower half of a register; _mm_movelh_ps joins
      // the halves in pixel order.
      const __m128 reciprocal = _mm_movelh_ps(_mm_cvtpd_ps(_mm_div_pd(one, r_low)),
                                              _mm_cvtpd_ps(_mm_div_pd(one, r_high)));
      // The radius test is made in double, as in the portable kernel. Each 64-bit mask is all ones
      // or all zeros, so taking its lower 32 bits gives a valid float lane mask.
      const __m128 near =
          _mm_shuffle_ps(_mm_castpd_ps(_mm_cmplt_pd(r_low, min_radius)),
                         _mm_castpd_ps(_mm_cmplt_pd(r_high, min_radius)), _MM_SHUFFLE(2, 0, 2, 0));
      q = _mm_or_ps(_mm_and_ps(near, undisplaced_q), _mm_andnot_ps(near, reciprocal));
      // Writes four values even in the last group, so the q row's stride must cover the padding
      // lanes, or the start of the next row would be overwritten.
      if (args.q_use == kComputeAndStoreQ) _mm_storeu_ps(q_row + k, q);
    }
    const __m128d q_low = _mm_cvtps_pd(q);
    const __m128d q_high = _mm_cvtps_pd(_mm_movehl_ps(q, q));
    const __m128d u_low = _mm_loadu_pd(args.column_u + k);
    const __m128d u_high = _mm_loadu_pd(args.column_u + k + 2);
    const __m128d dxs_low = _mm_loadu_pd(args.column_dxs + k);
    const __m128d dxs_high = _mm_loadu_pd(args.column_dxs + k + 2);
    const __m128d d_low = args.displacements ? _mm_loadu_pd(args.displacements + k)
                                             : _mm_add_pd(constant, _mm_mul_pd(per_q, q_low));
    const __m128d d_high = args.displacements ? _mm_loadu_pd(args.displacements + k + 2)
                                              : _mm_add_pd(constant, _mm_mul_pd(per_q, q_high));
    // This comparison is false for NaN, so such a lane takes the displaced result, just as !(q <
    // 0.0f) does in the portable kernel.
    const __m128d still_low = _mm_cmplt_pd(q_low, zero);
    const __m128d still_high = _mm_cmplt_pd(q_high, zero);
    const __m128d us_low =
        select(still_low, u_low, _mm_sub_pd(u_low, _mm_mul_pd(_mm_mul_pd(q_low, dxs_low), d_low)));
    const __m128d us_high =
        select(still_high, u_high,
               _mm_sub_pd(u_high, _mm_mul_pd(_mm_mul_pd(q_high, dxs_high), d_high)));
    // vs and dys are the same for the whole row, but q and the displacement differ per pixel, so
    // the source line has to be worked out per lane.
    const __m128d vs_low =
        select(still_low, vs, _mm_sub_pd(vs, _mm_mul_pd(_mm_mul_pd(q_low, dys), d_low)));
    const __m128d vs_high =
        select(still_high, vs, _mm_sub_pd(vs, _mm_mul_pd(_mm_mul_pd(q_high, dys), d_high)));
    const __m128 x = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(scale, us_low)),
                                   _mm_cvtpd_ps(_mm_mul_pd(scale, us_high)));
    const __m128 y = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(scale, vs_low)),
                                   _mm_cvtpd_ps(_mm_mul_pd(scale, vs_high)));
    // A NaN coordinate fails these comparisons and counts as outside. The mask is used twice: as
    // bits in lanes to guard the texel reads, and whole in store_pixels to blend.
    const __m128 inside =
        _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(x, zero_f), _mm_cmplt_ps(x, width_f)),
                   _mm_and_ps(_mm_cmpgt_ps(y, zero_f), _mm_cmplt_ps(y, height_f)));
    const int lanes = _mm_movemask_ps(inside);
    // Nothing to draw in this group; its q values have been stored by now, so a later pass can
    // still read them.
    if (lanes == 0) continue;

    const __m128i ix = _mm_cvttps_epi32(x);
    const __m128i iy = _mm_cvttps_epi32(y);
    alignas(16) std::int32_t column[4];
    alignas(16) std::int32_t line[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(column), ix);
    _mm_store_si128(reinterpret_cast<__m128i*>(line), iy);
    // Zeroed because lanes outside the source are never filled below, yet still go through the
    // blend; store_pixels then discards them.
    alignas(16) std::uint32_t texel[4][4] = {};  // corner, lane
    for (int j = 0; j < 4; ++j) {
      // Keeps the reads to lanes whose position passed the test; the integer coordinates of the
      // others may be meaningless.
      if (!(lanes & (1 << j))) continue;
      const std::int32_t x0 = clamp_to(column[j], args.source_width);
      const std::int32_t x1 = clamp_to(column[j] + 1, args.source_width);
      const std::int32_t y0 = clamp_to(line[j], args.source_height);
      const std::int32_t y1 = clamp_to(line[j] + 1, args.source_height);
      texel[0][j] = args.texels[x0 + args.texel_stride * y0];
      texel[1][j] = args.texels[x1 + args.texel_stride * y0];
      texel[2][j] = args.texels[x0 + args.texel_stride * y1];
      texel[3][j] = args.texels[x1 + args.texel_stride * y1];
      // One request per group is enough, as neighbouring pixels mostly share their texel rows. If
      // lane 0 is outside, the group goes without, which costs only time.
      if (j == 0)
        prefetch_texels_ahead(&args.texels[x0 + args.texel_stride * y0], args.texel_stride);
    }
    const __m128i ta = _mm_load_si128(reinterpret_cast<const __m128i*>(texel[0]));
    const __m128i tb = _mm_load_si128(reinterpret_cast<const __m128i*>(texel[1]));
    const __m128i tc = _mm_load_si128(reinterpret_cast<const __m128i*>(texel[2]));
    const __m128i td = _mm_load_si128(reinterpret_cast<const __m128i*>(texel[3]));

    // Not clamped, unlike the indices used for the reads: the weights must come from the true
    // neighbour position. For x = 7.25, ix1 = 8 gives gx = 0.75 beside fx = 0.25.
    const __m128i ix1 = _mm_add_epi32(ix, one_i);
    const __m128i iy1 = _mm_add_epi32(iy, one_i);
    const __m128d x_low = _mm_cvtps_pd(x);
    const __m128d x_high = _mm_cvtps_pd(_mm_movehl_ps(x, x));
    const __m128d y_low = _mm_cvtps_pd(y);
    const __m128d y_high = _mm_cvtps_pd(_mm_movehl_ps(y, y));
    const __m128d fx_low = _mm_sub_pd(x_low, _mm_cvtepi32_pd(ix));
    const __m128d fx_high = _mm_sub_pd(x_high, _mm_cvtepi32_pd(upper_half(ix)));
    const __m128d gx_low = _mm_sub_pd(_mm_cvtepi32_pd(ix1), x_low);
    const __m128d gx_high = _mm_sub_pd(_mm_cvtepi32_pd(upper_half(ix1)), x_high);
    const __m128d fy_low = _mm_sub_pd(y_low, _mm_cvtepi32_pd(iy));
    const __m128d fy_high = _mm_sub_pd(y_high, _mm_cvtepi32_pd(upper_half(iy)));
    const __m128d gy_low = _mm_sub_pd(_mm_cvtepi32_pd(iy1), y_low);
    const __m128d gy_high = _mm_sub_pd(_mm_cvtepi32_pd(upper_half(iy1)), y_high);

    __m128 channel[3];
    for (int c = 0; c < 3; ++c) {
      // Brings channel c to the low byte of each lane: for texel 0x00302010 and c = 1 the result
      // is 0x20.
      const __m128i a = _mm_and_si128(_mm_srli_epi32(ta, 8 * c), byte_mask);
      const __m128i b = _mm_and_si128(_mm_srli_epi32(tb, 8 * c), byte_mask);
      const __m128i cc = _mm_and_si128(_mm_srli_epi32(tc, 8 * c), byte_mask);
      const __m128i d = _mm_and_si128(_mm_srli_epi32(td, 8 * c), byte_mask);
      const __m128d low = blend_pair(a, b, cc, d, gx_low, fx_low, gy_low, fy_low);
      const __m128d high = blend_pair(upper_half(a), upper_half(b), upper_half(cc), upper_half(d),
                                      gx_high, fx_high, gy_high, fy_high);
      // Truncates toward zero like the portable cast. Each conversion puts two integers in its
      // lower half, and the unpack joins them as lanes 0 to 3.
      channel[c] =
          _mm_cvtepi32_ps(_mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high)));
    }
    // The last argument is the number of real pixels left, 2 for k = 1916 and width 1918; it keeps
    // the padding lanes from being written past the row.
    store_pixels(out_row + k * 3, channel[0], channel[1], channel[2], inside, lanes,
                 args.width - k);
  }
}

// Texel rows stay scalar here because the byte shuffle that speeds them up needs SSSE3.
const KernelSet kSse2{deflect_row, pack_sse, texel_row_scalar, unpack_sse};

}  // namespace

const KernelSet* sse2_kernels() { return &kSse2; }

}  // namespace kernels
}  // namespace vastrel

#else

namespace vastrel {
namespace kernels {
// Builds without SSE2 still link, but get a null pointer, so callers must test the result before
// using it.
const KernelSet* sse2_kernels() { return nullptr; }
}  // namespace kernels
}  // namespace vastrel

#endif
