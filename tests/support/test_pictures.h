#pragma once

// The pictures the tests feed the code, and ways to compare what comes back.
// Each serves its own purpose: detail everywhere for exact formats and the
// lens mapping, a smooth gradient for lossy formats, and movie frames that
// change with their index.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/raster_image.h"
#include "test_files.h"

namespace vastrel::test_support {

// A picture whose every sample differs from its neighbours in a known way;
// tests/tools/lens_reference.py builds the same one.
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

// Frame `index` of a movie: a picture in the writer's layout (bottom row
// first, blue-green-red) with smooth colour regions, a bright band along
// the top row so that a picture upside down is seen, and content that moves
// with the index.
inline RasterImage pattern_frame(int width, int height, int index) {
  RasterImage frame(width, height, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = frame.buffer() + frame.index_of(x, y, 0);
      const bool top_band = y >= height - 4;
      const bool left = x < width / 2;
      const bool lower = y < height / 2;
      pixel[0] = top_band ? 250 : static_cast<std::uint8_t>(left ? 200 : 30);               // blue
      pixel[1] = top_band ? 250 : static_cast<std::uint8_t>(lower ? 40 + 8 * index : 180);  // green
      pixel[2] = top_band ? 250 : static_cast<std::uint8_t>((x * 255) / width);             // red
    }
  }
  return frame;
}

using PictureWriter = bool (*)(const RasterImage&, std::FILE*);

// The bytes `writer` makes of `image`.
inline Bytes written_by(PictureWriter writer, const RasterImage& image) {
  std::FILE* stream = std::tmpfile();
  EXPECT_TRUE(writer(image, stream));
  Bytes bytes = contents_of(stream);
  std::fclose(stream);
  return bytes;
}

// Writes `image` with `writer` into the file at `path`.
inline void write_picture_file(const std::string& path, PictureWriter writer,
                               const RasterImage& image) {
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  ASSERT_NE(stream, nullptr) << path;
  ASSERT_TRUE(writer(image, stream)) << path;
  std::fclose(stream);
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

// The same, as text bytes, to compare with what ffmpeg decodes.
inline std::string top_down(const RasterImage& frame) {
  const Bytes bytes = top_first(frame);
  return std::string(bytes.begin(), bytes.end());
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

}  // namespace vastrel::test_support
