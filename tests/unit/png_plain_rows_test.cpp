// read_png reads the image data of plain files itself and leaves the rest to
// libpng. Every file here is read both ways, by read_png and by
// read_png_through_libpng: the picture, the result and every printed line
// must be the same, for files libpng writes with each of its row filters and
// for image data that is cut, corrupt, too short, too long or oddly chunked.
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "formats/png.h"
#include "test_bytes.h"
#include "test_files.h"
#include "test_pictures.h"
#include "test_stdout.h"

namespace vastrel {
namespace {

using test_support::Bytes;

// Noise on gradients, so that every filter has work.
RasterImage noisy(int width, int height, int channels) {
  RasterImage image(width, height, channels);
  std::uint32_t noise = 99;
  for (int i = 0; i < image.length(); ++i) {
    noise = noise * 1103515245u + 12345u;
    image.buffer()[i] = static_cast<std::uint8_t>(3 * (i / channels) + (noise >> 20) % 40);
  }
  return image;
}

void append_to(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// The picture as libpng writes it with the given filters (PNG_FILTER_*).
Bytes libpng_file(const RasterImage& image, int filters) {
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng could not write the test file";
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &file, append_to, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
               static_cast<png_uint_32>(image.height()), 8,
               image.channels() == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  const std::size_t row_bytes = static_cast<std::size_t>(image.width()) * image.channels();
  for (int i = image.height() - 1; i >= 0; --i) {  // top first
    png_write_row(png, image.buffer() + static_cast<std::size_t>(i) * row_bytes);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

struct Chunk {
  std::string type;
  Bytes data;
};

std::vector<Chunk> chunks_of(const Bytes& file) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = static_cast<std::uint32_t>(file[at]) << 24 | file[at + 1] << 16 |
                                 file[at + 2] << 8 | file[at + 3];
    chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                      Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
    at += 12 + length;
  }
  return chunks;
}

void put_chunk(Bytes& out, const std::string& type, const Bytes& data) {
  test_support::put_be(out, static_cast<std::uint32_t>(data.size()), 4);
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  test_support::put_be(out, static_cast<std::uint32_t>(crc32(0, typed.data(), typed.size())), 4);
}

// The file with its image data replaced by `stream`, cut into IDAT chunks of
// the sizes given (the last size repeated until the data runs out); `between`
// chunks, when given, go between the first two IDATs.
Bytes with_image_data(const Bytes& file, const Bytes& stream, std::vector<std::size_t> pieces,
                      const std::vector<Chunk>& between = {}) {
  Bytes out(file.begin(), file.begin() + 8);
  bool written = false;
  for (const Chunk& chunk : chunks_of(file)) {
    if (chunk.type != "IDAT") {
      put_chunk(out, chunk.type, chunk.data);
      continue;
    }
    if (written) continue;
    written = true;
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size() || i == 0; ++i) {
      const std::size_t piece =
          std::min(pieces[std::min(i, pieces.size() - 1)], stream.size() - at);
      put_chunk(out, "IDAT", Bytes(stream.begin() + at, stream.begin() + at + piece));
      at += piece;
      if (i == 0) {
        for (const Chunk& extra : between) put_chunk(out, extra.type, extra.data);
      }
    }
  }
  return out;
}

Bytes image_data_of(const Bytes& file) {
  Bytes data;
  for (const Chunk& chunk : chunks_of(file)) {
    if (chunk.type == "IDAT") data.insert(data.end(), chunk.data.begin(), chunk.data.end());
  }
  return data;
}

Bytes deflated(const Bytes& raw, int window_bits = 15) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, raw.size()));
  z.next_in = const_cast<Bytes::value_type*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes inflated(const Bytes& stream) {
  Bytes out(1 << 22);
  uLongf length = out.size();
  EXPECT_EQ(uncompress(out.data(), &length, stream.data(), stream.size()), Z_OK);
  out.resize(length);
  return out;
}

// libpng writes small pictures with a window as small as their data; the
// image data deflated again claims zlib's full 32 KiB, as large pictures' do.
Bytes with_full_window(const Bytes& file) {
  return with_image_data(file, deflated(inflated(image_data_of(file))), {100000});
}

struct Reading {
  bool ok = false;
  std::string printed;
  int width = 0, height = 0, channels = 0;
  Bytes samples;
};

Reading read_by(bool (*reader)(RasterImage&, std::FILE*), const Bytes& file) {
  RasterImage image(2, 1, 3);
  std::FILE* stream = test_support::stream_of(file);
  Reading reading;
  {
    test_support::StdoutCapture out;
    reading.ok = reader(image, stream);
    reading.printed = out.text();
  }
  std::fclose(stream);
  reading.width = image.width();
  reading.height = image.height();
  reading.channels = image.channels();
  reading.samples = test_support::samples_of(image);
  return reading;
}

