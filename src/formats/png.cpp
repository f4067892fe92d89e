#include "formats/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "base/huge_pages.h"
#include "base/worker_pool.h"
#include "formats/picture_size.h"
#include "formats/png_filters.h"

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
constexpr int kWriteFilterType = 2;  // Up
// The image data is compressed in bands of rows, side by side on the
// writer's threads, each band a run of deflate blocks that starts from the
// 32 KiB of filtered rows before it as its dictionary and ends on a byte
// boundary (a sync flush), so that the bands join into one zlib stream as
// one compressor would have made it, within a few bytes. The bands' size is
// fixed, so that the file's bytes do not depend on the thread count.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;
constexpr std::size_t kDictionaryBytes = 32768;
// zlib's header for a 32 KiB window at a level of 2 to 5: 0x78, 0x5E.
constexpr unsigned char kZlibHeader[2] = {0x78, 0x5E};

int png_thread_count = 0;  // 0: one per hardware thread
thread_local PngRowsReadBy rows_read_by = PngRowsReadBy::Libpng;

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

// The reader counts its warnings (its error pointer); the writer has none.
void print_warning(png_structp png, png_const_charp message) {
  std::printf("PNG: %s\n", message);
  if (auto* count = static_cast<int*>(png_get_error_ptr(png))) ++*count;
}

// Everything the decoder changes lives here, outside the function that sets
// the recovery point, so that nothing is indeterminate after a longjmp.
struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* stream = nullptr;
  bool reading_rows = false;
  bool file_ended = false;
  int warnings = 0;
  // The last chunk header libpng read: after png_read_info, the first IDAT's.
  png_byte last_header[8] = {};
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
  if (length == sizeof state->last_header) std::memcpy(state->last_header, data, length);
}

