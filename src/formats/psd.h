#pragma once

// Photoshop documents: the flat composite image of 8-bit RGB files, raw or
// PackBits run-length coded. All integers are big-endian; colour-mode data,
// image resources and layers are skipped by their lengths.

#include <cstdint>
#include <cstdio>

#include "image/raster_image.h"

namespace vastrel {

struct PsdHeader {
  char signature[4];  // "8BPS"
  std::uint16_t version;
  std::uint8_t reserved[6];
  std::uint16_t channels;  // planes stored in the file
  std::uint32_t height;
  std::uint32_t width;
  std::uint16_t depth;       // bits per channel; only 8 is read
  std::uint16_t color_mode;  // 3 is RGB
};

enum class PsdCompression : std::uint16_t { Raw = 0, RunLength = 1 };

// Reads the composite image into the channel count `image` has on entry:
// planes 0 .. min(file, wanted) - 1 fill those channels, wanted channels the
// file lacks are zero (a missing alpha after three planes is 255). A byte
// missing at the end of the file reads as 255, but a file holding less than a
// sixteenth of the least its planes take (raw: every sample; run-length: the
// byte-count table and a two-byte packet per 128 samples of a row) is
// refused. On false `image` is unchanged.
bool read_psd(RasterImage& image, std::FILE* stream);

}  // namespace vastrel
