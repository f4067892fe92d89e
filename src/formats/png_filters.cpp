#include "formats/png_filters.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vastrel {
namespace {

enum FilterType { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

void undo_sub(std::uint8_t* row, std::size_t length, int bpp) {
  for (std::size_t i = static_cast<std::size_t>(bpp); i < length; ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
  }
}

void undo_up(std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= length; i += 16) {
    const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), sum);
  }
#endif
  for (; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
}

void undo_average(std::uint8_t* row, const std::uint8_t* prior, std::size_t length, int bpp) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(bpp); ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
  }
  for (std::size_t i = static_cast<std::size_t>(bpp); i < length; ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
  }
}

#if defined(__SSE2__)

// A pixel's bytes as 16-bit lanes, from four bytes at `at`: for three-byte
// pixels the fourth is the next pixel's and only fills a lane never stored.
inline __m128i load_lanes(const std::uint8_t* at) {
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, at, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), _mm_setzero_si128());
}

// The same for a row's last pixel, which has nothing after it to read.
template <int kBpp>
inline __m128i load_last_pixel(const std::uint8_t* at) {
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, at, kBpp);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), _mm_setzero_si128());
}

template <int kBpp>
inline void store_pixel(std::uint8_t* at, __m128i lanes) {
  const std::uint32_t bytes =
      static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes)));
  std::memcpy(at, &bytes, kBpp);
}

inline __m128i absolute(__m128i value) {
  return _mm_max_epi16(value, _mm_sub_epi16(_mm_setzero_si128(), value));
}

inline __m128i select(__m128i mask, __m128i if_set, __m128i if_clear) {
  return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

// The predictor is the one of left (a), above (b) and upper left (c)
// nearest to a + b - c, ties going to a, then b.
template <int kBpp>
struct PaethPixels {
  __m128i a = _mm_setzero_si128();
  __m128i c = _mm_setzero_si128();

  void undo(std::uint8_t* at, __m128i b, __m128i filtered) {
    const __m128i to_a = _mm_sub_epi16(b, c);  // (a + b - c) - a
    const __m128i to_b = _mm_sub_epi16(a, c);
    const __m128i pa = absolute(to_a);
    const __m128i pb = absolute(to_b);
    const __m128i pc = absolute(_mm_add_epi16(to_a, to_b));
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i b_or_c = select(_mm_cmpgt_epi16(pb, pc), c, b);
    const __m128i predictor = select(not_a, b_or_c, a);
    a = _mm_and_si128(_mm_add_epi16(filtered, predictor), _mm_set1_epi16(0xFF));
    store_pixel<kBpp>(at, a);
    c = b;
  }
};

template <int kBpp>
void undo_paeth_pixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
  PaethPixels<kBpp> pixels;
  const std::size_t last = length - kBpp;
  for (std::size_t i = 0; i < last; i += kBpp) {
    pixels.undo(row + i, load_lanes(prior + i), load_lanes(row + i));
  }
  pixels.undo(row + last, load_last_pixel<kBpp>(prior + last), load_last_pixel<kBpp>(row + last));
}

void undo_paeth(std::uint8_t* row, const std::uint8_t* prior, std::size_t length, int bpp) {
  if (bpp == 3) {
    undo_paeth_pixels<3>(row, prior, length);
  } else {
    undo_paeth_pixels<4>(row, prior, length);
  }
}

// Two rows, the second a pixel behind the first: each pixel waits on the one
// before it in its row, so two rows' chains side by side keep the processor
// twice as busy.
template <int kBpp>
void undo_paeth_pair(std::uint8_t* row, std::uint8_t* next, const std::uint8_t* prior,
                     std::size_t length) {
  PaethPixels<kBpp> first;
  PaethPixels<kBpp> second;
  const std::size_t last = length - kBpp;
  // The second row's pixel above is the first row's pixel just undone,
  // taken from its register: read back, its bytes would come from two
  // stores at once, which the processor cannot forward to a load.
  if (last == 0) {
    first.undo(row, load_last_pixel<kBpp>(prior), load_last_pixel<kBpp>(row));
    second.undo(next, first.a, load_last_pixel<kBpp>(next));
    return;
  }
  first.undo(row, load_lanes(prior), load_lanes(row));
  __m128i above = first.a;
  for (std::size_t i = kBpp; i < last; i += kBpp) {
    first.undo(row + i, load_lanes(prior + i), load_lanes(row + i));
    second.undo(next + i - kBpp, above, load_lanes(next + i - kBpp));
    above = first.a;
  }
  first.undo(row + last, load_last_pixel<kBpp>(prior + last), load_last_pixel<kBpp>(row + last));
  second.undo(next + last - kBpp, above, load_lanes(next + last - kBpp));
  second.undo(next + last, first.a, load_last_pixel<kBpp>(next + last));
}

#else

void undo_paeth(std::uint8_t* row, const std::uint8_t* prior, std::size_t length, int bpp) {
  for (std::size_t i = 0; i < length; ++i) {
    const int a = i >= static_cast<std::size_t>(bpp) ? row[i - bpp] : 0;
    const int b = prior[i];
    const int c = i >= static_cast<std::size_t>(bpp) ? prior[i - bpp] : 0;
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    row[i] = static_cast<std::uint8_t>(row[i] + predictor);
  }
}

#endif

}  // namespace

bool unfilter_png_rows(int filter, int next_filter, std::uint8_t* row, std::uint8_t* next,
                       const std::uint8_t* prior, std::size_t length, int bytes_per_pixel) {
#if defined(__SSE2__)
  if (filter == kPaeth && next_filter == kPaeth) {
    if (bytes_per_pixel == 3) {
      undo_paeth_pair<3>(row, next, prior, length);
    } else {
      undo_paeth_pair<4>(row, next, prior, length);
    }
    return true;
  }
#endif
  return unfilter_png_row(filter, row, prior, length, bytes_per_pixel) &&
         unfilter_png_row(next_filter, next, row, length, bytes_per_pixel);
}

bool unfilter_png_row(int filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length,
                      int bytes_per_pixel) {
  switch (filter) {
    case kNone: return true;
    case kSub: undo_sub(row, length, bytes_per_pixel); return true;
    case kUp: undo_up(row, prior, length); return true;
    case kAverage: undo_average(row, prior, length, bytes_per_pixel); return true;
    case kPaeth: undo_paeth(row, prior, length, bytes_per_pixel); return true;
    default: return false;
  }
}

}  // namespace vastrel
