#include "formats/picture_size.h"

#include <cinttypes>
#include <cstdio>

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

}  // namespace vastrel
