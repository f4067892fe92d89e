// The AVX2 kernels: four pixels at a time with the double-precision steps in
// one register each, and each pixel's texels read as two pairs (a texel and
// its right neighbour) by 64-bit gathers. This file is compiled
// with -mavx2 (never -mfma: a fused multiply-add would change pixels) and is
// used only after the processor has been asked whether it has AVX2.
#include "lens/frame_kernels.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>

#include "lens/frame_kernels_sse.h"

namespace vastrel {
namespace kernels {
namespace {

// The low 32 bits of each 64-bit lane: a double-precision lane mask narrowed
// to single-precision lanes.
inline __m128 narrow_mask(__m256d mask) {
  const __m256i picked = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(mask),
                                                     _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
  return _mm_castsi128_ps(_mm256_castsi256_si128(picked));
}

void deflect_row(const DeflectArgs& args, std::int32_t row) {
  const __m256d vs = _mm256_set1_pd(args.row_vs[row]);
  const __m256d dys = _mm256_set1_pd(args.row_dys[row]);
  const __m256d dy2 = _mm256_set1_pd(args.row_dy2[row]);
  const __m256d constant = _mm256_set1_pd(args.displacement_constant);
  const __m256d per_q = _mm256_set1_pd(args.displacement_per_q);
  const __m256d scale = _mm256_set1_pd(args.source_scale);
  const __m256d min_radius = _mm256_set1_pd(args.min_radius);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d zero = _mm256_setzero_pd();
  const __m128 zero_f = _mm_setzero_ps();
  const __m128 width_f = _mm_set1_ps(args.source_width_f);
  const __m128 height_f = _mm_set1_ps(args.source_height_f);
  const __m128 undisplaced_q = _mm_set1_ps(kUndisplaced);
  const __m128i zero_i = _mm_setzero_si128();
  const __m128i one_i = _mm_set1_epi32(1);
  const __m128i last_column = _mm_set1_epi32(args.source_width - 1);
  const __m128i last_row = _mm_set1_epi32(args.source_height - 1);
  const __m128i texel_stride = _mm_set1_epi32(args.texel_stride);
  const __m256i byte_mask = _mm256_set1_epi32(0xFF);
  const long long* texels = reinterpret_cast<const long long*>(args.texels);
  float* q_row =
      args.q_table ? args.q_table + static_cast<std::int64_t>(row) * args.stride : nullptr;
  float* out_row = args.accumulation + static_cast<std::int64_t>(row) * args.width * 3;

  for (std::int32_t k = 0; k < args.width; k += 4) {
    __m128 q;
    if (args.q_use == kReadQ) {
      q = _mm_loadu_ps(q_row + k);
    } else {
      const __m256d r = _mm256_sqrt_pd(_mm256_add_pd(_mm256_loadu_pd(args.column_dx2 + k), dy2));
      const __m128 reciprocal = _mm256_cvtpd_ps(_mm256_div_pd(one, r));
      const __m128 near = narrow_mask(_mm256_cmp_pd(r, min_radius, _CMP_LT_OQ));
      q = _mm_blendv_ps(reciprocal, undisplaced_q, near);
      if (args.q_use == kComputeAndStoreQ) _mm_storeu_ps(q_row + k, q);
    }
    const __m256d qd = _mm256_cvtps_pd(q);
    const __m256d d = args.displacements ? _mm256_loadu_pd(args.displacements + k)
                                         : _mm256_add_pd(constant, _mm256_mul_pd(per_q, qd));
    const __m256d still = _mm256_cmp_pd(qd, zero, _CMP_LT_OQ);
    const __m256d u = _mm256_loadu_pd(args.column_u + k);
    const __m256d dxs = _mm256_loadu_pd(args.column_dxs + k);
    const __m256d u_shown =
        _mm256_blendv_pd(_mm256_sub_pd(u, _mm256_mul_pd(_mm256_mul_pd(qd, dxs), d)), u, still);
    const __m256d v_shown =
        _mm256_blendv_pd(_mm256_sub_pd(vs, _mm256_mul_pd(_mm256_mul_pd(qd, dys), d)), vs, still);
    const __m128 x = _mm256_cvtpd_ps(_mm256_mul_pd(scale, u_shown));
    const __m128 y = _mm256_cvtpd_ps(_mm256_mul_pd(scale, v_shown));
    const __m128 inside =
        _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(x, zero_f), _mm_cmplt_ps(x, width_f)),
                   _mm_and_ps(_mm_cmpgt_ps(y, zero_f), _mm_cmplt_ps(y, height_f)));
    const int lanes = _mm_movemask_ps(inside);
    if (lanes == 0) continue;

