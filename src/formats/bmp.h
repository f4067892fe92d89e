#pragma once

// Windows bitmaps: uncompressed 24-bit files are read, 24-bit (three
// channels) or 32-bit (four channels) files are written. Little-endian
// throughout; a 14-byte file header, a 40-byte information header, and the
// pixel rows at byte 54, each row padded with zeros to a multiple of 4 bytes.

#include <cstdint>
#include <cstdio>

#include "image/raster_image.h"

namespace vastrel {

struct BmpFileHeader {
  char type[2];        // "BM"
  std::uint32_t size;  // 54 + image size
  std::uint16_t reserved1;
  std::uint16_t reserved2;
  std::uint32_t offset;  // 54
};

struct BmpInfoHeader {
  std::uint32_t size;  // 40
  std::int32_t width;
  std::int32_t height;  // negative: rows stored top-down
  std::uint16_t planes;
  std::uint16_t bit_count;    // 24 (32 when written from four channels)
  std::uint32_t compression;  // 0
  std::uint32_t size_image;
  std::int32_t x_pels_per_meter;
  std::int32_t y_pels_per_meter;
  std::uint32_t clr_used;  // 0: no colour table
  std::uint32_t clr_important;
};

constexpr std::int64_t kBmpHeadersSize = 54;

// Reads an uncompressed 24-bit bitmap. The picture keeps the channel count
// `image` has on entry (3 or 4; a fourth channel is set to 255). Pixel data
// that ends early reads as 255, but a file holding less than a sixteenth of
// its pixel bytes is refused. Refusals are printed on standard output; on
// false `image` is unchanged.
bool read_bmp(RasterImage& image, std::FILE* stream);

// Writes a three-channel image as a 24-bit and a four-channel image as a
// 32-bit bitmap, bottom row first. Its three checks of the stream position
// are reported in notice boxes.
bool write_bmp(const RasterImage& image, std::FILE* stream);

}  // namespace vastrel
