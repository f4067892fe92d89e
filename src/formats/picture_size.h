#pragma once

#include <cstdint>
#include <cstdio>

namespace vastrel {

// A file may hold less than its header claims: a picture cut off in a
// download still loads, its missing part read as 255. A file that holds less
// than a sixteenth of the fewest bytes in which its claimed picture could be
// coded at all is no cut picture but a false claim, and reading it would cost
// far more memory and time than the file is worth: it is refused.
constexpr std::int64_t kLeastCodedShare = 16;

// The bytes from the stream's position to its end, or -1 when the stream
// cannot tell (a pipe).
std::int64_t bytes_left_in(std::FILE* stream);

// True when `present` bytes of `what` (pixel data, scans) are at least a
// sixteenth of `least`, the fewest bytes any file could code the claimed
// width x height picture in, or when `present` is unknown (-1). Otherwise
// prints one refusal line naming the format on standard output and returns
// false.
bool holds_enough_of_picture(const char* format, const char* what, std::int64_t present,
                             std::int64_t least, std::int64_t width, std::int64_t height);


// Checks a header's width × height × channels with checked_sample_count
// before anything is allocated. When the size makes no picture of the data
// model (zero, negative or more than kMaxSampleCount samples), prints one
// refusal line naming the format on standard output and returns false.
bool accept_picture_size(const char* format, std::int64_t width, std::int64_t height,
                         std::int64_t channels, std::int32_t* sample_count);

class RasterImage;

// Shapes `image` for a picture accepted above. When the memory for it cannot
// be had, prints one refusal line naming the format on standard output and
// returns false, the image as it was.
bool allocate_picture(const char* format, RasterImage& image, std::int32_t width,
                      std::int32_t height, std::int32_t channels);

}  // namespace vastrel