std::uint32_t big_endian_word(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The image data of a plain file, read past libpng: IDAT chunks, their CRCs
// checked, inflated straight into the picture's rows. It gives up at
// anything libpng would have reported (a wrong CRC, a cut file, another
// chunk inside the image data, a stream that ends early or holds more), and
// libpng then reads the file again from its start.
class PlainImageData {
 public:
  // `header` is the first IDAT chunk's length and type, already read;
  // `longest_chunk` the longest image data chunk libpng takes without a word.
  PlainImageData(std::FILE* stream, const png_byte* header, std::uint32_t longest_chunk)
      : stream_(stream), longest_chunk_(longest_chunk), chunk_left_(big_endian_word(header)) {
    crc_ = crc32(crc32(0, nullptr, 0), header + 4, 4);
    // Window size from the stream's own header, as libpng inflates.
    ready_ = chunk_left_ <= PNG_UINT_31_MAX && std::memcmp(header + 4, "IDAT", 4) == 0 &&
             input_.resize(kInputPiece) && inflateInit2(&inflater_, 0) == Z_OK;
    inflater_open_ = ready_;
  }
  ~PlainImageData() {
    if (inflater_open_) inflateEnd(&inflater_);
  }
  PlainImageData(const PlainImageData&) = delete;
  PlainImageData& operator=(const PlainImageData&) = delete;

  // The next `length` bytes of the inflated data.
  bool inflate_into(unsigned char* to, std::size_t length) {
    if (!ready_ || ended_) return false;
    inflater_.next_out = to;
    inflater_.avail_out = static_cast<uInt>(length);
    while (inflater_.avail_out > 0) {
      if (inflater_.avail_in == 0 && !more_input()) return false;
      const int status = inflate(&inflater_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended_ = true;
        return inflater_.avail_out == 0;
      }
      if (status != Z_OK) return false;
    }
    return true;
  }

  // True when the stream ends right here, at the end of its chunk, and that
  // chunk's CRC is right.
  bool ends_here() {
    unsigned char spare = 0;
    while (!ended_) {
      if (inflater_.avail_in == 0 && !more_input()) return false;
      inflater_.next_out = &spare;
      inflater_.avail_out = 1;
      const int status = inflate(&inflater_, Z_NO_FLUSH);
      if (inflater_.avail_out == 0) return false;  // data beyond the last row
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status != Z_OK) {
        return false;
      }
    }
    unsigned char crc[4];
    return inflater_.avail_in == 0 && chunk_left_ == 0 && read_exactly(crc, sizeof crc) &&
           big_endian_word(crc) == crc_;
  }

 private:
  static constexpr std::size_t kInputPiece = 65536;

  bool read_exactly(unsigned char* to, std::size_t length) {
    return std::fread(to, 1, length, stream_) == length;
  }

  // The rest of this chunk's data, piece by piece, then the next chunk's,
  // which has to be IDAT too.
  bool more_input() {
    while (chunk_left_ == 0) {
      unsigned char trailer[12];  // this chunk's CRC, the next one's length and type
      if (!read_exactly(trailer, sizeof trailer) || big_endian_word(trailer) != crc_) return false;
      chunk_left_ = big_endian_word(trailer + 4);
      if (chunk_left_ > longest_chunk_ || std::memcmp(trailer + 8, "IDAT", 4) != 0) return false;
      crc_ = crc32(crc32(0, nullptr, 0), trailer + 8, 4);
    }
    const std::size_t piece = std::min<std::size_t>(chunk_left_, kInputPiece);
    if (!read_exactly(input_.data(), piece)) return false;
    // A stream whose header claims less than a 32 KiB window is left to
    // libpng: whether its matches reach too far back then depends on how the
    // output is handed to zlib.
    if (!window_checked_ && (input_.data()[0] >> 4) != 7) return false;
    window_checked_ = true;
    crc_ = crc32(crc_, input_.data(), static_cast<uInt>(piece));
    chunk_left_ -= static_cast<std::uint32_t>(piece);
    inflater_.next_in = input_.data();
    inflater_.avail_in = static_cast<uInt>(piece);
    return true;
  }

  std::FILE* stream_;
  std::uint32_t longest_chunk_;
  std::uint32_t chunk_left_;  // data of the current chunk not yet read
  uLong crc_ = 0;
  TableStorage<unsigned char> input_;
  z_stream inflater_{};
  bool ready_ = false;
  bool inflater_open_ = false;
  bool ended_ = false;
  bool window_checked_ = false;
};

int png_threads() {
  if (png_thread_count > 0) return png_thread_count;
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

// Pictures with at least this much image data are read on two threads, one
// inflating rows and one unfiltering them a few rows behind: of a 2560 x 1920
// photo's image data, inflating took 26 ms and unfiltering 17.
constexpr std::size_t kTwoThreadBytes = std::size_t{1} << 20;

// How far the inflating thread has got, told to the unfiltering one a few
// rows at a time; either side can call the reading off.
class RowHandover {
 public:
  static constexpr std::int64_t kRowsATime = 8;

  // `rows` rows are inflated; told every kRowsATime rows and at the last.
  void inflated(std::int64_t rows, bool last) {
    if (!last && rows % kRowsATime != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    inflated_ = rows;
    changed_.notify_one();
  }
  void call_off() {
    std::lock_guard<std::mutex> lock(mutex_);
    called_off_ = true;
    changed_.notify_one();
  }
  bool called_off() {
    std::lock_guard<std::mutex> lock(mutex_);
    return called_off_;
  }
  // True once row `row` is inflated; false when the reading is called off.
  bool wait_for(std::int64_t row) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return called_off_ || inflated_ > row; });
    return inflated_ > row;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t inflated_ = 0;
  bool called_off_ = false;
};

