#pragma once

// Building file headers byte by byte: little- and big-endian numbers, and
// BMP and PSD files whose every header field the tests change can be set.

#include <cstdint>
#include <string>

#include "test_files.h"

namespace vastrel::test_support {

inline void put_le(Bytes& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void put_be(Bytes& out, std::uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// The characters of `text`, without its terminating NUL.
inline void put_text(Bytes& out, const char* text) {
  while (*text) out.push_back(static_cast<std::uint8_t>(*text++));
}

// The fields of a BMP file's two headers that tests change; the defaults
// make a valid 2 × 2 picture of 24 bits a pixel, uncompressed.
struct BmpFields {
  std::string type = "BM";
  std::uint32_t info_size = 40;
  std::int32_t width = 2;
  std::int32_t height = 2;  // negative: top row first
  std::uint16_t bit_count = 24;
  std::uint32_t compression = 0;
  std::uint32_t clr_used = 0;
};

// The 54 bytes of a BMP file's headers from `f`, the file and image sizes
// those of its 24-bit rows, each padded to a multiple of 4 bytes.
inline Bytes bmp_headers(const BmpFields& f) {
  const std::int64_t wide = f.width, high = f.height;  // -INT32_MIN does not fit 32 bits
  const std::uint32_t width = static_cast<std::uint32_t>(wide < 0 ? -wide : wide);
  const std::uint32_t height = static_cast<std::uint32_t>(high < 0 ? -high : high);
  const std::uint32_t image_size = (3u * width + 3) / 4 * 4 * height;
  Bytes out(f.type.begin(), f.type.end());
  put_le(out, 54 + image_size, 4);  // bfSize
  put_le(out, 0, 4);                // reserved
  put_le(out, 54, 4);               // bfOffBits
  put_le(out, f.info_size, 4);
  put_le(out, static_cast<std::uint32_t>(f.width), 4);
  put_le(out, static_cast<std::uint32_t>(f.height), 4);
  put_le(out, 1, 2);
  put_le(out, f.bit_count, 2);
  put_le(out, f.compression, 4);
  put_le(out, image_size, 4);
  put_le(out, 3780, 4);
  put_le(out, 3780, 4);
  put_le(out, f.clr_used, 4);
  put_le(out, 0, 4);
  return out;
}

// A BMP file: the headers from `fields`, then `pixels` as its pixel data.
inline Bytes bmp_file(const BmpFields& fields, const Bytes& pixels = {}) {
  Bytes out = bmp_headers(fields);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// The header fields of a PSD file; the defaults make a valid 2 × 2 RGB
// picture of 8 bits a sample, uncompressed.
struct PsdFields {
  std::string signature = "8BPS";
  std::uint16_t channels = 3;
  std::uint32_t height = 2;
  std::uint32_t width = 2;
  std::uint16_t depth = 8;
  std::uint16_t mode = 3;
  Bytes resources = {};  // the image-resources section's bytes
  std::uint16_t compression = 0;
};

// A PSD file: the header from `f` with an empty colour-mode section and an
// empty layer section, then `data` as the image data.
inline Bytes psd_file(const PsdFields& f, const Bytes& data = {}) {
  Bytes out(f.signature.begin(), f.signature.end());
  put_be(out, 1, 2);  // version
  put_be(out, 0, 6 / 2);
  put_be(out, 0, 6 / 2);
  put_be(out, f.channels, 2);
  put_be(out, f.height, 4);
  put_be(out, f.width, 4);
  put_be(out, f.depth, 2);
  put_be(out, f.mode, 2);
  put_be(out, 0, 4);  // colour-mode data
  put_be(out, static_cast<std::uint32_t>(f.resources.size()), 4);
  out.insert(out.end(), f.resources.begin(), f.resources.end());
  put_be(out, 0, 4);  // layers and masks
  put_be(out, f.compression, 2);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace vastrel::test_support
