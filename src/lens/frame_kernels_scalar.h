#pragma once

// Scalar pieces shared by the kernel files, with internal linkage so that
// each file keeps its own copy compiled for its own instruction set.

#include <cstdint>

namespace vastrel {
namespace kernels {
namespace {

// One source row as red-green-blue-zero texels; grey sources feed all three
// colours from their channel 0, four-channel sources drop the fourth.
inline void texel_row_scalar(const std::uint8_t* line, std::int32_t width, std::int32_t channels,
                             std::uint32_t* texels) {
  if (channels >= 3) {
    for (std::int32_t x = 0; x < width; ++x, line += channels) {
      texels[x] = static_cast<std::uint32_t>(line[0]) | static_cast<std::uint32_t>(line[1]) << 8 |
                  static_cast<std::uint32_t>(line[2]) << 16;
    }
  } else {
    for (std::int32_t x = 0; x < width; ++x, line += channels) {
      texels[x] = static_cast<std::uint32_t>(line[0]) * 0x010101u;
    }
  }
}

}  // namespace
}  // namespace kernels
}  // namespace vastrel
