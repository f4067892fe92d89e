#pragma once

// The two buffers a render needs: the output picture (W × H × 3 samples) and
// the single-precision accumulation buffer the lens mapping adds into, made
// once for a still or for a whole animation.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "image/raster_image.h"

namespace vastrel {

class FrameBuffers {
 public:
  FrameBuffers() = default;
  ~FrameBuffers();
  FrameBuffers(const FrameBuffers&) = delete;
  FrameBuffers& operator=(const FrameBuffers&) = delete;

  // Makes both buffers for a picture of width × height, the accumulation
  // cleared to 0 (a pixel whose source point leaves the picture stays black,
  // or in an animation keeps its colour from the frame before). False, with
  // nothing held, when W × H × 3 is beyond what a picture may hold or the
  // memory is not there.
  bool allocate(std::int32_t width, std::int32_t height);

  RasterImage& output() { return output_; }
  float* accumulation() { return accumulation_.get(); }

  // Bytes held by all FrameBuffers of the process; 0 when none holds any.
  static std::int64_t bytes_held();

 private:
  void release();

  struct Free {
    void operator()(float* buffer) const { std::free(buffer); }
  };
  RasterImage output_;
  std::unique_ptr<float, Free> accumulation_;
  std::int64_t bytes_ = 0;
};

}  // namespace vastrel
