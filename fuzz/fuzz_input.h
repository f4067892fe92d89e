#pragma once

// Shared pieces of the reader fuzz targets: the input handed over as an open
// stream, the way the program hands a file to a reader, and the cap on the
// picture size that keeps one input from spending its time filling gigabytes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "window/headless/headless_window_system.h"

namespace vastrel::fuzz {

// The largest picture, in samples, a fuzz input may claim. The readers accept
// up to 2^31 - 1 samples; a header claiming that much is legitimate, but
// allocating and filling it on every mutation would only measure the memory
// system. A million samples (590 x 590 x 3) keep every path
// of the readers within reach at thousands of inputs a second. The refusal
// of larger headers has its own tests.
constexpr std::int64_t kMaxFuzzSamples = std::int64_t{1} << 20;

inline bool picture_too_large(std::int64_t width, std::int64_t height, std::int64_t channels) {
  if (width < 0) width = -width;
  if (height < 0) height = -height;
  // Each factor alone first, so the product cannot overflow.
  if (width > kMaxFuzzSamples || height > kMaxFuzzSamples || channels > kMaxFuzzSamples) {
    return true;
  }
  return width * height > kMaxFuzzSamples / channels;
}

// The input as a stream read from a real file descriptor (an anonymous memory
// file): fileno, fstat, seeking and end of file behave as with a file on disk.
class InputStream {
 public:
  InputStream(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("vastrel-fuzz-input", MFD_CLOEXEC);
    if (fd < 0) return;
    std::size_t written = 0;
    while (written < size) {
      const ssize_t n = write(fd, data + written, size - written);
      if (n <= 0) {
        close(fd);
        return;
      }
      written += static_cast<std::size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    file_ = fdopen(fd, "rb");
    if (!file_) close(fd);
  }
  ~InputStream() {
    if (file_) std::fclose(file_);
  }
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_ = nullptr;
};

// Big- and little-endian fields of the raw input; `fallback` when the input
// ends before the field does.
inline std::uint32_t big_endian(const std::uint8_t* data, std::size_t size, std::size_t offset,
                                int bytes, std::uint32_t fallback) {
  if (offset + bytes > size) return fallback;
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | data[offset + i];
  return value;
}
inline std::uint32_t little_endian(const std::uint8_t* data, std::size_t size, std::size_t offset,
                                   int bytes, std::uint32_t fallback) {
  if (offset + bytes > size) return fallback;
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | data[offset + i];
  return value;
}

// Message boxes shown by a reader are answered by the headless window system,
// which keeps a record of each; forget them between inputs.
inline void forget_window_system_state() { ws::headless::reset(); }

}  // namespace vastrel::fuzz
