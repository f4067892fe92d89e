#include "lens/frame_buffers.h"

#include <cstdlib>
#include <new>

#include "base/huge_pages.h"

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
  // calloc takes a large buffer from the system as pages that read as zero
  // until they are first written, so the clearing costs nothing here and
  // the first touch happens on the render's threads, side by side.
  accumulation_.reset(static_cast<float*>(std::calloc(static_cast<std::size_t>(samples),
                                                       sizeof(float))));
  if (!accumulation_) return false;
  advise_huge_pages(accumulation_.get(), static_cast<std::size_t>(samples) * sizeof(float));
  // Every frame packs every pixel of the picture, so it is not cleared. Its
  // allocation reports a shortage by throwing; that ends here as a refusal
  // like the buffer's.
  try {
    output_.create(width, height, 3);
  } catch (const std::bad_alloc&) {
    accumulation_.reset();
    return false;
  }
  advise_huge_pages(output_.buffer(), static_cast<std::size_t>(samples));
  bytes_ = static_cast<std::int64_t>(samples) * (sizeof(float) + 1);
  all_bytes_held += bytes_;
  return true;
}

}  // namespace vastrel
