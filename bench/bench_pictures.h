#pragma once

// The benchmarks' source picture: smooth gradients with a fine pattern, so
// that neighbouring texels differ as they do in a photograph.

#include <cstdint>

#include "image/raster_image.h"

namespace vastrel::bench {

inline RasterImage photo_like_source(int width, int height) {
  RasterImage image(width, height, 3);
  std::uint8_t* samples = image.buffer();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = samples + (static_cast<std::int64_t>(y) * width + x) * 3;
      pixel[0] = static_cast<std::uint8_t>((x * 255) / width);
      pixel[1] = static_cast<std::uint8_t>((y * 255) / height);
      pixel[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
    }
  }
  return image;
}

}  // namespace vastrel::bench
