#include "lens/frame_buffers.h"

#include <new>

namespace vastrel {
namespace {

std::int64_t all_bytes_held = 0;

}  // namespace

FrameBuffers::~FrameBuffers() { release(); }

std::int64_t FrameBuffers::bytes_held() { return all_bytes_held; }

void FrameBuffers::release() {
  all_bytes_held -= bytes_;
  bytes_ = 0;
  accumulation_.reset();
  output_ = RasterImage();
}

bool FrameBuffers::allocate(std::int32_t width, std::int32_t height) {
  release();
  std::int32_t samples = 0;
  if (!checked_sample_count(width, height, 3, &samples)) return false;
  accumulation_.reset(new (std::nothrow) float[static_cast<std::size_t>(samples)]());
  if (!accumulation_) return false;
  // The picture's own allocation reports a shortage by throwing; it ends
  // here as a refusal like the buffer's.
  try {
    output_ = RasterImage(width, height, 3);
  } catch (const std::bad_alloc&) {
    accumulation_.reset();
    return false;
  }
  bytes_ = static_cast<std::int64_t>(samples) * (sizeof(float) + 1);
  all_bytes_held += bytes_;
  return true;
}

}  // namespace vastrel
