#pragma once

// PNG's row filters undone, for 8-bit samples of three or four bytes a
// pixel. libpng undoes the Paeth filter a byte at a time with a branch that
// photographs mispredict; here each pixel's bytes go through together.

#include <cstddef>
#include <cstdint>

namespace vastrel {

// Undoes filter type `filter` (0 to 4) on one row in place: `row` holds the
// row's `length` filtered bytes, `prior` the row above, already unfiltered
// (zeros above the first row). `bytes_per_pixel` is 3 or 4. False for a
// filter type PNG does not have.
bool unfilter_png_row(int filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length,
                      int bytes_per_pixel);

// Two rows in turn, `next` (filter type `next_filter`) below `row`: the same
// as two calls, faster where both are Paeth.
bool unfilter_png_rows(int filter, int next_filter, std::uint8_t* row, std::uint8_t* next,
                       const std::uint8_t* prior, std::size_t length, int bytes_per_pixel);

}  // namespace vastrel
