#include "formats/picture_size.h"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "image/raster_image.h"

namespace vastrel {

bool accept_picture_size(const char* format, std::int64_t width, std::int64_t height,
                         std::int64_t channels, std::int32_t* sample_count) {
  if (checked_sample_count(width, height, channels, sample_count)) return true;
  std::printf("%s: a picture of %" PRId64 " x %" PRId64 " pixels with %" PRId64
              " channels is refused: it must hold 1 to %" PRId64 " samples.\n",
              format, width, height, channels, kMaxSampleCount);
  return false;
}

bool allocate_picture(const char* format, RasterImage& image, std::int32_t width,
                      std::int32_t height, std::int32_t channels) {
  try {
    image.create(width, height, channels);
    return true;
  } catch (const std::bad_alloc&) {
    std::printf("%s: not enough memory for a picture of %d x %d pixels with %d channels.\n",
                format, width, height, channels);
    return false;
  }
}

}  // namespace vastrel
