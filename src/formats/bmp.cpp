#include "formats/bmp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "formats/notice_box.h"
#include "formats/picture_size.h"

namespace vastrel {
namespace {

// Each header field is read by itself, least significant byte first. A field
// cut short by the end of the file reads as the bytes that did arrive, zero
// above them; `complete` remembers that the headers were whole.
class FieldReader {
 public:
  explicit FieldReader(std::FILE* stream) : stream_(stream) {}

  std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(read(2)); }
  bool complete() const { return complete_; }

 private:
  std::uint64_t read(int size) {
    unsigned char bytes[4] = {};
    if (std::fread(bytes, 1, static_cast<std::size_t>(size), stream_) !=
        static_cast<std::size_t>(size)) {
      complete_ = false;
    }
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value * 256u + bytes[i];
    return value;
  }

  std::FILE* stream_;
  bool complete_ = true;
};

// strcmp's answer reduced to its sign, as the signature line shows it.
int compare_sign(const char* a, const char* b) {
  const int result = std::strcmp(a, b);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

std::int64_t padded_row_length(std::int64_t width, int bit_count) {
  const std::int64_t bytes = width * (bit_count / 8);
  return (bytes + 3) / 4 * 4;
}

// Blue, green, red as the file has them (at `file_bytes`, inside `row`) to
// red, green, blue and, in a four-channel row, an opaque alpha. A
// four-channel row keeps the file's bytes in its last three quarters and is
// filled from its start, so that each pixel is read before it is overwritten.
void picture_row_from_file(std::uint8_t* row, const std::uint8_t* file_bytes, std::int32_t width,
                           std::int32_t channels) {
  if (channels == 3) {
    for (std::int64_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = row + 3 * x;
      const std::uint8_t blue = pixel[0];
      pixel[0] = pixel[2];
      pixel[2] = blue;
    }
    return;
  }
  for (std::int64_t x = 0; x < width; ++x) {
    const std::uint8_t blue = file_bytes[3 * x];
    const std::uint8_t green = file_bytes[3 * x + 1];
    const std::uint8_t red = file_bytes[3 * x + 2];
    std::uint8_t* pixel = row + 4 * x;
    pixel[0] = red;
    pixel[1] = green;
    pixel[2] = blue;
    pixel[3] = 255;
  }
}

// Reads the pixel rows into the picture, one read a row straight into the
// picture's own row. Where the file ends, the rest of its row and all later
// rows read as 255, set in one block each.
void read_pixel_rows(RasterImage& picture, bool top_down, std::FILE* stream) {
  const std::int32_t width = picture.width();
  const std::int32_t rows = picture.height();
  const std::int32_t channels = picture.channels();
  const std::size_t file_row = 3 * static_cast<std::size_t>(width);
  const std::size_t padding = static_cast<std::size_t>(padded_row_length(width, 24)) - file_row;
  const std::size_t row_length = static_cast<std::size_t>(width) * channels;
  std::uint8_t* const samples = picture.buffer();
  for (std::int32_t k = 0; k < rows; ++k) {
    const std::int32_t y = top_down ? rows - 1 - k : k;
    std::uint8_t* row = samples + static_cast<std::size_t>(y) * row_length;
    std::uint8_t* file_bytes = row + (row_length - file_row);
    const std::size_t got = std::fread(file_bytes, 1, file_row, stream);
    if (got < file_row) std::memset(file_bytes + got, 255, file_row - got);
    picture_row_from_file(row, file_bytes, width, channels);
    unsigned char pad[3];
    if (got == file_row && std::fread(pad, 1, padding, stream) == padding) continue;
    // The file ends in this row.
    if (top_down) {
      std::memset(samples, 255, static_cast<std::size_t>(y) * row_length);
    } else {
      std::memset(row + row_length, 255, static_cast<std::size_t>(rows - 1 - y) * row_length);
    }
    return;
  }
}

void put_u16(std::FILE* stream, std::uint32_t value) {
  std::fputc(static_cast<int>(value & 0xFF), stream);
  std::fputc(static_cast<int>((value >> 8) & 0xFF), stream);
}

void put_u32(std::FILE* stream, std::uint32_t value) {
  put_u16(stream, value & 0xFFFF);
  put_u16(stream, value >> 16);
}

}  // namespace

bool read_bmp(RasterImage& image, std::FILE* stream) {
  const std::int32_t channels = image.channels();
  BmpFileHeader file_header{};
  BmpInfoHeader info{};

  // The two signature bytes are printed as a text of exactly what was read,
  // never more.
  char signature[3] = {};
  const std::size_t got = std::fread(file_header.type, 1, 2, stream);
  std::memcpy(signature, file_header.type, got);
  std::printf("%s %d\n", signature, compare_sign(signature, "BM"));
  if (got != 2 || std::memcmp(file_header.type, "BM", 2) != 0) {
    std::printf("This file is not 24bit BITMAP file.\n");
    return false;
  }

  FieldReader field(stream);
  file_header.size = field.u32();
  file_header.reserved1 = field.u16();
  file_header.reserved2 = field.u16();
  file_header.offset = field.u32();

  info.size = field.u32();
  if (info.size != 40) {
    std::printf("This BMP does not have BITMAP INFO HEADER (header size is not 40).\n");
    return false;
  }
  info.width = field.i32();
  info.height = field.i32();
  const bool top_down = info.height < 0;
  const std::int64_t height = top_down ? -static_cast<std::int64_t>(info.height) : info.height;
  info.planes = field.u16();
  info.bit_count = field.u16();
  if (info.bit_count != 24) {
    std::printf("This BMP file is not 24bit type.\n");
    return false;
  }
  info.compression = field.u32();
  if (info.compression != 0) {
    std::printf("This BMP file is compressed\nThis Program can not read compressed bmp, sorry.");
    return false;
  }
  info.size_image = field.u32();
  info.x_pels_per_meter = field.i32();
  info.y_pels_per_meter = field.i32();
  info.clr_used = field.u32();
  if (info.clr_used != 0) {
    std::printf("Index color is used. Why? \n");
    return false;
  }
  info.clr_important = field.u32();
  if (!field.complete()) {
    std::printf("This BMP file ends inside its headers.\n");
    return false;
  }
  // The file gives three channels; a fourth becomes opaque alpha. Any other
  // count would leave samples undefined or address past the pixel.
  if (channels != 3 && channels != 4) {
    std::printf("BMP: the picture must have 3 or 4 channels to read into, not %d.\n", channels);
    return false;
  }
  std::int32_t sample_count = 0;
  if (!accept_picture_size("BMP", info.width, height, channels, &sample_count)) return false;
  // The pixel rows are coded as they are: a file that holds less than a
  // sixteenth of them is refused before the picture is made.
  if (!holds_enough_of_picture("BMP", "pixel data", bytes_left_in(stream),
                               padded_row_length(info.width, 24) * height, info.width, height)) {
    return false;
  }

  RasterImage decoded;
  if (!allocate_picture("BMP", decoded, info.width, static_cast<std::int32_t>(height), channels)) {
    return false;
  }
  // The pixels are taken to follow the headers at byte 54; bfOffBits is not
  // used to position the stream.
  read_pixel_rows(decoded, top_down, stream);
  image = std::move(decoded);
  return true;
}

bool write_bmp(const RasterImage& image, std::FILE* stream) {
  const int bit_count = image.channels() == 4 ? 32 : 24;
  const std::int64_t row_length = padded_row_length(image.width(), bit_count);
  const std::int64_t image_size = row_length * image.height();
  const std::int64_t file_size = kBmpHeadersSize + image_size;

  std::fputc('B', stream);
  std::fputc('M', stream);
  put_u32(stream, static_cast<std::uint32_t>(file_size));
  put_u16(stream, 0);
  put_u16(stream, 0);
  put_u32(stream, static_cast<std::uint32_t>(kBmpHeadersSize));
  if (std::ftell(stream) != 14) {
    show_text_box("BITMAPFILEHEADER write error 01");
    return false;
  }

  put_u32(stream, 40);
  put_u32(stream, static_cast<std::uint32_t>(image.width()));
  put_u32(stream, static_cast<std::uint32_t>(image.height()));
  put_u16(stream, 1);
  put_u16(stream, static_cast<std::uint32_t>(bit_count));
  put_u32(stream, 0);
  put_u32(stream, static_cast<std::uint32_t>(image_size));
  put_u32(stream, 3780);
  put_u32(stream, 3780);
  put_u32(stream, 0);
  put_u32(stream, 0);
  if (std::ftell(stream) != kBmpHeadersSize) {
    show_text_box("BITMAPINFOHEADER write error 02");
    return false;
  }

  // An image of another channel count gets no pixel data, and the last check
  // then reports it.
  if (image.channels() == 3 || image.channels() == 4) {
    // Rows go out in pieces of about a mebibyte, through a buffer that
    // already holds the zero padding: one write call a piece rather than a
    // few a row.
    constexpr std::int64_t kPieceBytes = std::int64_t{1} << 20;
    const std::int32_t rows_per_piece = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(kPieceBytes / row_length, 1, image.height()));
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(row_length * rows_per_piece), 0);
    const int bytes_per_pixel = bit_count / 8;
    // The picture's rows are bottom-up like the file's and hold exactly
    // width × channels samples, so each is read straight through.
    const std::int64_t picture_row = static_cast<std::int64_t>(image.width()) * bytes_per_pixel;
    // A large picture's first pieces go to disk while the rest is written.
    constexpr std::int64_t kWritebackBytes = std::int64_t{8} << 20;
    std::int64_t written = 0;
    std::int64_t handed_to_disk = 0;
    for (std::int32_t first = 0; first < image.height(); first += rows_per_piece) {
      const std::int32_t rows = std::min(rows_per_piece, image.height() - first);
      for (std::int32_t y = first; y < first + rows; ++y) {
        const std::uint8_t* in = image.buffer() + y * picture_row;
        std::uint8_t* out = piece.data() + (y - first) * row_length;
        for (std::int32_t x = 0; x < image.width();
             ++x, in += bytes_per_pixel, out += bytes_per_pixel) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
          if (bytes_per_pixel == 4) out[3] = in[3];
        }
      }
      std::fwrite(piece.data(), 1, static_cast<std::size_t>(rows * row_length), stream);
      written += rows * row_length;
      if (written - handed_to_disk >= kWritebackBytes) {
        start_writeback(stream);
        handed_to_disk = written;
      }
    }
  }
  if (std::ftell(stream) != file_size) {
    show_text_box("BITMAPINFOHEADER write error 03");
    return false;
  }
  return true;
}

}  // namespace vastrel
