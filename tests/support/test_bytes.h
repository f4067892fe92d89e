#pragma once

// Building file headers byte by byte: little- and big-endian numbers, and a
// PSD file whose every header field can be set.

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