// libpng warns of an image data chunk longer than its chunk limit or than
// the picture's rows could take deflated at worst, whichever is larger (it
// has checked the first one by the time png_read_info returns).
std::uint32_t longest_image_data_chunk(png_structp png, std::uint32_t height,
                                       std::size_t row_bytes) {
  const std::uint64_t most = PNG_UINT_31_MAX;
  std::uint64_t limit = png_get_chunk_malloc_max(png);
  if (limit == 0 || limit > most) limit = most;
  const std::uint64_t row_factor = row_bytes + 1;
  std::uint64_t image_data = height > 0xFFFFFFFFull / row_factor ? most : height * row_factor;
  image_data += 6 + 5 * (image_data / std::min<std::uint64_t>(row_factor, 32566) + 1);
  return static_cast<std::uint32_t>(std::min(most, std::max(limit, image_data)));
}

// Each row inflated into its place in the picture and unfiltered there,
// against the row above it, top first: on one thread, or on two for a large
// picture when the reader may use them.
bool read_plain_rows(PngReadState& state, std::int32_t channels) {
  const std::size_t row_bytes = static_cast<std::size_t>(state.decoded.width()) * channels;
  const std::int64_t height = static_cast<std::int64_t>(state.rows.size());
  PlainImageData data(state.stream, state.last_header,
                      longest_image_data_chunk(state.png, static_cast<std::uint32_t>(height),
                                               row_bytes));
  TableStorage<unsigned char> zeros;
  if (!zeros.resize(row_bytes)) return false;
  std::memset(zeros.data(), 0, row_bytes);

  std::unique_ptr<WorkerPool> pool;
  TableStorage<unsigned char> filters;
  if (png_threads() > 1 && row_bytes * static_cast<std::size_t>(height) >= kTwoThreadBytes &&
      filters.resize(static_cast<std::size_t>(height))) {
    pool.reset(new (std::nothrow) WorkerPool(2));
    if (pool && pool->size() < 2) pool.reset();
  }
  if (!pool) {
    // Two rows at a time, which unfilter faster together.
    const unsigned char* above = zeros.data();
    for (std::int64_t i = 0; i < height; i += 2) {
      png_bytep row = state.rows[static_cast<std::size_t>(i)];
      unsigned char filter = 0;
      if (!data.inflate_into(&filter, 1) || !data.inflate_into(row, row_bytes)) return false;
      if (i + 1 == height) {
        if (!unfilter_png_row(filter, row, above, row_bytes, channels)) return false;
        break;
      }
      png_bytep next = state.rows[static_cast<std::size_t>(i + 1)];
      unsigned char next_filter = 0;
      if (!data.inflate_into(&next_filter, 1) || !data.inflate_into(next, row_bytes) ||
          !unfilter_png_rows(filter, next_filter, row, next, above, row_bytes, channels)) {
        return false;
      }
      above = next;
    }
    return data.ends_here();
  }

  RowHandover handover;
  bool inflated = false;
  bool unfiltered = false;
  pool->run([&](int index) {
    if (index == 0) {
      for (std::int64_t i = 0; i < height; ++i) {
        if (handover.called_off() || !data.inflate_into(filters.data() + i, 1) ||
            !data.inflate_into(state.rows[static_cast<std::size_t>(i)], row_bytes)) {
          handover.call_off();
          return;
        }
        handover.inflated(i + 1, i + 1 == height);
      }
      inflated = data.ends_here();
      return;
    }
    const unsigned char* above = zeros.data();
    for (std::int64_t i = 0; i < height; ++i) {
      png_bytep row = state.rows[static_cast<std::size_t>(i)];
      if (!handover.wait_for(i)) return;
      if (!unfilter_png_row(filters.data()[i], row, above, row_bytes, channels)) {
        handover.call_off();
        return;
      }
      above = row;
    }
    unfiltered = true;
  });
  return inflated && unfiltered;
}

// How a decoding ended: refused, with a picture, or given up by
// read_plain_rows for libpng to decode the file again from its start.
enum class Decoding { Refused, Picture, Again };