    const __m128i ix = _mm_cvttps_epi32(x);
    const __m128i iy = _mm_cvttps_epi32(y);
    const __m128i ix1 = _mm_add_epi32(ix, one_i);
    const __m128i iy1 = _mm_add_epi32(iy, one_i);
    const __m128i x0 = _mm_min_epi32(_mm_max_epi32(ix, zero_i), last_column);
    const __m128i y0 = _mm_min_epi32(_mm_max_epi32(iy, zero_i), last_row);
    // Clamped, every lane's position lies in the table, the outside ones
    // too. Each 64-bit gather brings a texel and its right neighbour; the
    // permute puts the four left texels in the lower half, the right ones in
    // the upper.
    const __m128i lower = _mm_add_epi32(x0, _mm_mullo_epi32(y0, texel_stride));
    prefetch_texels_ahead(args.texels + _mm_cvtsi128_si32(lower), args.texel_stride);
    const __m256i halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i ab =
        _mm256_permutevar8x32_epi32(_mm256_i32gather_epi64(texels, lower, 4), halves);
    const __m256i cd = _mm256_permutevar8x32_epi32(
        _mm256_i32gather_epi64(texels, _mm_add_epi32(lower, texel_stride), 4), halves);

    const __m256d xd = _mm256_cvtps_pd(x);
    const __m256d yd = _mm256_cvtps_pd(y);
    const __m256d fx = _mm256_sub_pd(xd, _mm256_cvtepi32_pd(ix));
    const __m256d gx = _mm256_sub_pd(_mm256_cvtepi32_pd(ix1), xd);
    const __m256d fy = _mm256_sub_pd(yd, _mm256_cvtepi32_pd(iy));
    const __m256d gy = _mm256_sub_pd(_mm256_cvtepi32_pd(iy1), yd);

    __m128 channel[3];
    for (int c = 0; c < 3; ++c) {
      const __m256i ab_samples = _mm256_and_si256(_mm256_srli_epi32(ab, 8 * c), byte_mask);
      const __m256i cd_samples = _mm256_and_si256(_mm256_srli_epi32(cd, 8 * c), byte_mask);
      const __m256d a = _mm256_cvtepi32_pd(_mm256_castsi256_si128(ab_samples));
      const __m256d b = _mm256_cvtepi32_pd(_mm256_extracti128_si256(ab_samples, 1));
      const __m256d cc = _mm256_cvtepi32_pd(_mm256_castsi256_si128(cd_samples));
      const __m256d d = _mm256_cvtepi32_pd(_mm256_extracti128_si256(cd_samples, 1));
      const __m256d top = _mm256_add_pd(_mm256_mul_pd(a, gx), _mm256_mul_pd(b, fx));
      const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(cc, gx), _mm256_mul_pd(d, fx));
      const __m256d value = _mm256_add_pd(_mm256_mul_pd(top, gy), _mm256_mul_pd(bottom, fy));
      channel[c] = _mm_cvtepi32_ps(_mm256_cvttpd_epi32(value));
    }
    store_pixels(out_row + k * 3, channel[0], channel[1], channel[2], inside, lanes,
                 args.width - k);
  }
}

const KernelSet kAvx2{deflect_row, pack_sse, texel_row_ssse3, unpack_sse};

}  // namespace

const KernelSet* avx2_kernels() { return &kAvx2; }

}  // namespace kernels
}  // namespace vastrel

#else

namespace vastrel {
namespace kernels {
const KernelSet* avx2_kernels() { return nullptr; }
}  // namespace kernels
}  // namespace vastrel

#endif
