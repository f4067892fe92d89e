#include "lens/frame_buffers.h"

#include <atomic>

#include "base/huge_pages.h"

namespace vastrel {
namespace {

// Atomic: renders on several threads at once (the Python module) each hold
// buffers of their own.
std::atomic<std::int64_t> all_bytes_held{0};

}  // namespace

FrameBuffers::~FrameBuffers() { release(); }

std::int64_t FrameBuffers::bytes_held() { return all_bytes_held.load(); }

void FrameBuffers::release() {
  all_bytes_held -= bytes_;
  bytes_ = 0;
  output_ = RasterImage();
}

bool FrameBuffers::allocate(std::int32_t width, std::int32_t height) {
  release();
  std::int32_t samples = 0;
  if (!checked_sample_count(width, height, 3, &samples)) return false;
  // The picture comes cleared as pages that read as zero until first
  // written, so the first touch happens on the render's threads, side by
  // side, in huge pages where the system allows.
  if (!output_.create(width, height, 3, RasterImage::Samples::Cleared)) return false;
  advise_huge_pages(output_.buffer(), static_cast<std::size_t>(samples));
  bytes_ = samples;
  all_bytes_held += bytes_;
  return true;
}

}  // namespace vastrel