// A fatal libpng error returns through the recovery point, after libpng has
// printed its message. With `own_rows`, the image data of a plain file
// (8-bit RGB or RGBA, not interlaced, nothing to transform, nothing warned
// about so far) is read by read_plain_rows instead of libpng.
Decoding decode_png(PngReadState& state, std::FILE* stream, bool own_rows) {
  png_structp png = state.png;
  png_infop info = state.info;
  if (setjmp(png_jmpbuf(png))) {
    // A file cut inside its image data keeps the rows it holds; the rest
    // read as 255, as in the other readers.
    if (!state.reading_rows || !state.file_ended) return Decoding::Refused;
    std::printf("PNG: the rest of the picture reads as 255.\n");
    return Decoding::Picture;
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
  const bool plain_samples =
      bit_depth == 8 && interlace == PNG_INTERLACE_NONE &&
      (color_type == PNG_COLOR_TYPE_RGB || color_type == PNG_COLOR_TYPE_RGB_ALPHA);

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
  // libpng corrects only a gamma further than 0.05 from 1 (file x screen);
  // the rows are read here only well inside that.
  const bool plain =
      own_rows && plain_samples && !has_trns && std::fabs(kScreenGamma * file_gamma - 1.0) < 0.01;

  int channels = 0;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: channels = has_trns ? 2 : 1; break;
    case PNG_COLOR_TYPE_RGB: channels = has_trns ? 4 : 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: std::printf("PNG: unsupported color type\n"); return Decoding::Refused;
  }
  std::int32_t sample_count = 0;
  if (!accept_picture_size("PNG", width, height, channels, &sample_count)) {
    return Decoding::Refused;
  }

  // Interlaced files are read whole, all passes, by png_read_image.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * channels) {
    std::printf("PNG: rows of %lu bytes do not match %u pixels of %d channels\n",
                static_cast<unsigned long>(png_get_rowbytes(png, info)),
                static_cast<unsigned>(width), channels);
    return Decoding::Refused;
  }

  if (!allocate_picture("PNG", state.decoded, static_cast<std::int32_t>(width),
                        static_cast<std::int32_t>(height), channels)) {
    return Decoding::Refused;
  }
  point_rows_top_first(state.decoded.buffer(), state.decoded.width(), state.decoded.height(),
                       channels, state.rows);
  // Only where libpng has warned of nothing so far: a reading given up
  // on starts again, and would print a warning twice.
  if (plain && state.warnings == 0) {
    const bool read = read_plain_rows(state, channels);
    rows_read_by = read ? PngRowsReadBy::Reader : PngRowsReadBy::LibpngAfterReader;
    return read ? Decoding::Picture : Decoding::Again;
  }
  // Filled first: an interlaced file cut short has set only some pixels of
  // its rows.
  std::memset(state.decoded.buffer(), 255, static_cast<std::size_t>(state.decoded.length()));
  state.reading_rows = true;
  png_read_image(png, state.rows.data());
  return Decoding::Picture;
}

// One band of rows: filtered, then deflated.
struct Band {
  TableStorage<unsigned char> filtered;
  TableStorage<unsigned char> compressed;
  std::size_t compressed_size = 0;
  uLong adler = 1;
  bool ok = false;
  bool out_of_memory = false;
};

// Everything the writer holds lives here, outside the function that sets
// the recovery point: a failed write returns through it (longjmp), which
// runs no destructors on the way.
struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::unique_ptr<Band[]> bands;
  std::unique_ptr<WorkerPool> pool;
};

// Image row i from the top of the picture (row 0 at the bottom in memory).
const std::uint8_t* row_from_top(const RasterImage& image, std::int64_t i, std::size_t row_bytes) {
  return image.buffer() + static_cast<std::size_t>(image.height() - 1 - i) * row_bytes;
}

