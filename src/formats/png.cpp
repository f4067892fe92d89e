#include "formats/png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "formats/picture_size.h"

namespace vastrel {
namespace {

constexpr int kSignatureBytes = 8;
constexpr double kScreenGamma = 2.2;
constexpr double kDefaultFileGamma = 0.45455;
constexpr png_size_t kImageDataPiece = 256;
// Written files: zlib level 4 with the Up filter on every row. libpng's own
// choice (level 6, each of five filters tried on every row) spends about four
// times as long for files 0 to 11 % smaller (bench/png_options_bench); levels
// 1 to 3 make flat pictures a fifth larger or more.
constexpr int kWriteLevel = 4;
constexpr int kWriteFilters = PNG_FILTER_UP;

// libpng delivers and takes rows top first; the picture keeps row 0 at the
// bottom. Entry i addresses image row height - 1 - i.
void point_rows_top_first(std::uint8_t* buffer, std::int32_t width, std::int32_t height,
                          std::int32_t channels, std::vector<png_bytep>& rows) {
  const std::size_t row_length = static_cast<std::size_t>(width) * channels;
  rows.resize(static_cast<std::size_t>(height));
  for (std::int32_t i = 0; i < height; ++i) {
    rows[static_cast<std::size_t>(i)] =
        buffer + static_cast<std::size_t>(height - 1 - i) * row_length;
  }
}

// libpng's messages, errors and warnings alike, go to standard output as the
// other readers' and writers' diagnostics do; an error returns through the
// recovery point.
[[noreturn]] void print_error(png_structp png, png_const_charp message) {
  std::printf("PNG: %s\n", message);
  png_longjmp(png, 1);
}

void print_warning(png_structp, png_const_charp message) { std::printf("PNG: %s\n", message); }

// Everything the decoder changes lives here, outside the function that sets
// the recovery point, so that nothing is indeterminate after a longjmp.
struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* stream = nullptr;
  bool reading_rows = false;
  bool file_ended = false;
  RasterImage decoded;
  std::vector<png_bytep> rows;
};

// libpng's own reading function with one change: a file that ends early says
// so, so that a picture cut inside its image data can be kept.
void read_from_stream(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, state->stream) != length) {
    state->file_ended = std::feof(state->stream) != 0;
    png_error(png, state->file_ended ? "the file ends early" : "Read Error");
  }
}

// Returns false when the file is refused; a fatal libpng error returns false
// too, through the recovery point, after libpng has printed its message.
bool decode_png(PngReadState& state, std::FILE* stream) {
  png_structp png = state.png;
  png_infop info = state.info;
  if (setjmp(png_jmpbuf(png))) {
    // A file cut inside its image data keeps the rows it holds; the rest
    // read as 255, as in the other readers.
    if (!state.reading_rows || !state.file_ended) return false;
    std::printf("PNG: the rest of the picture reads as 255.\n");
    return true;
  }

  state.stream = stream;
  png_set_read_fn(png, &state, read_from_stream);
  // libpng asks for the image data in pieces of this size, and a piece the
  // file ends inside is lost whole: small pieces keep more of a cut file.
  png_set_compression_buffer_size(png, kImageDataPiece);
  png_set_sig_bytes(png, kSignatureBytes);
  // Chunks whose content this reader never uses are passed over unread:
  // libpng would otherwise allocate whatever length such a chunk claims (up to
  // 2 GiB) before it finds that the file is much shorter.
  static const png_byte kUnusedChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0pCAL\0sCAL\0";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnusedChunks, 7);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, &compression,
               &filter);

  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
    color_type = PNG_COLOR_TYPE_RGB;
  }
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (has_trns) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_strip_16(png);
  if (bit_depth < 8) {
    // Unpacked alone, grey of 1, 2 or 4 bits keeps values such as 0 and 1.
    if (color_type == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
    png_set_packing(png);
  }
  double file_gamma = kDefaultFileGamma;
  if (png_get_valid(png, info, PNG_INFO_gAMA)) png_get_gAMA(png, info, &file_gamma);
  png_set_gamma(png, kScreenGamma, file_gamma);

  int channels = 0;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: channels = has_trns ? 2 : 1; break;
    case PNG_COLOR_TYPE_RGB: channels = has_trns ? 4 : 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default:
      std::printf("PNG: unsupported color type\n");
      return false;
  }
  std::int32_t sample_count = 0;
  if (!accept_picture_size("PNG", width, height, channels, &sample_count)) return false;

  // Interlaced files are read whole, all passes, by png_read_image.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * channels) {
    std::printf("PNG: rows of %lu bytes do not match %u pixels of %d channels\n",
                static_cast<unsigned long>(png_get_rowbytes(png, info)),
                static_cast<unsigned>(width), channels);
    return false;
  }

  if (!allocate_picture("PNG", state.decoded, static_cast<std::int32_t>(width),
                        static_cast<std::int32_t>(height), channels)) {
    return false;
  }
  point_rows_top_first(state.decoded.buffer(), state.decoded.width(), state.decoded.height(),
                       channels, state.rows);
  // Filled first: an interlaced file cut short has set only some pixels of
  // its rows.
  std::memset(state.decoded.buffer(), 255, static_cast<std::size_t>(state.decoded.length()));
  state.reading_rows = true;
  png_read_image(png, state.rows.data());
  return true;
}

struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_bytep> rows;
};

bool encode_png(PngWriteState& state, const RasterImage& image, std::FILE* stream) {
  png_structp png = state.png;
  png_infop info = state.info;
  if (setjmp(png_jmpbuf(png))) return false;

  png_init_io(png, stream);
  // Other channel counts set no header, and libpng refuses to write one.
  if (image.channels() == 3 || image.channels() == 4) {
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
                 static_cast<png_uint_32>(image.height()), 8,
                 image.channels() == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  }
  png_set_compression_level(png, kWriteLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kWriteFilters);
  png_write_info(png, info);
  // libpng only reads through the row addresses.
  point_rows_top_first(const_cast<std::uint8_t*>(image.buffer()), image.width(), image.height(),
                       image.channels(), state.rows);
  png_write_image(png, state.rows.data());
  png_write_end(png, info);
  return true;
}

}  // namespace

bool read_png(RasterImage& image, std::FILE* stream) {
  png_byte signature[kSignatureBytes];
  if (std::fread(signature, 1, kSignatureBytes, stream) != kSignatureBytes) {
    std::printf("Can not read PNG_SIG_BYTE\n");
    return false;
  }
  if (png_sig_cmp(signature, 0, kSignatureBytes) != 0) {
    std::printf("This is not a PNG file");
    return false;
  }
  PngReadState state;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, print_error, print_warning);
  if (!state.png) {
    std::printf("Failed to cerate PNG read struct");
    return false;
  }
  state.info = png_create_info_struct(state.png);
  if (!state.info) {
    png_destroy_read_struct(&state.png, nullptr, nullptr);
    std::printf("Failed to cerate PNG info struct");
    return false;
  }
  const bool ok = decode_png(state, stream);
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  if (ok) image = std::move(state.decoded);
  return ok;
}

bool write_png(const RasterImage& image, std::FILE* stream) {
  PngWriteState state;
  state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, print_error, print_warning);
  if (!state.png) {
    // The writer shares the reader's text.
    std::printf("Failed to cerate PNG read struct");
    return false;
  }
  state.info = png_create_info_struct(state.png);
  if (!state.info) {
    png_destroy_write_struct(&state.png, nullptr);
    std::printf("Failed to cerate PNG info struct");
    return false;
  }
  const bool ok = encode_png(state, image, stream);
  png_destroy_write_struct(&state.png, &state.info);
  return ok;
}

}  // namespace vastrel
