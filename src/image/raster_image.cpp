/*
 * Keeps the storage behind a picture: shapes it, hands it on, checks sample positions and reads
 * samples and integers from a stream. A new shape passes checked_sample_count before create
 * touches any member, so length_ equals width_ × height_ × channels_ and fits a signed 32-bit
 * index. One image at a time owns buffer_, which comes from malloc or calloc and goes back through
 * release. A position that index_of finds outside the buffer goes to fail_sample_position, which
 * calls the installed handler and ends the process.
 */
#include "image/raster_image.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace vastrel {
namespace {

void print_notice_to_stderr(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

// Not null at any time: set_fatal_notice_handler turns a null handler back into this default, so
// fail_sample_position calls it untested.
FatalNoticeHandler fatal_notice_handler = print_notice_to_stderr;

}  // namespace

bool checked_sample_count(std::int64_t width, std::int64_t height, std::int64_t channels,
                          std::int32_t* count) {
  if (width <= 0 || height <= 0 || channels <= 0) return false;
  // Bounding each factor first keeps both products below within 64 bits.
  if (width > kMaxSampleCount || height > kMaxSampleCount || channels > kMaxSampleCount) {
    return false;
  }
  const std::int64_t pixels = width * height;  // both below 2^31: fits 64 bits
  // 50000 × 50000 is 2,500,000,000 pixels and stops here; 30000 × 30000 passes with 900,000,000,
  // but three channels make 2,700,000,000 samples and fail the next test. *count is written only
  // on success.
  if (pixels > kMaxSampleCount) return false;
  const std::int64_t samples = pixels * channels;
  if (samples > kMaxSampleCount) return false;
  *count = static_cast<std::int32_t>(samples);
  return true;
}

void set_fatal_notice_handler(FatalNoticeHandler handler) {
  fatal_notice_handler = handler ? handler : print_notice_to_stderr;
}

void fail_sample_position(std::int32_t x, std::int32_t y, std::int32_t channel, std::int32_t index,
                          std::int32_t length) {
  std::printf("%d %d %d %d %d\n", x, y, channel, index, length);
  // The numbers leave the output buffer before the handler runs, whatever the handler then does.
  std::fflush(stdout);
  fatal_notice_handler("size over flow", "error");
  // A position outside the buffer is a failure; the process says so.
  std::exit(EXIT_FAILURE);
}

RasterImage::RasterImage(std::int32_t width, std::int32_t height, std::int32_t channels) {
  // Cleared by calloc: a large picture comes as pages that read as zero
  // until first written, so the clearing costs nothing until then.
  if (!create(width, height, channels, Samples::Cleared)) clear(channels);
}

RasterImage::~RasterImage() { release(); }

RasterImage::RasterImage(RasterImage&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      channels_(std::exchange(other.channels_, 0)),
      length_(std::exchange(other.length_, 0)),
      buffer_(std::exchange(other.buffer_, nullptr)) {}

RasterImage& RasterImage::operator=(RasterImage&& other) noexcept {
  // Without this test a self-move would free the very buffer it is about to take.
  if (this != &other) {
    release();
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    channels_ = std::exchange(other.channels_, 0);
    length_ = std::exchange(other.length_, 0);
    buffer_ = std::exchange(other.buffer_, nullptr);
  }
  return *this;
}

// Leaves length_ and the shape as they were, so callers other than the destructor must set them
// straight afterwards.
void RasterImage::release() {
  std::free(buffer_);
  buffer_ = nullptr;
}

bool RasterImage::create(std::int32_t width, std::int32_t height, std::int32_t channels,
                         Samples samples) {
  std::int32_t length = 0;
  if (!checked_sample_count(width, height, channels, &length)) return false;
  const bool cleared = samples == Samples::Cleared;
  // Going from 4 × 3 × 3 to 6 × 2 × 3 keeps the buffer, both being 36 samples. length is at least
  // 1 here, so an equal length_ means buffer_ exists.
  if (length == length_) {
    if (cleared) std::memset(buffer_, 0, static_cast<std::size_t>(length_));
  } else {
    // The new buffer first, so that a shortage leaves the image as it was.
    const std::size_t bytes = static_cast<std::size_t>(length);
    void* memory = cleared ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (!memory) return false;
    release();
    buffer_ = static_cast<std::uint8_t*>(memory);
    length_ = length;
  }
  width_ = width;
  height_ = height;
  channels_ = channels;
  return true;
}

void RasterImage::clear(std::int32_t channels) {
  release();
  width_ = 0;
  height_ = 0;
  length_ = 0;
  channels_ = channels;
}

void RasterImage::fill_channel(std::uint8_t value, std::int32_t channel) {
  if (length_ == 0) return;
  // The first and last positions are guarded as every position would be;
  // those between lie within the buffer.
  index_of(width_ - 1, height_ - 1, channel);
  // A channel number too high has already failed at the last pixel; a negative one fails here at
  // the latest.
  std::uint8_t* sample = buffer_ + index_of(0, 0, channel);
  const std::int64_t pixels = static_cast<std::int64_t>(width_) * height_;
  for (std::int64_t i = 0; i < pixels; ++i, sample += channels_) *sample = value;
}

std::int32_t RasterImage::index_of(std::int32_t x, std::int32_t y, std::int32_t channel) const {
  // Formed in 64 bits so that a wild position is caught, not wrapped.
  const std::int64_t index =
      (static_cast<std::int64_t>(x) + static_cast<std::int64_t>(width_) * y) * channels_ + channel;
  // In a 4 × 3 × 3 picture (1, 2, 1) gives (1 + 4 × 2) × 3 + 1 = 28, below 36. An empty picture
  // has no valid index.
  if (index < 0 || index >= length_) {
    fail_sample_position(x, y, channel, static_cast<std::int32_t>(index), length_);
  }
  return static_cast<std::int32_t>(index);
}

void RasterImage::read_pixel_bgr(std::int32_t x, std::int32_t y, std::FILE* file) {
  // The end-of-file code's low byte is 255.
  buffer_[index_of(x, y, 2)] = static_cast<std::uint8_t>(std::fgetc(file));
  buffer_[index_of(x, y, 1)] = static_cast<std::uint8_t>(std::fgetc(file));
  buffer_[index_of(x, y, 0)] = static_cast<std::uint8_t>(std::fgetc(file));
}

// Bytes 1 and 2 give 1 × 256 + 2 = 258; if the file ends after the 1, the result is 256 + 255 =
// 511.
void RasterImage::read_big_endian(void* destination, int size, std::FILE* file) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) {
    const int byte = std::fgetc(file);
    value = value * 256u + (byte == EOF ? 255u : static_cast<std::uint32_t>(byte));
  }
  // Narrowed before copying, so that the low half is stored whatever the machine's byte order. Any
  // size but 2 stores four bytes, and the destination must have room for them.
  if (size == 2) {
    const std::uint16_t narrow = static_cast<std::uint16_t>(value);
    std::memcpy(destination, &narrow, sizeof narrow);
  } else {
    std::memcpy(destination, &value, sizeof value);
  }
}

}  // namespace vastrel