// Rows first .. first + count - 1 (from the top) into `out`, each a filter
// byte and the row's samples less those above it (above the top row: zeros).
void filter_rows(const RasterImage& image, std::size_t row_bytes, std::int64_t first,
                 std::int64_t count, unsigned char* out) {
  const std::size_t line = row_bytes + 1;
  for (std::int64_t r = 0; r < count; ++r, out += line) {
    const std::int64_t i = first + r;
    const std::uint8_t* row = row_from_top(image, i, row_bytes);
    out[0] = kWriteFilterType;
    if (i == 0) {
      std::memcpy(out + 1, row, row_bytes);
      continue;
    }
    const std::uint8_t* above = row_from_top(image, i - 1, row_bytes);
    for (std::size_t k = 0; k < row_bytes; ++k) {
      out[1 + k] = static_cast<unsigned char>(row[k] - above[k]);
    }
  }
}

// One band of `count` rows from row `first`, compressed.
void compress_band(const RasterImage& image, std::size_t row_bytes, std::int64_t first,
                   std::int64_t count, bool last, Band& band) {
  band.ok = false;
  const std::size_t line = row_bytes + 1;
  const std::size_t bytes = line * static_cast<std::size_t>(count);
  if (!band.filtered.resize(bytes)) {
    band.out_of_memory = true;
    return;
  }
  filter_rows(image, row_bytes, first, count, band.filtered.data());
  band.adler = adler32(1, band.filtered.data(), static_cast<uInt>(bytes));

  z_stream stream{};
  if (deflateInit2(&stream, kWriteLevel, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return;
  const std::size_t room = deflateBound(&stream, static_cast<uLong>(bytes)) + 16;
  const std::int64_t rows_before =
      std::min<std::int64_t>(first, static_cast<std::int64_t>(kDictionaryBytes / line + 1));
  const std::size_t before_bytes = line * static_cast<std::size_t>(rows_before);
  if (!band.compressed.resize(std::max(room, before_bytes))) {
    band.out_of_memory = true;
    deflateEnd(&stream);
    return;
  }
  if (first > 0) {
    // The filtered rows just before the band, made again: the dictionary the
    // one compressor would have had.
    unsigned char* before = band.compressed.data();  // scratch until deflate
    filter_rows(image, row_bytes, first - rows_before, rows_before, before);
    const std::size_t used = std::min(before_bytes, kDictionaryBytes);
    deflateSetDictionary(&stream, before + before_bytes - used, static_cast<uInt>(used));
  }
  stream.next_in = band.filtered.data();
  stream.avail_in = static_cast<uInt>(bytes);
  stream.next_out = band.compressed.data();
  stream.avail_out = static_cast<uInt>(room);
  const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done = last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0;
  band.compressed_size = room - stream.avail_out;
  deflateEnd(&stream);
  band.ok = done;
}

void write_idat(png_structp png, const unsigned char* data, std::size_t length) {
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data, length);
}

// The image data and the end chunk: the bands compressed a group at a time,
// one band a thread, and written in order.
bool write_image_data(PngWriteState& state, const RasterImage& image) {
  png_structp png = state.png;
  const std::size_t row_bytes = static_cast<std::size_t>(image.width()) * image.channels();
  const std::int64_t height = image.height();
  const std::int64_t band_rows =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(kBandBytes / (row_bytes + 1)));
  const std::int64_t band_count = (height + band_rows - 1) / band_rows;
  const int threads = static_cast<int>(std::min<std::int64_t>(png_threads(), band_count));
  std::unique_ptr<Band[]>& bands = state.bands;
  std::unique_ptr<WorkerPool>& pool = state.pool;
  bands.reset(new (std::nothrow) Band[static_cast<std::size_t>(threads)]);
  if (threads > 1 && bands) pool.reset(new (std::nothrow) WorkerPool(threads));
  if (!bands || (threads > 1 && !pool)) {
    std::printf("PNG: not enough memory to compress the image\n");
    return false;
  }
  const int pool_threads = pool ? pool->size() : 1;
  uLong adler = 1;
  write_idat(png, kZlibHeader, sizeof kZlibHeader);
  for (std::int64_t group = 0; group < band_count; group += pool_threads) {
    const int in_group = static_cast<int>(std::min<std::int64_t>(pool_threads, band_count - group));
    const auto compress = [&](int index) {
      if (index >= in_group) return;
      const std::int64_t b = group + index;
      const std::int64_t first = b * band_rows;
      compress_band(image, row_bytes, first, std::min(band_rows, height - first),
                    b == band_count - 1, bands[static_cast<std::size_t>(index)]);
    };
    if (pool) {
      pool->run(compress);
    } else {
      compress(0);
    }
    for (int index = 0; index < in_group; ++index) {
      Band& band = bands[static_cast<std::size_t>(index)];
      if (!band.ok) {
        std::printf(band.out_of_memory ? "PNG: not enough memory to compress the image\n"
                                       : "PNG: compressing the image failed\n");
        return false;
      }
      const std::int64_t first = (group + index) * band_rows;
      const std::size_t length =
          (row_bytes + 1) * static_cast<std::size_t>(std::min(band_rows, height - first));
      adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(length));
      write_idat(png, band.compressed.data(), band.compressed_size);
    }
  }
  const unsigned char trailer[4] = {static_cast<unsigned char>(adler >> 24),
                                    static_cast<unsigned char>(adler >> 16),
                                    static_cast<unsigned char>(adler >> 8),
                                    static_cast<unsigned char>(adler)};
  write_idat(png, trailer, sizeof trailer);
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  return true;
}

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
  png_write_info(png, info);
  // libpng writes the header and each chunk; the image data is made here.
  return write_image_data(state, image);
}

}  // namespace

