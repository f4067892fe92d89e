#pragma once

#include <cstdint>

namespace vastrel {

// Checks a header's width × height × channels with checked_sample_count
// before anything is allocated. When the size makes no picture of the data
// model (zero, negative or more than kMaxSampleCount samples), prints one
// refusal line naming the format on standard output and returns false.
bool accept_picture_size(const char* format, std::int64_t width, std::int64_t height,
                         std::int64_t channels, std::int32_t* sample_count);

}  // namespace vastrel
