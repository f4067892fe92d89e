#pragma once

#include <cstdint>

namespace vastrel {

// Checks a header's width × height × channels with checked_sample_count
// before anything is allocated. When the size makes no picture of the data
// model (zero, negative or more than kMaxSampleCount samples), prints one
// refusal line naming the format on standard output and returns false.
bool accept_picture_size(const char* format, std::int64_t width, std::int64_t height,
                         std::int64_t channels, std::int32_t* sample_count);

class RasterImage;

// Shapes `image` for a picture accepted above. When the memory for it cannot
// be had, prints one refusal line naming the format on standard output and
// returns false instead of letting std::bad_alloc end the program.
bool allocate_picture(const char* format, RasterImage& image, std::int32_t width,
                      std::int32_t height, std::int32_t channels);

}  // namespace vastrel