void expect_read_as_libpng_reads(const Bytes& file) {
  const Reading ours = read_by(read_png, file);
  const Reading libpng = read_by(read_png_through_libpng, file);
  EXPECT_EQ(ours.ok, libpng.ok);
  EXPECT_EQ(ours.printed, libpng.printed);
  EXPECT_EQ(ours.width, libpng.width);
  EXPECT_EQ(ours.height, libpng.height);
  EXPECT_EQ(ours.channels, libpng.channels);
  EXPECT_TRUE(ours.samples == libpng.samples) << "the pictures differ";
}

TEST(PngPlainRows, EveryFilterOnEveryWidthReadsAsLibpngReadsIt) {
  const struct {
    const char* name;
    int filters;
  } kFilters[] = {{"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},
                  {"up", PNG_FILTER_UP},       {"average", PNG_FILTER_AVG},
                  {"paeth", PNG_FILTER_PAETH}, {"libpng's choice", PNG_ALL_FILTERS}};
  for (const auto& filter : kFilters) {
    for (int channels : {3, 4}) {
      for (int width : {1, 2, 5, 67}) {
        SCOPED_TRACE(std::string(filter.name) + ", " + std::to_string(channels) +
                     " channels, width " + std::to_string(width));
        const RasterImage image = noisy(width, 9, channels);
        const Bytes file = with_full_window(libpng_file(image, filter.filters));
        expect_read_as_libpng_reads(file);
        EXPECT_TRUE(read_by(read_png, file).samples == test_support::samples_of(image));
        EXPECT_EQ(png_rows_last_read_by(), PngRowsReadBy::Reader);
      }
    }
  }
}

// Image data whose rows are made here: `filters` gives each row's filter
// byte (rows are 4 pixels of RGB, the bytes noise).
Bytes raw_rows(const std::vector<int>& filters) {
  Bytes raw;
  std::uint32_t noise = 7;
  for (int filter : filters) {
    raw.push_back(static_cast<std::uint8_t>(filter));
    for (int i = 0; i < 12; ++i) {
      noise = noise * 1103515245u + 12345u;
      raw.push_back(static_cast<std::uint8_t>(noise >> 24));
    }
  }
  return raw;
}

struct DataCase {
  const char* name;
  std::function<Bytes(const Bytes& file, const Bytes& stream)> make;
  PngRowsReadBy read_by;  // who read_png leaves the image data to
};
void PrintTo(const DataCase& row, std::ostream* out) { *out << row.name; }

class PngPlainRowsData : public ::testing::TestWithParam<DataCase> {};

TEST_P(PngPlainRowsData, ReadsAsLibpngReadsIt) {
  // Four rows of four RGB pixels, libpng's own file around the data.
  const Bytes file = with_full_window(libpng_file(noisy(4, 4, 3), PNG_ALL_FILTERS));
  const Bytes stream = deflated(raw_rows({4, 1, 3, 2}));
  const Bytes made = GetParam().make(file, stream);
  expect_read_as_libpng_reads(made);
  read_by(read_png, made);
  EXPECT_EQ(png_rows_last_read_by(), GetParam().read_by);
}

std::size_t first_image_chunk_at(const Bytes& file) {
  std::size_t at = 8;
  for (const Chunk& chunk : chunks_of(file)) {
    if (chunk.type == "IDAT") break;
    at += 12 + chunk.data.size();
  }
  return at;
}

// A chunk put right before the first IDAT, its CRC wrong when asked.
Bytes with_chunk_before_image_data(const Bytes& file, const std::string& type, const Bytes& data,
                                   bool wrong_crc) {
  const std::size_t at = first_image_chunk_at(file);
  Bytes chunk;
  put_chunk(chunk, type, data);
  if (wrong_crc) chunk.back() ^= 1;
  Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
  return out;
}

Bytes flipped(Bytes file, std::size_t at_from_end) {
  file[file.size() - at_from_end] ^= 0x55;
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PngPlainRowsData,
    ::testing::Values(
        DataCase{"one_chunk",
                 [](const Bytes& f, const Bytes& s) { return with_image_data(f, s, {100000}); },
                 PngRowsReadBy::Reader},
        DataCase{"chunks_of_one_byte_after_an_empty_one",
                 [](const Bytes& f, const Bytes& s) {
                   return with_image_data(f, s, {0, 1});
                 },
                 PngRowsReadBy::Reader},
        DataCase{"chunks_of_seven_bytes",
                 [](const Bytes& f, const Bytes& s) { return with_image_data(f, s, {7}); },
                 PngRowsReadBy::Reader},
        // The last IDAT's CRC, then IEND's 12 bytes, are the file's last.
        DataCase{"wrong_crc_of_the_last_image_chunk",
                 [](const Bytes& f, const Bytes& s) {
                   return flipped(with_image_data(f, s, {20}), 13);
                 },
                 PngRowsReadBy::LibpngAfterReader},
        DataCase{"wrong_crc_of_the_first_image_chunk",
                 [](const Bytes& f, const Bytes& s) {
                   Bytes file = with_image_data(f, s, {20});
                   file[first_image_chunk_at(file) + 8 + 20] ^= 1;
                   return file;
                 },
                 PngRowsReadBy::LibpngAfterReader},
        DataCase{"a_text_chunk_among_the_image_data",
                 [](const Bytes& f, const Bytes& s) {
                   return with_image_data(f, s, {10, 1000}, {{"tEXt", {'a', 0, 'b'}}});
                 },
                 PngRowsReadBy::LibpngAfterReader},
        DataCase{"cut_inside_the_image_data",
                 [](const Bytes& f, const Bytes& s) {
                   Bytes file = with_image_data(f, s, {100000});
                   file.resize(file.size() - 12 - 4 - s.size() / 2);
                   return file;
                 },
                 PngRowsReadBy::LibpngAfterReader},
        DataCase{"cut_right_after_the_image_data",
                 [](const Bytes& f, const Bytes& s) {
                   Bytes file = with_image_data(f, s, {100000});
                   file.resize(file.size() - 12 - 4);
                   return file;
                 },
                 PngRowsReadBy::LibpngAfterReader},
        DataCase{"stream_of_three_rows",
                 [](const Bytes& f, const Bytes&) {
                   return with_image_data(f, deflated(raw_rows({0, 1, 2})), {100000});
                 },
                 PngRowsReadBy::LibpngAfterReader},
        DataCase{"stream_of_five_rows",
                 [](const Bytes& f, const Bytes&) {
                   return with_image_data(f, deflated(raw_rows({0, 1, 2, 3, 4})), {100000});
                 },
                 PngRowsReadBy::LibpngAfterReader},
        DataCase{"stream_ends_inside_its_last_row",
                 [](const Bytes& f, const Bytes&) {
                   Bytes raw = raw_rows({4, 4, 4, 4});
                   raw.resize(raw.size() - 5);
                   return with_image_data(f, deflated(raw), {100000});
                 },
                 PngRowsReadBy::LibpngAfterReader},
        DataCase{"bytes_after_the_stream",
                 [](const Bytes& f, const Bytes& s) {
                   Bytes stream = s;
                   stream.push_back(0);
                   stream.push_back(0);
                   return with_image_data(f, stream, {100000});
                 },
                 PngRowsReadBy::LibpngAfterReader},
        DataCase{"filter_type_five",
                 [](const Bytes& f, const Bytes&) {
                   return with_image_data(f, deflated(raw_rows({0, 5, 0, 0})), {100000});
                 },
                 PngRowsReadBy::LibpngAfterReader},
        DataCase{"wrong_adler",
                 [](const Bytes& f, const Bytes& s) {
                   Bytes stream = s;
                   stream.back() ^= 1;
                   return with_image_data(f, stream, {100000});
                 },
                 PngRowsReadBy::LibpngAfterReader},
        DataCase{"wrong_adler_in_a_chunk_of_its_own",
                 [](const Bytes& f, const Bytes& s) {
                   Bytes stream = s;
                   stream.back() ^= 1;
                   return with_image_data(f, stream, {s.size() - 4, 4});
                 },
                 PngRowsReadBy::LibpngAfterReader},
        DataCase{"a_transparent_colour",
                 [](const Bytes& f, const Bytes& s) {
                   return with_chunk_before_image_data(with_image_data(f, s, {100000}), "tRNS",
                                                       {0, 1, 0, 2, 0, 3}, false);
                 },
                 PngRowsReadBy::Libpng},
        DataCase{"an_ancillary_chunk_with_a_wrong_crc_before_the_image_data",
                 [](const Bytes& f, const Bytes& s) {
                   return with_chunk_before_image_data(with_image_data(f, s, {100000}), "tEXt",
                                                       {'a', 0, 'b'}, true);
                 },
                 PngRowsReadBy::Libpng}),
    [](const ::testing::TestParamInfo<DataCase>& info) { return info.param.name; });

// A picture of more than a mebibyte is read on two threads when the reader
// may use them, one inflating and one unfiltering: the same as on one
// thread and as libpng reads it, whole or broken anywhere.
TEST(PngPlainRows, LargePicturesReadAsLibpngReadsThemOnOneThreadOrTwo) {
  const RasterImage image = noisy(700, 600, 3);
  // Filters that read the row above, so that a row unfiltered against the
  // wrong one shows.
  const Bytes file = libpng_file(image, PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
  const Bytes stream = image_data_of(file);
  Bytes raw = inflated(stream);
  const std::size_t row = 1 + 700 * 3;
  Bytes bad_filter = raw;
  bad_filter[450 * row] = 7;
  const struct {
    const char* name;
    Bytes file;
    PngRowsReadBy read_by;
  } kFiles[] = {
      {"whole", file, PngRowsReadBy::Reader},
      {"in chunks of 8 kB", with_image_data(file, stream, {8192}), PngRowsReadBy::Reader},
      {"cut at two thirds",
       Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3)),
       PngRowsReadBy::LibpngAfterReader},
      {"a wrong filter type in row 450", with_image_data(file, deflated(bad_filter), {65536}),
       PngRowsReadBy::LibpngAfterReader},
      {"a wrong CRC in its middle",
       flipped(with_image_data(file, stream, {65536}),
               16 + 12 + (stream.size() % 65536) + 12 + 1000),
       PngRowsReadBy::LibpngAfterReader},
  };
  for (int threads : {1, 2, 0}) {
    set_png_threads(threads);
    for (const auto& row : kFiles) {
      SCOPED_TRACE(std::string(row.name) + ", threads " + std::to_string(threads));
      expect_read_as_libpng_reads(row.file);
      read_by(read_png, row.file);
      EXPECT_EQ(png_rows_last_read_by(), row.read_by);
    }
    EXPECT_TRUE(read_by(read_png, file).samples == test_support::samples_of(image));
  }
  set_png_threads(0);
}

