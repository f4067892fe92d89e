#pragma once

// The picture a render makes, made once for a still or for a whole
// animation. It is also the render's accumulation buffer: FrameRenderer
// renders into it in place (a null accumulation), so a pixel whose source
// point leaves the picture keeps its colour from the frame before, and no
// buffer of floats is needed beside it.

#include <cstdint>

#include "image/raster_image.h"

namespace vastrel {

class FrameBuffers {
 public:
  FrameBuffers() = default;
  ~FrameBuffers();
  FrameBuffers(const FrameBuffers&) = delete;
  FrameBuffers& operator=(const FrameBuffers&) = delete;

  // Makes the output picture of width × height, three channels, all zero
  // (black), as the accumulation starts. False, with nothing held, when
  // W × H × 3 is beyond what a picture may hold or the memory is not there.
  bool allocate(std::int32_t width, std::int32_t height);

  RasterImage& output() { return output_; }

  // Bytes held by all FrameBuffers of the process; 0 when none holds any.
  static std::int64_t bytes_held();

 private:
  void release();

  RasterImage output_;
  std::int64_t bytes_ = 0;
};

}  // namespace vastrel