void set_png_threads(int threads) { png_thread_count = threads > 0 ? threads : 0; }

PngRowsReadBy png_rows_last_read_by() { return rows_read_by; }

namespace {

// One decoding, after the signature, with its own libpng structures.
Decoding decode_with_libpng(RasterImage& image, std::FILE* stream, bool own_rows) {
  PngReadState state;
  state.png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &state.warnings, print_error, print_warning);
  if (!state.png) {
    std::printf("Failed to cerate PNG read struct");
    return Decoding::Refused;
  }
  state.info = png_create_info_struct(state.png);
  if (!state.info) {
    png_destroy_read_struct(&state.png, nullptr, nullptr);
    std::printf("Failed to cerate PNG info struct");
    return Decoding::Refused;
  }
  const Decoding decoding = decode_png(state, stream, own_rows);
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  if (decoding == Decoding::Picture) image = std::move(state.decoded);
  return decoding;
}

bool read_png_file(RasterImage& image, std::FILE* stream, bool own_rows) {
  png_byte signature[kSignatureBytes];
  if (std::fread(signature, 1, kSignatureBytes, stream) != kSignatureBytes) {
    std::printf("Can not read PNG_SIG_BYTE\n");
    return false;
  }
  if (png_sig_cmp(signature, 0, kSignatureBytes) != 0) {
    std::printf("This is not a PNG file");
    return false;
  }
  // Given up on, the plain rows leave libpng to read the file again from
  // here, so the stream has to be one that can go back.
  const long after_signature = std::ftell(stream);
  const bool can_go_back =
      after_signature >= 0 && std::fseek(stream, after_signature, SEEK_SET) == 0;
  rows_read_by = PngRowsReadBy::Libpng;
  Decoding decoding = decode_with_libpng(image, stream, own_rows && can_go_back);
  if (decoding == Decoding::Again) {
    decoding = std::fseek(stream, after_signature, SEEK_SET) == 0
                   ? decode_with_libpng(image, stream, false)
                   : Decoding::Refused;
  }
  return decoding == Decoding::Picture;
}

}  // namespace

bool read_png(RasterImage& image, std::FILE* stream) { return read_png_file(image, stream, true); }

bool read_png_through_libpng(RasterImage& image, std::FILE* stream) {
  return read_png_file(image, stream, false);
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