// libpng warns of an image data chunk beyond its limit (8 MB here, or
// more for a picture whose rows need more), the first as well as a later
// one; the reader gives such a file back to libpng, which says so.
TEST(PngPlainRows, ALaterImageDataChunkBeyondLibpngsLimitIsLeftToLibpng) {
  const Bytes file = libpng_file(noisy(1, 1, 3), PNG_FILTER_NONE);
  const Bytes stream = deflated({0, 1, 2, 3});
  Bytes padded(stream.begin() + 2, stream.end());  // after the two-byte header
  // Empty stored blocks, each a byte of block header and a length of 0.
  Bytes blocks;
  for (int i = 0; i < 1600001; ++i) blocks.insert(blocks.end(), {0, 0, 0, 0xFF, 0xFF});
  padded.insert(padded.begin(), blocks.begin(), blocks.end());
  Bytes chunks(file.begin(),
               file.begin() + static_cast<std::ptrdiff_t>(first_image_chunk_at(file)));
  put_chunk(chunks, "IDAT", Bytes(stream.begin(), stream.begin() + 2));
  put_chunk(chunks, "IDAT", padded);
  put_chunk(chunks, "IEND", {});
  expect_read_as_libpng_reads(chunks);
  EXPECT_NE(read_by(read_png, chunks).printed.find("chunk data is too large"), std::string::npos);
  EXPECT_EQ(png_rows_last_read_by(), PngRowsReadBy::LibpngAfterReader);
}

