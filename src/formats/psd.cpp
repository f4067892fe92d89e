#include "formats/psd.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "formats/notice_box.h"
#include "formats/picture_size.h"

namespace vastrel {
namespace {

std::uint8_t read_byte(std::FILE* stream) {
  // The end-of-file code's low byte: a missing byte counts as 255.
  return static_cast<std::uint8_t>(std::fgetc(stream));
}

std::uint16_t read_u16(std::FILE* stream) {
  std::uint16_t value = 0;
  RasterImage::read_big_endian(&value, 2, stream);
  return value;
}

std::uint32_t read_u32(std::FILE* stream) {
  std::uint32_t value = 0;
  RasterImage::read_big_endian(&value, 4, stream);
  return value;
}

// Passes over one length-prefixed section. Seeking past the end of the file
// leaves the stream at its end, where every further byte reads as 255.
void skip_section(std::FILE* stream) {
  const std::uint32_t length = read_u32(stream);
  if (length > 0) std::fseek(stream, static_cast<long>(length), SEEK_CUR);
}

void read_raw_planes(RasterImage& image, std::int32_t planes, std::FILE* stream) {
  const std::int32_t height = image.height();
  std::uint8_t* samples = image.buffer();
  for (std::int32_t p = 0; p < planes; ++p) {
    for (std::int32_t r = 0; r < height; ++r) {
      for (std::int32_t x = 0; x < image.width(); ++x) {
        samples[image.index_of(x, height - 1 - r, p)] = read_byte(stream);
      }
    }
  }
}

// PackBits, one row at a time. A packet is read whole even when it runs past
// the end of its row; its surplus samples are dropped.
void read_run_length_row(RasterImage& image, std::int32_t y, std::int32_t plane,
                         std::FILE* stream) {
  const std::int32_t width = image.width();
  std::uint8_t* samples = image.buffer();
  std::int32_t x = 0;
  while (x < width) {
    const int header = static_cast<std::int8_t>(read_byte(stream));
    if (header >= 0) {
      for (int i = 0; i <= header; ++i, ++x) {
        const std::uint8_t value = read_byte(stream);
        if (x < width) samples[image.index_of(x, y, plane)] = value;
      }
    } else if (header != -128) {
      const std::uint8_t value = read_byte(stream);
      for (int i = 0; i < 1 - header; ++i, ++x) {
        if (x < width) samples[image.index_of(x, y, plane)] = value;
      }
    }
    // -128 is a packet without data.
  }
}

void read_run_length_planes(RasterImage& image, std::int32_t planes,
                            std::uint16_t file_channels, std::FILE* stream) {
  // The byte-count table covers every plane of the file. Rows are decoded by
  // counting samples, so the counts are passed over unread.
  const std::int64_t table_bytes = std::int64_t{2} * file_channels * image.height();
  std::fseek(stream, static_cast<long>(table_bytes), SEEK_CUR);
  const std::int32_t height = image.height();
  for (std::int32_t p = 0; p < planes; ++p) {
    for (std::int32_t r = 0; r < height; ++r) read_run_length_row(image, height - 1 - r, p, stream);
  }
}

}  // namespace

bool read_psd(RasterImage& image, std::FILE* stream) {
  const std::int32_t wanted = image.channels();
  PsdHeader header{};
  for (char& c : header.signature) c = static_cast<char>(read_byte(stream));
  if (std::memcmp(header.signature, "8BPS", 4) != 0) {
    show_text_box("This file is not a psd file.\n");
    return false;
  }
  header.version = read_u16(stream);
  for (std::uint8_t& b : header.reserved) b = read_byte(stream);
  header.channels = read_u16(stream);
  header.height = read_u32(stream);
  header.width = read_u32(stream);
  header.depth = read_u16(stream);
  header.color_mode = read_u16(stream);
  if (header.depth != 8) {
    std::printf("this program can treat only 8 bit pictures. %hd\n",
                static_cast<short>(header.depth));
    return false;
  }
  if (header.color_mode != 3) {
    std::printf("this program can treat only RGB pictures.\n");
    return false;
  }
  std::int32_t sample_count = 0;
  if (!accept_picture_size("PSD", header.width, header.height, wanted, &sample_count)) {
    return false;
  }

  skip_section(stream);  // colour-mode data
  skip_section(stream);  // image resources
  skip_section(stream);  // layer and mask information

  const std::uint16_t compression = read_u16(stream);
  if (compression != static_cast<std::uint16_t>(PsdCompression::Raw) &&
      compression != static_cast<std::uint16_t>(PsdCompression::RunLength)) {
    show_text_box("対応してない圧縮形式らしい\n");
    return false;
  }

  // All zero to start with, so the channels the file has no plane for are
  // defined.
  RasterImage decoded;
  if (!allocate_picture("PSD", decoded, static_cast<std::int32_t>(header.width),
                        static_cast<std::int32_t>(header.height), wanted)) {
    return false;
  }
  std::memset(decoded.buffer(), 0, static_cast<std::size_t>(decoded.length()));
  const std::int32_t planes = std::min<std::int32_t>(header.channels, wanted);
  if (compression == static_cast<std::uint16_t>(PsdCompression::Raw)) {
    read_raw_planes(decoded, planes, stream);
  } else {
    read_run_length_planes(decoded, planes, header.channels, stream);
  }
  if (planes == 3 && wanted == 4) {
    std::printf("アルファチャンネルの情報がないので、255を代入します\n");
    decoded.fill_channel(255, 3);
  }
  image = std::move(decoded);
  return true;
}

}  // namespace vastrel
