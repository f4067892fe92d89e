#pragma once

// Helpers shared by the picture-file tests: in-memory streams, captured
// standard output, temporary folders, patterned pictures and the external
// tools (ImageMagick's convert, ffmpeg, ffprobe) that check our files.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/raster_image.h"

namespace vastrel::test {

using Bytes = std::vector<std::uint8_t>;

// A stream holding exactly these bytes, positioned at the start.
inline std::FILE* stream_of(const Bytes& bytes) {
  std::FILE* file = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
}

// Everything a stream holds.
inline Bytes contents_of(std::FILE* file) {
  std::fflush(file);
  Bytes bytes;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  return bytes;
}

inline Bytes read_file(const std::string& path) {
  Bytes bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    bytes = contents_of(file);
    std::fclose(file);
  }
  return bytes;
}

inline void write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

inline bool file_exists(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file) std::fclose(file);
  return file != nullptr;
}

// Little- and big-endian pieces for building headers.
inline void put_le(Bytes& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void put_be(Bytes& out, std::uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A fresh folder, removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/vastrel-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~TempFolder() {
    if (!path_.empty()) std::system(("chmod -R u+w '" + path_ + "'; rm -rf '" + path_ + "'").c_str());
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a shell command; its standard output, and whether it exited with 0.
struct CommandResult {
  int status = -1;
  std::string output;
};
inline CommandResult run_command(const std::string& command) {
  CommandResult result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    result.output.append(chunk, got);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// ImageMagick itself, not a wrapper that may sit earlier on the PATH.
inline std::string convert_tool() {
  return file_exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

// A picture whose every sample differs from its neighbours in a known way.
inline RasterImage pattern_image(int width, int height, int channels) {
  RasterImage image(width, height, channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        image.buffer()[image.index_of(x, y, c)] =
            static_cast<std::uint8_t>((x * 37 + y * 91 + c * 53 + (x * y) % 29) % 256);
      }
    }
  }
  return image;
}

// A smooth picture, for lossy comparisons.
inline RasterImage gradient_image(int width, int height) {
  RasterImage image(width, height, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.buffer()[image.index_of(x, y, 0)] = static_cast<std::uint8_t>(x * 255 / (width - 1));
      image.buffer()[image.index_of(x, y, 1)] = static_cast<std::uint8_t>(y * 255 / (height - 1));
      image.buffer()[image.index_of(x, y, 2)] = static_cast<std::uint8_t>(128 + (x - y) / 2);
    }
  }
  return image;
}

// The samples top row first, as raw dumps from other tools hold them.
inline Bytes top_first(const RasterImage& image) {
  Bytes bytes;
  const std::size_t row = static_cast<std::size_t>(image.width()) * image.channels();
  for (int y = image.height() - 1; y >= 0; --y) {
    const std::uint8_t* start = image.buffer() + row * static_cast<std::size_t>(y);
    bytes.insert(bytes.end(), start, start + row);
  }
  return bytes;
}

inline Bytes samples_of(const RasterImage& image) {
  return Bytes(image.buffer(), image.buffer() + image.length());
}

// The largest difference between two sample lists of the same length, and
// their mean difference.
struct Difference {
  int largest = 0;
  double mean = 0;
};
inline Difference difference(const Bytes& a, const Bytes& b) {
  Difference d;
  if (a.size() != b.size() || a.empty()) return {256, 256};
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int delta = std::abs(int{a[i]} - int{b[i]});
    if (delta > d.largest) d.largest = delta;
    sum += delta;
  }
  d.mean = sum / static_cast<double>(a.size());
  return d;
}

// Captures what the code under test prints on standard output.
class StdoutCapture {
 public:
  StdoutCapture() { ::testing::internal::CaptureStdout(); }
  std::string text() {
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

}  // namespace vastrel::test