// The stream's header says how far back its matches may reach. Matches two
// rows back are read in a stream that claims 32 KiB, and refused in one that
// claims 256 bytes, as libpng's zlib keeps the window the header gives.
TEST(PngPlainRows, MatchesReachBackOnlyAsFarAsTheStreamSays) {
  const int width = 100;
  const Bytes file = libpng_file(noisy(width, 4, 3), PNG_FILTER_NONE);
  Bytes raw = inflated(image_data_of(file));
  const std::size_t row = 1 + width * 3;
  // The last two rows repeat the first two: matches 2 rows back.
  std::copy(raw.begin(), raw.begin() + 2 * row, raw.begin() + 2 * row);
  Bytes stream = deflated(raw);
  expect_read_as_libpng_reads(with_image_data(file, stream, {100000}));
  ASSERT_EQ(stream[0] >> 4, 7);
  stream[0] = 0x08;  // a 256-byte window
  stream[1] =
      static_cast<std::uint8_t>((stream[1] & 0xE0) + 31 - (0x0800 + (stream[1] & 0xE0)) % 31);
  ASSERT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
  expect_read_as_libpng_reads(with_image_data(file, stream, {100000}));
  const Reading refused = read_by(read_png, with_image_data(file, stream, {100000}));
  EXPECT_FALSE(refused.ok);
}

TEST(PngPlainRows, AStreamThatCannotGoBackIsReadByLibpngAlone) {
  const RasterImage image = noisy(33, 7, 3);
  const Bytes file = with_full_window(libpng_file(image, PNG_ALL_FILTERS));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(ends[1]);
  std::FILE* stream = fdopen(ends[0], "rb");
  RasterImage read;
  EXPECT_TRUE(read_png(read, stream));
  std::fclose(stream);
  EXPECT_TRUE(test_support::samples_of(read) == test_support::samples_of(image));
}

}  // namespace
}  // namespace vastrel
