/*
 * Guards the picture readers against headers that claim more than the file can back. A reader
 * passes what bytes_left_in measures to holds_enough_of_picture, and has the size accepted before
 * allocate_picture takes memory. Nothing is kept between calls, and each refusal prints its own
 * line, so a caller need only give up.
 */
#include "formats/picture_size.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

#include "image/raster_image.h"

namespace vastrel {

std::int64_t bytes_left_in(std::FILE* stream) {
  const off_t position = ftello(stream);
  if (position < 0) return -1;
  struct stat status {};
  const int descriptor = fileno(stream);
  if (descriptor >= 0) {
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    // A position past the end gives 0, since a negative result would count as unknown and pass the
    // share check.
    return status.st_size > position ? static_cast<std::int64_t>(status.st_size - position) : 0;
  }
  // A stream without a descriptor (a memory stream) is measured by seeking.
  if (fseeko(stream, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(stream);
  // Seeks back before judging `end`, so a failed ftello does not leave the stream at its end.
  if (fseeko(stream, position, SEEK_SET) != 0 || end < 0) return -1;
  return end > position ? static_cast<std::int64_t>(end - position) : 0;
}

bool holds_enough_of_picture(const char* format, const char* what, std::int64_t present,
                             std::int64_t least, std::int64_t width, std::int64_t height) {
  // Rounds up: a least of 100 bytes needs (100 + 15) / 16 = 7, so 6 are refused.
  const std::int64_t needed = (least + kLeastCodedShare - 1) / kLeastCodedShare;
  if (present < 0 || present >= needed) return true;
  std::printf("%s: the file holds %" PRId64 " bytes of %s, less than 1/%" PRId64 " of the %" PRId64
              " bytes a %" PRId64 " x %" PRId64 " picture takes at the least; it is refused.\n",
              format, present, what, kLeastCodedShare, least, width, height);
  return false;
}


// The 64-bit parameters keep an unsigned header width such as 4294967295 from turning negative
// before the check.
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
  if (image.create(width, height, channels)) return true;
  std::printf("%s: not enough memory for a picture of %d x %d pixels with %d channels.\n", format,
              width, height, channels);
  return false;
}

}  // namespace vastrel
