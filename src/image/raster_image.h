#pragma once

#include <cstdint>
#include <cstdio>

namespace vastrel {

// The largest sample count a picture may have: positions and lengths are signed
// 32-bit numbers.
constexpr std::int64_t kMaxSampleCount = 2147483647;

// Multiplies width × height × channels without overflow. Returns true and
// stores the product when every factor is positive and the product fits
// kMaxSampleCount; returns false otherwise. Every reader and every render
// buffer sizes itself through this one helper.
bool checked_sample_count(std::int64_t width, std::int64_t height, std::int64_t channels,
                          std::int32_t* count);

// What the sample-position guard shows before it ends the process. The
// window-system layer installs its message box here; until one is installed the
// notice goes to standard error.
using FatalNoticeHandler = void (*)(const char* text, const char* caption);
void set_fatal_notice_handler(FatalNoticeHandler handler);

// The one in-memory picture: interleaved 8-bit samples, row 0 at the bottom,
// rows of exactly width × channels bytes.
class RasterImage {
 public:
  RasterImage() = default;
  // An all-zero picture, for shapes that cannot fail to fit (small test
  // pictures, the sample picture); when the shape is no picture or the
  // memory is not there, an empty one of `channels` channels: check empty(),
  // or use create(), which says.
  RasterImage(std::int32_t width, std::int32_t height, std::int32_t channels);
  ~RasterImage();

  RasterImage(const RasterImage&) = delete;
  RasterImage& operator=(const RasterImage&) = delete;
  RasterImage(RasterImage&& other) noexcept;
  RasterImage& operator=(RasterImage&& other) noexcept;

  enum class Samples { Uninitialised, Cleared };
  // Shapes the image as width × height × channels samples, the size checked
  // with checked_sample_count as the readers check theirs. A new shape with
  // the same sample count keeps the buffer (and, uninitialised, its bytes);
  // any other count gets a new buffer. False when the size makes no picture
  // or the memory is not there: the image is then as it was.
  [[nodiscard]] bool create(std::int32_t width, std::int32_t height, std::int32_t channels,
                            Samples samples = Samples::Uninitialised);

  // No samples and no buffer, `channels` kept: the picture a reader fills.
  void clear(std::int32_t channels);

  void fill_channel(std::uint8_t value, std::int32_t channel);

  // The guarded sample position: (x + width × y) × channels + channel. Any
  // index outside the buffer prints the five numbers, shows "size over flow"
  // and ends the process with a failure status.
  std::int32_t index_of(std::int32_t x, std::int32_t y, std::int32_t channel) const;

  // Reads blue, green, red from the stream into channels 2, 1, 0 of one pixel;
  // a byte missing at end of file reads as 255.
  void read_pixel_bgr(std::int32_t x, std::int32_t y, std::FILE* file);

  // Reads a big-endian integer of 2 or 4 bytes into *destination (a 16-bit or
  // 32-bit integer); a byte missing at end of file counts as 255.
  static void read_big_endian(void* destination, int size, std::FILE* file);

  // Bilinear interpolation of one channel at (x, y), x and y not negative.
  // Makes no index test: the caller keeps 0 < x < width and 0 < y < height.
  std::int32_t sample_bilinear(float x, float y, std::int32_t channel) const {
    const std::int32_t ix = static_cast<std::int32_t>(x);
    const std::int32_t iy = static_cast<std::int32_t>(y);
    const std::int32_t x0 = clamp_column(ix);
    const std::int32_t x1 = clamp_column(ix + 1);
    const std::int32_t y0 = clamp_row(iy);
    const std::int32_t y1 = clamp_row(iy + 1);
    const double a = buffer_[(x0 + width_ * y0) * channels_ + channel];
    const double b = buffer_[(x1 + width_ * y0) * channels_ + channel];
    const double c = buffer_[(x0 + width_ * y1) * channels_ + channel];
    const double d = buffer_[(x1 + width_ * y1) * channels_ + channel];
    // Weights come from the unclamped integer parts, so a coordinate on the
    // last column or row blends it with itself.
    const double fx = static_cast<double>(x) - ix;
    const double gx = (ix + 1) - static_cast<double>(x);
    const double fy = static_cast<double>(y) - iy;
    const double gy = (iy + 1) - static_cast<double>(y);
    const double value = (a * gx + b * fx) * gy + (c * gx + d * fx) * fy;
    return static_cast<std::int32_t>(value);
  }

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t channels() const { return channels_; }
  std::int32_t length() const { return length_; }
  std::uint8_t* buffer() { return buffer_; }
  const std::uint8_t* buffer() const { return buffer_; }
  bool empty() const { return length_ == 0; }

 private:
  std::int32_t clamp_column(std::int32_t x) const {
    if (x < 0) x = 0;
    if (x >= width_) x = width_ - 1;
    return x;
  }
  std::int32_t clamp_row(std::int32_t y) const {
    if (y < 0) y = 0;
    if (y >= height_) y = height_ - 1;
    return y;
  }
  void release();

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t channels_ = 0;
  std::int32_t length_ = 0;
  std::uint8_t* buffer_ = nullptr;
};

// Ends the process after a sample position outside a buffer: prints the five
// numbers, shows the "size over flow" box and exits with a failure status.
[[noreturn]] void fail_sample_position(std::int32_t x, std::int32_t y, std::int32_t channel,
                                       std::int32_t index, std::int32_t length);

}  // namespace vastrel
