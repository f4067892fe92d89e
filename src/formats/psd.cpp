#include "formats/psd.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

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

// Raw planes, one file row at a time through `line`, spread into the
// picture's interleaved samples. Both codings stop reading where the file
// ends: the rest of the picture keeps the 255 it was filled with.
void read_raw_planes(RasterImage& image, std::int32_t planes, std::FILE* stream) {
  const std::int32_t width = image.width();
  const std::int32_t height = image.height();
  const std::int32_t channels = image.channels();
  const std::size_t row_length = static_cast<std::size_t>(width) * channels;
  std::vector<std::uint8_t> line(std::min<std::size_t>(static_cast<std::size_t>(width), 1 << 16));
  for (std::int32_t p = 0; p < planes; ++p) {
    for (std::int32_t r = 0; r < height; ++r) {
      std::uint8_t* row = image.buffer() + static_cast<std::size_t>(height - 1 - r) * row_length;
      // A row wider than the buffer is read in pieces.
      for (std::size_t x = 0; x < static_cast<std::size_t>(width); x += line.size()) {
        const std::size_t want = std::min(line.size(), static_cast<std::size_t>(width) - x);
        const std::size_t got = std::fread(line.data(), 1, want, stream);
        std::uint8_t* sample = row + x * channels + p;
        for (std::size_t i = 0; i < got; ++i, sample += channels) *sample = line[i];
        if (got < want) return;
      }
    }
  }
}

// PackBits, one row at a time. A packet is read whole even when it runs past
// the end of its row; its surplus samples are dropped. False when the file
// ends.
bool read_run_length_row(std::uint8_t* row, std::int32_t width, std::int32_t channels,
                         std::int32_t plane, std::FILE* stream) {
  std::uint8_t* const samples = row + plane;
  std::int64_t x = 0;
  while (x < width) {
    const int header = std::fgetc(stream);
    if (header == EOF) return false;
    const int n = static_cast<std::int8_t>(header);
    if (n >= 0) {
      for (int i = 0; i <= n; ++i, ++x) {
        const int value = std::fgetc(stream);
        if (value == EOF) return false;
        if (x < width) samples[x * channels] = static_cast<std::uint8_t>(value);
      }
    } else if (n != -128) {
      const int value = std::fgetc(stream);
      if (value == EOF) return false;
      for (int i = 0; i < 1 - n; ++i, ++x) {
        if (x < width) samples[x * channels] = static_cast<std::uint8_t>(value);
      }
    }
    // -128 is a packet without data.
  }
  return true;
}

void read_run_length_planes(RasterImage& image, std::int32_t planes, std::int64_t table_bytes,
                            std::FILE* stream) {
  // Rows are decoded by counting samples, so the byte counts are passed over
  // unread.
  std::fseek(stream, static_cast<long>(table_bytes), SEEK_CUR);
  const std::int32_t height = image.height();
  const std::size_t row_length = static_cast<std::size_t>(image.width()) * image.channels();
  for (std::int32_t p = 0; p < planes; ++p) {
    for (std::int32_t r = 0; r < height; ++r) {
      std::uint8_t* row = image.buffer() + static_cast<std::size_t>(height - 1 - r) * row_length;
      if (!read_run_length_row(row, image.width(), image.channels(), p, stream)) return;
    }
  }
}

void clear_channel(RasterImage& image, std::int32_t channel) {
  std::uint8_t* const samples = image.buffer();
  for (std::int64_t i = channel; i < image.length(); i += image.channels()) samples[i] = 0;
}

// A file's channel count: anything else is no picture but a damaged header
// (none at all would make a picture of nothing but fill).
constexpr int kLeastPsdChannels = 1;
constexpr int kMostPsdChannels = 56;

// The fewest bytes the planes can take: raw, every sample; run-length,
// the byte-count table of every plane of the file and then, in each row, one
// two-byte run packet for every 128 samples or part of them.
std::int64_t least_plane_bytes(PsdCompression compression, std::int64_t width, std::int64_t height,
                               std::int32_t planes, std::int64_t table_bytes) {
  if (compression == PsdCompression::Raw) return width * height * planes;
  return table_bytes + 2 * ((width + 127) / 128) * height * planes;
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
  if (header.channels < kLeastPsdChannels || header.channels > kMostPsdChannels) {
    std::printf("PSD: a file of %u channels is refused: it must have %d to %d.\n",
                static_cast<unsigned>(header.channels), kLeastPsdChannels, kMostPsdChannels);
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

  const std::int32_t planes = std::min<std::int32_t>(header.channels, wanted);
  const auto coding = static_cast<PsdCompression>(compression);
  // The byte-count table covers every plane of the file. The file pays for
  // every plane of the picture made, also those it has no plane for.
  const std::int64_t table_bytes = std::int64_t{2} * header.channels * header.height;
  if (!holds_enough_of_picture("PSD",
                               coding == PsdCompression::Raw ? "raw planes" : "run-length planes",
                               bytes_left_in(stream),
                               least_plane_bytes(coding, header.width, header.height, wanted,
                                                 table_bytes),
                               header.width, header.height)) {
    return false;
  }

  RasterImage decoded;
  if (!allocate_picture("PSD", decoded, static_cast<std::int32_t>(header.width),
                        static_cast<std::int32_t>(header.height), wanted)) {
    return false;
  }
  // Filled first, in one block: a byte missing at the end of the file reads
  // as 255, and so does a missing alpha after three planes.
  std::memset(decoded.buffer(), 255, static_cast<std::size_t>(decoded.length()));
  if (coding == PsdCompression::Raw) {
    read_raw_planes(decoded, planes, stream);
  } else {
    read_run_length_planes(decoded, planes, table_bytes, stream);
  }
  if (planes == 3 && wanted == 4) {
    // The fill has made it opaque already.
    std::printf("アルファチャンネルの情報がないので、255を代入します\n");
  } else {
    // Any other channel the file has no plane for is zero.
    for (std::int32_t c = planes; c < wanted; ++c) clear_channel(decoded, c);
  }
  image = std::move(decoded);
  return true;
}

}  // namespace vastrel
