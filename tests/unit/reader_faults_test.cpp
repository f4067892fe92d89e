// Hostile input for the picture readers: headers that claim huge pictures, and
// valid files cut short at every byte.

#include <gtest/gtest.h>
#include <zlib.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/picture_files.h"
#include "formats/png.h"
#include "formats/psd.h"
#include "window/headless/headless_window_system.h"

#include "test_bytes.h"
#include "test_faults.h"
#include "test_pictures.h"
#include "test_stdout.h"

namespace vastrel {
namespace {

using test_support::Bytes;
using Reader = bool (*)(RasterImage&, std::FILE*);
namespace fs = std::filesystem;

using test_support::put_be;
using test_support::put_le;
using test_support::put_text;

// A 24-bit BMP header for a picture of that size; the pixel data is left to
// the caller.
Bytes bmp_header(std::int32_t width, std::int32_t height) {
  test_support::BmpFields fields;
  fields.width = width;
  fields.height = height;
  return test_support::bmp_headers(fields);
}

// A small BMP with distinct bytes everywhere, padding included (width 3 needs
// 3 padding bytes a row).
Bytes small_bmp(bool top_down) {
  const int width = 3, height = 4;
  Bytes out = bmp_header(width, top_down ? -height : height);
  for (int i = 0; i < 12 * height; ++i) out.push_back(static_cast<std::uint8_t>(i * 7 + 1));
  return out;
}

// An RGB PSD header up to and including the compression field, with an empty
// colour-mode section, a 4-byte image-resource section and an empty layer
// section.
Bytes psd_header(std::uint16_t channels, std::uint32_t height, std::uint32_t width,
                 std::uint16_t compression) {
  test_support::PsdFields fields;
  fields.channels = channels;
  fields.height = height;
  fields.width = width;
  fields.resources = {'8', 'B', 'I', 'M'};
  fields.compression = compression;
  return test_support::psd_file(fields);
}

constexpr int kPsdWidth = 5, kPsdHeight = 3;

Bytes raw_psd() {
  Bytes out = psd_header(3, kPsdHeight, kPsdWidth, 0);
  for (int i = 0; i < 3 * kPsdWidth * kPsdHeight; ++i) {
    out.push_back(static_cast<std::uint8_t>(i * 5 + 3));
  }
  return out;
}

// Run-length rows of 5 samples: a literal of 2, then a run of 3, exactly
// filling the row.
Bytes rle_psd() {
  Bytes out = psd_header(3, kPsdHeight, kPsdWidth, 1);
  for (int i = 0; i < 3 * kPsdHeight; ++i) put_be(out, 5, 2);
  for (int i = 0; i < 3 * kPsdHeight; ++i) {
    const std::uint8_t base = static_cast<std::uint8_t>(i * 11 + 2);
    const Bytes row = {0x01, base, static_cast<std::uint8_t>(base + 1), 0xFE,
                       static_cast<std::uint8_t>(base + 2)};
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

void put_png_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_be(out, static_cast<std::uint32_t>(data.size()), 4);
  const std::size_t start = out.size();
  put_text(out, type);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put_be(out, static_cast<std::uint32_t>(crc), 4);
}

// A PNG whose IHDR claims that size, followed by a little image data.
Bytes png_claiming(std::uint32_t width, std::uint32_t height) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put_be(ihdr, width, 4);
  put_be(ihdr, height, 4);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  put_png_chunk(out, "IHDR", ihdr);
  Bytes row(1 + 3 * 4, 0);
  Bytes compressed(128);
  uLongf length = compressed.size();
  compress(compressed.data(), &length, row.data(), row.size());
  compressed.resize(length);
  put_png_chunk(out, "IDAT", compressed);
  put_png_chunk(out, "IEND", {});
  return out;
}

Bytes fixture(const std::string& name) {
  const std::string text =
      test_support::read_whole_file(fs::path(VASTREL_FIXTURES_DIR) / "faults" / name);
  return Bytes(text.begin(), text.end());
}

// A JPEG fixture whose frame header (SOF0 or SOF2) claims another size.
Bytes jpeg_claiming(const std::string& name, std::uint16_t width, std::uint16_t height) {
  Bytes out = fixture(name);
  for (std::size_t i = 0; i + 9 < out.size(); ++i) {
    if (out[i] == 0xFF && (out[i + 1] == 0xC0 || out[i + 1] == 0xC2)) {
      out[i + 5] = static_cast<std::uint8_t>(height >> 8);
      out[i + 6] = static_cast<std::uint8_t>(height);
      out[i + 7] = static_cast<std::uint8_t>(width >> 8);
      out[i + 8] = static_cast<std::uint8_t>(width);
      return out;
    }
  }
  ADD_FAILURE() << name << " has no frame header";
  return out;
}

// Runs `reader` on the bytes through a stream on a real file, as loading by
// file name does. A `length` beyond the bytes makes the file that long, the
// rest a hole of zeros that takes no room on disk.
bool read_bytes(Reader reader, RasterImage& image, const Bytes& bytes, const fs::path& scratch,
                std::uint64_t length = 0) {
  const fs::path file = scratch / "input";
  test_support::write_whole_file(file, std::string(bytes.begin(), bytes.end()));
  if (length > bytes.size()) fs::resize_file(file, length);
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  if (!stream) {
    ADD_FAILURE() << "cannot open " << file;
    return false;
  }
  const bool result = reader(image, stream);
  std::fclose(stream);
  return result;
}

// A picture the readers must leave alone when they refuse.
RasterImage sentinel(int channels) {
  RasterImage image(2, 1, channels);
  for (int i = 0; i < image.length(); ++i) image.buffer()[i] = static_cast<std::uint8_t>(40 + i);
  return image;
}

bool is_sentinel(const RasterImage& image, int channels) {
  const RasterImage expected = sentinel(channels);
  if (image.width() != 2 || image.height() != 1 || image.channels() != channels) return false;
  for (int i = 0; i < image.length(); ++i) {
    if (image.buffer()[i] != expected.buffer()[i]) return false;
  }
  return true;
}

class ReaderFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ws::headless::reset();
    ASSERT_TRUE(scratch_.ok());
  }
  void TearDown() override { ws::headless::reset(); }
  test_support::ScratchFolder scratch_;
};

// A header that claims a picture beyond the sample limit is refused before
// anything is allocated for it, and says why.
TEST_F(ReaderFaults, HugePictureClaimsAreRefusedBeforeAnyLargeAllocation) {
  struct Case {
    const char* name;
    Reader reader;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"BMP 100000 x 100000", read_bmp, bmp_header(100000, 100000)},
      {"BMP 100000 x -100000 (top-down)", read_bmp, bmp_header(100000, -100000)},
      {"BMP -100000 x 100000", read_bmp, bmp_header(-100000, 100000)},
      {"PSD 30000 x 30000 x 56 channels, raw", read_psd, psd_header(56, 30000, 30000, 0)},
      {"PSD 30000 x 30000 x 56 channels, run-length", read_psd, psd_header(56, 30000, 30000, 1)},
      {"PNG of 2^31 - 1 rows", read_png, png_claiming(4, 0x7FFFFFFF)},
      {"PNG 1000000 x 1000000", read_png, png_claiming(1000000, 1000000)},
      {"JPEG 65500 x 65500, baseline", read_jpeg, jpeg_claiming("baseline.jpg", 65500, 65500)},
      {"JPEG 65500 x 65500, progressive", read_jpeg,
       jpeg_claiming("progressive.jpg", 65500, 65500)},
  };
  constexpr std::size_t kCap = std::size_t{256} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::StdoutCapture out;
    ::testing::internal::CaptureStderr();
    const int status = test_support::run_with_allocation_cap(kCap, [&] {
      RasterImage image = sentinel(3);
      const bool result = read_bytes(c.reader, image, c.bytes, scratch_.path());
      if (result) return 1;
      if (!is_sentinel(image, 3) && !image.empty()) return 2;
      return 0;
    });
    const std::string said = out.text() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << "1: accepted, 2: image damaged, 90 or -1: allocated past the cap\n"
                         << said;
    EXPECT_FALSE(said.empty()) << "refused without a word";
  }
}

// A header within the sample limit whose picture still does not fit in memory
// (here: the address space of a child is capped) is refused with a message;
// the failed allocation must not end the program.
TEST_F(ReaderFaults, PicturesThatDoNotFitInMemoryAreRefused) {
#ifdef VASTREL_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer's allocator takes no address-space limit";
#endif
  struct Case {
    const char* name;
    Reader reader;
    Bytes bytes;
    std::uint64_t data_bytes;  // of zeros after the header, so that the file holds its claim
  };
  // 2106000000 samples each, just below the limit of 2^31 - 1.
  const std::uint64_t pixel_bytes = std::uint64_t{3} * 26000 * 27000;
  const std::vector<Case> cases = {
      {"BMP 26000 x 27000", read_bmp, bmp_header(26000, 27000), pixel_bytes},
      {"PSD 26000 x 27000", read_psd, psd_header(3, 27000, 26000, 0), pixel_bytes},
      {"PNG 26000 x 27000", read_png, png_claiming(26000, 27000), 0},
      {"JPEG 65000 x 10800", read_jpeg, jpeg_claiming("baseline.jpg", 65000, 10800), 8 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::StdoutCapture out;
    ::testing::internal::CaptureStderr();
    const int status = test_support::run_with_allocation_cap(std::size_t{256} << 20, [&] {
      RasterImage image = sentinel(3);
      const bool result =
          read_bytes(c.reader, image, c.bytes, scratch_.path(), c.bytes.size() + c.data_bytes);
      if (result) return 1;
      if (!is_sentinel(image, 3)) return 2;
      return 0;
    });
    const std::string said = out.text() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << "1: accepted, 2: image damaged, -1: ended by the failed allocation\n"
                         << said;
    EXPECT_NE(said.find("not enough memory"), std::string::npos) << said;
  }
}

// A BMP header of that size followed by `count` pixel bytes.
Bytes bmp_with_pixel_bytes(std::int32_t width, std::int32_t height, std::size_t count) {
  Bytes out = bmp_header(width, height);
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(i * 13 + 7));
  return out;
}

Bytes psd_with_data(std::uint16_t channels, std::uint32_t height, std::uint32_t width,
                    std::uint16_t compression, std::size_t count) {
  Bytes out = psd_header(channels, height, width, compression);
  // Run-length data as runs of 128: a header byte 0x81, then the value.
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(compression == 1 && i % 2 == 0 ? 0x81 : static_cast<std::uint8_t>(i * 5 + 1));
  }
  return out;
}

// A grey JPEG written by libjpeg with optimised Huffman tables: flat, so
// that its scans come as close to the least a block can take as a coder
// gets (one bit for each code), or noise. A progressive file has a DC scan
// and one AC scan.
Bytes grey_jpeg(int width, int height, bool progressive, bool noise) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  info.optimize_coding = TRUE;
  static const jpeg_scan_info kScans[2] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
  if (progressive) {
    info.scan_info = kScans;
    info.num_scans = 2;
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width), 128);
  std::uint32_t seed = 12345;
  while (info.next_scanline < info.image_height) {
    if (noise) {
      for (JSAMPLE& sample : row)
        sample = static_cast<JSAMPLE>((seed = seed * 1103515245u + 12345u) >> 24);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  const Bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// Where the first scan's coded data begins: after its SOS marker segment.
std::size_t first_scan_data(const Bytes& file) {
  for (std::size_t i = 0; i + 3 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xDA) return i + 2 + (file[i + 2] << 8 | file[i + 3]);
  }
  ADD_FAILURE() << "no scan";
  return file.size();
}

Bytes first_bytes(const Bytes& file, std::size_t count) {
  return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(count));
}

// The file with `count` more copies of its first scan's header and no coded
// data after any of them, before the end-of-image marker: scans that each
// claim every block of the picture in a dozen bytes.
Bytes with_empty_copies_of_first_scan(const Bytes& file, int count) {
  std::size_t start = 0;
  while (start + 1 < file.size() && !(file[start] == 0xFF && file[start + 1] == 0xDA)) ++start;
  const Bytes header(file.begin() + static_cast<std::ptrdiff_t>(start),
                     file.begin() + static_cast<std::ptrdiff_t>(first_scan_data(file)));
  Bytes out(file.begin(), file.end() - 2);
  for (int k = 0; k < count; ++k) out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Each reader against the least its claimed picture takes: BMP and raw PSD
// every pixel byte, run-length PSD its byte-count table and a two-byte run
// for every 128 samples of a row, JPEG two bits a block (sequential) or one
// (progressive), and every scan that has ended as much again. A file with
// less than a sixteenth of that is refused with one line; one with just a
// sixteenth is read as a cut picture.
TEST_F(ReaderFaults, FilesHoldingLessThanASixteenthOfTheirPictureAreRefused) {
  struct Case {
    const char* name;
    Reader reader;
    Bytes bytes;
    std::string refusal;  // the reader's whole output; empty: read
  };
  const Bytes flat = grey_jpeg(1024, 1024, false, false);
  const Bytes flat_progressive = grey_jpeg(1024, 1024, true, false);
  const Bytes one_block = grey_jpeg(8, 8, false, false);
  const Bytes one_block_claims = [&] {
    Bytes out = one_block;
    for (std::size_t i = 0; i + 9 < out.size(); ++i) {
      if (out[i] == 0xFF && out[i + 1] == 0xC0) {
        out[i + 5] = out[i + 7] = 0x20;  // 8192 x 8192
        out[i + 6] = out[i + 8] = 0x00;
        break;
      }
    }
    return out;
  }();
  const Bytes many_scans = with_empty_copies_of_first_scan(flat_progressive, 100);
  const std::string least_line = " bytes a 4 x 4 picture takes at the least; it is refused.\n";
  const std::vector<Case> cases = {
      {"BMP 4 x 4, 2 of its 48 pixel bytes", read_bmp, bmp_with_pixel_bytes(4, 4, 2),
       "BM 0\nBMP: the file holds 2 bytes of pixel data, less than 1/16 of the 48" + least_line},
      {"BMP 4 x 4, 3 of its 48 pixel bytes", read_bmp, bmp_with_pixel_bytes(4, 4, 3), ""},
      {"BMP 4 x -4 (top-down), 2 of its 48 pixel bytes", read_bmp, bmp_with_pixel_bytes(4, -4, 2),
       "BM 0\nBMP: the file holds 2 bytes of pixel data, less than 1/16 of the 48" + least_line},
      // 80262 pixel bytes a row, padded to 80264.
      {"BMP 26754 x 26754, headers only", read_bmp, bmp_header(26754, 26754),
       "BM 0\nBMP: the file holds 0 bytes of pixel data, less than 1/16 of the 2147383056 bytes "
       "a 26754 x 26754 picture takes at the least; it is refused.\n"},
      {"PSD raw 4 x 4, 2 of its 48 plane bytes", read_psd, psd_with_data(3, 4, 4, 0, 2),
       "PSD: the file holds 2 bytes of raw planes, less than 1/16 of the 48" + least_line},
      {"PSD raw 4 x 4, 3 of its 48 plane bytes", read_psd, psd_with_data(3, 4, 4, 0, 3), ""},
      // One plane in the file, three in the picture: charged 48 bytes, not 16.
      {"PSD raw 4 x 4 of one plane into three channels, 2 bytes", read_psd,
       psd_with_data(1, 4, 4, 0, 2),
       "PSD: the file holds 2 bytes of raw planes, less than 1/16 of the 48" + least_line},
      {"PSD raw 4 x 4 of one plane into three channels, 3 bytes", read_psd,
       psd_with_data(1, 4, 4, 0, 3), ""},
      // Only the three planes read count: 48 bytes, not 64.
      {"PSD raw 4 x 4 of four planes into three channels, 3 bytes", read_psd,
       psd_with_data(4, 4, 4, 0, 3), ""},
      // 6 table bytes and three rows of 235 runs of two bytes: 1416.
      {"PSD run-length 30000 x 1, table and 82 bytes of runs", read_psd,
       psd_with_data(3, 1, 30000, 1, 6 + 82),
       "PSD: the file holds 88 bytes of run-length planes, less than 1/16 of the 1416 bytes a "
       "30000 x 1 picture takes at the least; it is refused.\n"},
      {"PSD run-length 30000 x 1, table and 83 bytes of runs", read_psd,
       psd_with_data(3, 1, 30000, 1, 6 + 83), ""},
      // 16384 blocks of two bits: 4096 bytes; a sixteenth is 256.
      {"JPEG 1024 x 1024 cut 255 bytes into its scan", read_jpeg,
       first_bytes(flat, first_scan_data(flat) + 255),
       "JPEG: the file holds 255 bytes of scans, less than 1/16 of the 4096 bytes a 1024 x 1024 "
       "picture takes at the least; it is refused.\n"},
      {"JPEG 1024 x 1024 cut 256 bytes into its scan", read_jpeg,
       first_bytes(flat, first_scan_data(flat) + 256), ""},
      // One bit a block when progressive: 2048 bytes, a sixteenth 128.
      {"progressive JPEG 1024 x 1024 cut 127 bytes into its scans", read_jpeg,
       first_bytes(flat_progressive, first_scan_data(flat_progressive) + 127),
       "JPEG: the file holds 127 bytes of scans, less than 1/16 of the 2048 bytes a 1024 x 1024 "
       "picture takes at the least; it is refused.\n"},
      {"progressive JPEG 1024 x 1024 cut 128 bytes into its scans", read_jpeg,
       first_bytes(flat_progressive, first_scan_data(flat_progressive) + 128), ""},
      {"JPEG of one block claiming 8192 x 8192", read_jpeg, one_block_claims,
       "JPEG: the file holds " + std::to_string(one_block.size() - first_scan_data(one_block)) +
           " bytes of scans, less than 1/16 of the 262144 bytes a 8192 x 8192 picture takes at "
           "the least; it is refused.\n"},
      // Each empty copy claims 2048 bytes for its blocks once it has ended:
      // five fit in the file's sixteenfold, a hundred do not.
      {"progressive JPEG with 5 empty copies of its DC scan", read_jpeg,
       with_empty_copies_of_first_scan(flat_progressive, 5), ""},
      {"progressive JPEG with 100 empty copies of its DC scan", read_jpeg, many_scans,
       "JPEG: Corrupt JPEG data: premature end of data segment\nJPEG: the file holds " +
           std::to_string(many_scans.size() - first_scan_data(many_scans)) +
           " bytes of scans, less than 1/16 of the "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RasterImage image = sentinel(3);
    test_support::StdoutCapture out;
    ::testing::internal::CaptureStderr();
    const bool result = read_bytes(c.reader, image, c.bytes, scratch_.path());
    const std::string said = out.text();
    ::testing::internal::GetCapturedStderr();
    if (c.refusal.empty()) {
      EXPECT_TRUE(result) << said;
      EXPECT_GT(image.length(), 6);
      continue;
    }
    EXPECT_FALSE(result);
    EXPECT_TRUE(is_sentinel(image, 3));
    if (c.refusal.back() == '\n') {
      EXPECT_EQ(said, c.refusal);
    } else {
      EXPECT_EQ(said.rfind(c.refusal, 0), 0u) << said;
    }
  }
}

// The short hostile files of the report on this fault, each once loaded and
// kept as a white or grey picture of their claimed size at gigabytes of
// memory and half a minute, are refused within a few megabytes.
TEST_F(ReaderFaults, ShortFilesClaimingHugePicturesAreRefusedAtTheCostOfTheFile) {
  struct Case {
    const char* name;
    Reader reader;
    Bytes bytes;
  };
  // A 55 x 55 picture of about 9 KB, with bit 7 of its width's third byte
  // set: 8388663 pixels wide.
  Bytes flipped = bmp_with_pixel_bytes(55, 55, 168 * 55);
  flipped[20] ^= 0x80;
  const std::vector<Case> cases = {
      {"54-byte BMP claiming 26754 x 26754", read_bmp, bmp_header(26754, 26754)},
      {"54-byte BMP claiming 715827882 x 1", read_bmp, bmp_header(715827882, 1)},
      {"54-byte BMP claiming 1 x 715827882", read_bmp, bmp_header(1, 715827882)},
      {"9 KB BMP with a width byte flipped", read_bmp, flipped},
      {"40-byte raw PSD claiming 30000 x 23000", read_psd, psd_header(3, 23000, 30000, 0)},
      {"40-byte run-length PSD claiming 30000 x 23000", read_psd, psd_header(3, 23000, 30000, 1)},
      {"40-byte raw PSD claiming 715827882 x 1", read_psd, psd_header(3, 1, 715827882, 0)},
      {"progressive JPEG of 537 bytes claiming 65500 x 10900", read_jpeg,
       jpeg_claiming("progressive.jpg", 65500, 10900)},
      {"baseline JPEG of 301 bytes claiming 65500 x 10900", read_jpeg,
       jpeg_claiming("baseline.jpg", 65500, 10900)},
  };
  constexpr std::size_t kCap = std::size_t{64} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::StdoutCapture out;
    ::testing::internal::CaptureStderr();
    const int status = test_support::run_with_allocation_cap(kCap, [&] {
      RasterImage image = sentinel(3);
      const bool result = read_bytes(c.reader, image, c.bytes, scratch_.path());
      if (result) return 1;
      if (!is_sentinel(image, 3)) return 2;
      return 0;
    });
    const std::string said = out.text();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << "1: accepted, 2: image damaged, 90 or -1: allocated past the cap\n"
                         << said;
    EXPECT_NE(said.find("less than 1/16 of the"), std::string::npos) << said;
  }
}

// Through a pipe, whose size no one can ask, the same short files are held to
// the same rule: the source is read into memory first (each once cost 2 to 6
// GB through /dev/stdin). A whole picture still loads.
TEST_F(ReaderFaults, PipedSourcesAreHeldToTheRuleOfFiles) {
  struct Case {
    const char* name;  // its extension chooses the reader
    Bytes bytes;
    const char* said;  // the start of the reader's output; null: loaded
  };
  const std::vector<Case> cases = {
      {"claim.bmp", bmp_header(26754, 26754), "BM 0\nBMP: the file holds 0 bytes of pixel data"},
      {"claim.psd", psd_header(3, 23000, 30000, 0), "PSD: the file holds 0 bytes of raw planes"},
      {"claim.jpg", jpeg_claiming("progressive.jpg", 65500, 10900), "JPEG: the file holds "},
      {"small.bmp", small_bmp(false), nullptr},
  };
  constexpr std::size_t kCap = std::size_t{64} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The pipe takes these few bytes without a reader.
    ASSERT_EQ(write(ends[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    close(ends[1]);
    const fs::path link = scratch_.path() / c.name;
    fs::create_symlink("/proc/self/fd/" + std::to_string(ends[0]), link);
    test_support::StdoutCapture out;
    ::testing::internal::CaptureStderr();
    const int status = test_support::run_with_allocation_cap(kCap, [&] {
      RasterImage image = sentinel(3);
      const LoadOutcome outcome = read_picture_file(image, link.c_str(), 3);
      if (c.said) return outcome == LoadOutcome::ReaderFailed && is_sentinel(image, 3) ? 0 : 1;
      return outcome == LoadOutcome::Loaded && image.width() == 3 ? 0 : 1;
    });
    const std::string said = out.text();
    ::testing::internal::GetCapturedStderr();
    close(ends[0]);
    EXPECT_EQ(status, 0) << "1: wrong outcome, 90 or -1: allocated past the cap\n" << said;
    if (c.said) {
      EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
    }
  }
}

// A source without end is read up to 256 MiB, and then refused.
TEST_F(ReaderFaults, EndlessSourceIsRefusedAtItsLimit) {
  const fs::path link = scratch_.path() / "zero.bmp";
  fs::create_symlink("/dev/zero", link);
  RasterImage image = sentinel(3);
  test_support::StdoutCapture out;
  const LoadOutcome outcome = read_picture_file(image, link.c_str(), 3);
  const std::string said = out.text();
  EXPECT_EQ(outcome, LoadOutcome::ReaderFailed);
  EXPECT_TRUE(is_sentinel(image, 3));
  EXPECT_EQ(said, link.string() +
                      ": is no regular file and holds more than 256 MiB, the most read into "
                      "memory; it is refused.\n");
}

// Every header field cut: refused, picture untouched. A cut in the pixel
// data that leaves fewer than 3 of the 48 pixel bytes (a sixteenth): refused
// with its line. Every later cut: the picture is read, each missing byte as
// 255.
TEST_F(ReaderFaults, BmpCutAtEveryByteRefusesOrFillsWith255) {
  for (const int channels : {3, 4}) {
    for (const bool top_down : {false, true}) {
      const Bytes file = small_bmp(top_down);
      const int width = 3, height = 4, row = 12;
      for (std::size_t cut = 0; cut < file.size(); ++cut) {
        SCOPED_TRACE(std::to_string(channels) + " channels, " +
                     (top_down ? "top-down, cut at " : "bottom-up, cut at ") + std::to_string(cut));
        const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        RasterImage image = sentinel(channels);
        test_support::StdoutCapture out;
        const bool result = read_bytes(read_bmp, image, part, scratch_.path());
        const std::string said = out.text();
        if (cut < 54 + 3) {
          EXPECT_FALSE(result);
          EXPECT_TRUE(is_sentinel(image, channels));
          if (cut >= 54) {
            EXPECT_NE(said.find("BMP: the file holds " + std::to_string(cut - 54) +
                                " bytes of pixel data, less than 1/16 of the 48 bytes"),
                      std::string::npos)
                << said;
          }
          continue;
        }
        ASSERT_TRUE(result);
        ASSERT_EQ(image.width(), width);
        ASSERT_EQ(image.height(), height);
        for (int y = 0; y < height; ++y) {
          const int file_row = top_down ? height - 1 - y : y;
          for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
              const std::size_t offset = 54 + file_row * row + x * 3 + (2 - c);
              const int expected = c < 3 && offset < cut ? file[offset] : 255;
              ASSERT_EQ(image.buffer()[image.index_of(x, y, c)], expected)
                  << "x " << x << " y " << y << " channel " << c;
            }
          }
        }
      }
    }
  }
}

TEST_F(ReaderFaults, RawPsdCutAtEveryByteRefusesOrFillsWith255) {
  const Bytes file = raw_psd();
  const std::size_t data_start = file.size() - 3 * kPsdWidth * kPsdHeight;
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    RasterImage image = sentinel(3);
    test_support::StdoutCapture out;
    ::testing::internal::CaptureStderr();
    const bool result = read_bytes(read_psd, image, part, scratch_.path());
    const std::string said = out.text();
    ::testing::internal::GetCapturedStderr();
    if (cut < data_start) {
      // Missing header bytes read as 255: depth, mode or compression is then
      // wrong.
      EXPECT_FALSE(result);
      continue;
    }
    // Fewer than 3 of the 45 plane bytes are less than a sixteenth.
    if (cut < data_start + 3) {
      EXPECT_FALSE(result);
      EXPECT_TRUE(is_sentinel(image, 3));
      EXPECT_NE(said.find("PSD: the file holds " + std::to_string(cut - data_start) +
                          " bytes of raw planes, less than 1/16 of the 45 bytes"),
                std::string::npos)
          << said;
      continue;
    }
    ASSERT_TRUE(result);
    ASSERT_EQ(image.width(), kPsdWidth);
    ASSERT_EQ(image.height(), kPsdHeight);
    for (int p = 0; p < 3; ++p) {
      for (int r = 0; r < kPsdHeight; ++r) {
        for (int x = 0; x < kPsdWidth; ++x) {
          const std::size_t offset = data_start + (p * kPsdHeight + r) * kPsdWidth + x;
          const int expected = offset < cut ? file[offset] : 255;
          ASSERT_EQ(image.buffer()[image.index_of(x, kPsdHeight - 1 - r, p)], expected)
              << "plane " << p << " row " << r << " column " << x;
        }
      }
    }
  }
}

// Run-length data cut anywhere: no crash; when read, every sample is either
// the one of the whole file or 255 (what a missing byte reads as).
TEST_F(ReaderFaults, RunLengthPsdCutAtEveryByteKeepsEverySampleReadSoFar) {
  const Bytes file = rle_psd();
  RasterImage whole;
  whole.clear(3);
  {
    test_support::StdoutCapture quiet;
    ASSERT_TRUE(read_bytes(read_psd, whole, file, scratch_.path()));
  }
  const std::size_t table_start = file.size() - 3 * kPsdHeight * (2 + 5);
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    RasterImage image = sentinel(3);
    test_support::StdoutCapture out;
    ::testing::internal::CaptureStderr();
    const bool result = read_bytes(read_psd, image, part, scratch_.path());
    out.text();
    ::testing::internal::GetCapturedStderr();
    if (cut < table_start) {
      EXPECT_FALSE(result);
      continue;
    }
    if (!result) continue;
    ASSERT_EQ(image.width(), kPsdWidth);
    ASSERT_EQ(image.height(), kPsdHeight);
    for (int i = 0; i < image.length(); ++i) {
      ASSERT_TRUE(image.buffer()[i] == whole.buffer()[i] || image.buffer()[i] == 255)
          << "sample " << i << " is " << int{image.buffer()[i]};
    }
  }
}

// Where the first IDAT chunk's data begins.
std::size_t first_image_data(const Bytes& file) {
  for (std::size_t i = 4; i + 4 < file.size(); ++i) {
    if (std::memcmp(file.data() + i, "IDAT", 4) == 0) return i + 4;
  }
  ADD_FAILURE() << "no IDAT";
  return file.size();
}

// A cut inside the headers is refused; a cut anywhere in the image data keeps
// the pixels it holds and reads the rest as 255, as BMP and PSD do (libpng
// stopped such a file with "Read Error"). A cut after the image data leaves
// the picture complete.
TEST_F(ReaderFaults, PngCutAtEveryByteFailsInItsHeadersOrFillsWith255) {
  for (const char* name :
       {"rgb.png", "rgb_interlaced.png", "palette_trns.png", "grey1.png", "rgba16.png"}) {
    const Bytes file = fixture(name);
    ASSERT_FALSE(file.empty()) << name;
    RasterImage whole;
    whole.clear(3);
    ASSERT_TRUE(read_bytes(read_png, whole, file, scratch_.path())) << name;
    const std::size_t data = first_image_data(file);
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
      const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
      RasterImage image;
      image.clear(3);
      test_support::StdoutCapture out;
      ::testing::internal::CaptureStderr();
      const bool result = read_bytes(read_png, image, part, scratch_.path());
      const std::string said = out.text();
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      if (cut < data) {
        if (!result) continue;
      } else {
        ASSERT_TRUE(result) << said;
      }
      ASSERT_EQ(image.width(), whole.width());
      ASSERT_EQ(image.height(), whole.height());
      ASSERT_EQ(image.channels(), whole.channels());
      for (std::int32_t i = 0; i < whole.length(); ++i) {
        const std::uint8_t sample = image.buffer()[i];
        ASSERT_TRUE(sample == whole.buffer()[i] || sample == 255) << "sample " << i;
      }
    }
  }
}

// Half of a non-interlaced PNG: its top rows as they were, the bottom row
// (the file's last) white.
TEST_F(ReaderFaults, PngCutInHalfKeepsItsTopRowsAndReadsTheRestAs255) {
  const Bytes file = test_support::written_by(write_png, test_support::pattern_image(256, 256, 3));
  RasterImage whole;
  whole.clear(3);
  ASSERT_TRUE(read_bytes(read_png, whole, file, scratch_.path()));
  RasterImage image;
  image.clear(3);
  test_support::StdoutCapture out;
  const bool result =
      read_bytes(read_png, image, first_bytes(file, file.size() / 2), scratch_.path());
  EXPECT_EQ(out.text(), "PNG: the file ends early\nPNG: the rest of the picture reads as 255.\n");
  ASSERT_TRUE(result);
  const std::size_t row = static_cast<std::size_t>(whole.width()) * 3;
  const std::uint8_t* top = whole.buffer() + whole.length() - row;
  EXPECT_EQ(0, std::memcmp(image.buffer() + image.length() - row, top, row));
  EXPECT_EQ(Bytes(image.buffer(), image.buffer() + row), Bytes(row, 255));
}

// libjpeg refuses a cut inside the headers and finishes a cut inside the scans
// with its "Premature end" warning; a cut that leaves no byte of the scans is
// refused by the reader. Either way the program carries on, and says why.
TEST_F(ReaderFaults, JpegCutAtEveryByteFailsOrGivesThePictureSize) {
  for (const char* name : {"baseline.jpg", "progressive.jpg", "grey.jpg", "cmyk.jpg"}) {
    const Bytes file = fixture(name);
    ASSERT_FALSE(file.empty()) << name;
    RasterImage whole;
    whole.clear(3);
    ASSERT_TRUE(read_bytes(read_jpeg, whole, file, scratch_.path())) << name;
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
      const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
      RasterImage image;
      image.clear(3);
      test_support::StdoutCapture out;
      ::testing::internal::CaptureStderr();
      const bool result = read_bytes(read_jpeg, image, part, scratch_.path());
      const std::string said = ::testing::internal::GetCapturedStderr() + out.text();
      if (!result) {
        EXPECT_FALSE(said.empty()) << "refused without a word";
        continue;
      }
      ASSERT_EQ(image.width(), whole.width());
      ASSERT_EQ(image.height(), whole.height());
      ASSERT_EQ(image.channels(), whole.channels());
    }
  }
}

// A noise JPEG written by libjpeg, Huffman or arithmetic coded, sequential
// or progressive (a DC scan of all components, then AC scans), colour with
// chroma at half size both ways.
Bytes noise_jpeg(int width, int height, bool arithmetic, bool progressive) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  info.arith_code = arithmetic ? TRUE : FALSE;
  static const jpeg_scan_info kScans[4] = {{3, {0, 1, 2}, 0, 0, 0, 0},
                                           {1, {0}, 1, 63, 0, 0},
                                           {1, {1}, 1, 63, 0, 0},
                                           {1, {2}, 1, 63, 0, 0}};
  if (progressive) {
    info.scan_info = kScans;
    info.num_scans = 4;
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  std::uint32_t seed = 777;
  while (info.next_scanline < info.image_height) {
    for (JSAMPLE& sample : row)
      sample = static_cast<JSAMPLE>((seed = seed * 1103515245u + 12345u) >> 24);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  const Bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// The start of the scan after `count` scans.
std::size_t scan_start(const Bytes& file, int count) {
  for (std::size_t i = 0; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xDA && count-- == 0) return i;
  }
  ADD_FAILURE() << "too few scans";
  return file.size();
}

// A JPEG cut where its picture is being built reads as 255 from the first
// block row the data did not reach, as BMP and PSD do (libjpeg's blocks of
// no data are grey, 128); the rows above are as in the whole file. One cut
// in a refining scan has its whole picture, less sharp.
TEST_F(ReaderFaults, JpegCutShortReadsItsMissingRowsAs255) {
  struct Case {
    const char* name;
    Bytes whole;
    std::size_t cut;  // bytes kept
    bool missing_rows;
    bool sharp;  // the rows above the cut as in the whole file: all its scans reached them
  };
  const Bytes sequential = noise_jpeg(64, 160, false, false);
  const Bytes arithmetic = noise_jpeg(64, 160, true, false);
  const Bytes progressive = noise_jpeg(64, 160, false, true);
  const Bytes arithmetic_progressive = noise_jpeg(64, 160, true, true);
  const std::vector<Case> cases = {
      {"sequential, Huffman", sequential, sequential.size() / 2, true, true},
      {"sequential, arithmetic", arithmetic, arithmetic.size() / 2, true, true},
      {"progressive, cut in its DC scan", progressive,
       (first_scan_data(progressive) + scan_start(progressive, 1)) / 2, true, false},
      {"progressive, arithmetic, cut in its DC scan", arithmetic_progressive,
       (first_scan_data(arithmetic_progressive) + scan_start(arithmetic_progressive, 1)) / 2, true,
       false},
      {"progressive, cut in its first AC scan", progressive,
       (scan_start(progressive, 1) + scan_start(progressive, 2)) / 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RasterImage whole;
    whole.clear(3);
    ASSERT_TRUE(read_bytes(read_jpeg, whole, c.whole, scratch_.path()));
    RasterImage image;
    image.clear(3);
    test_support::StdoutCapture out;
    ::testing::internal::CaptureStderr();
    const bool result = read_bytes(read_jpeg, image, first_bytes(c.whole, c.cut), scratch_.path());
    const std::string said = out.text();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(result) << said;
    ASSERT_EQ(image.length(), whole.length());
    // Rows counted from the top, as the file has them.
    const std::size_t row = 64 * 3;
    auto top_row = [&](const RasterImage& picture, int r) {
      const std::uint8_t* start = picture.buffer() + (159 - r) * row;
      return Bytes(start, start + row);
    };
    const bool last_row_white = top_row(image, 159) == Bytes(row, 255);
    EXPECT_EQ(last_row_white, c.missing_rows) << said;
    // The first block rows, well before the cut, as decoded whole.
    for (int r = 0; r < 16 && c.sharp; ++r) EXPECT_EQ(top_row(image, r), top_row(whole, r)) << r;
    if (c.missing_rows) {
      // Nothing but whole rows of 255 after the first.
      int first_white = 160;
      while (first_white > 0 && top_row(image, first_white - 1) == Bytes(row, 255)) --first_white;
      EXPECT_EQ(first_white % 16, 0) << first_white;
      EXPECT_LT(first_white, 160 * 3 / 4) << first_white;
    }
  }
}

// A grey progressive JPEG of two scans (DC, then AC 1 to 63) whose last scan
// is repeated `repeats` times more: each repeat is a few bytes, and makes the
// decoder pass over every block of the picture once more.
Bytes jpeg_with_repeated_scans(int width, int height, int repeats) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  static const jpeg_scan_info kScans[2] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
  info.scan_info = kScans;
  info.num_scans = 2;
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width), 128);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  const Bytes file(buffer, buffer + size);
  std::free(buffer);
  std::size_t last_scan = 0;
  for (std::size_t i = 0; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xDA) last_scan = i;
  }
  Bytes out(file.begin(), file.end() - 2);  // without the end-of-image marker
  const Bytes scan(file.begin() + static_cast<std::ptrdiff_t>(last_scan), file.end() - 2);
  for (int k = 0; k < repeats; ++k) out.insert(out.end(), scan.begin(), scan.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Thousands of scans are refused rather than decoded for minutes; a few
// repeated scans still read. The picture of a thousand is one of a few
// blocks, whose scans the file pays for: the count alone refuses it.
TEST_F(ReaderFaults, JpegWithThousandsOfScansIsRefused) {
  struct Case {
    int width;
    int height;
    int repeats;
    bool read;
  };
  for (const Case& c : {Case{800, 600, 5, true}, Case{16, 16, 3000, false}}) {
    SCOPED_TRACE(std::to_string(c.repeats) + " repeated scans");
    RasterImage image;
    image.clear(3);
    test_support::StdoutCapture out;
    ::testing::internal::CaptureStderr();
    const bool result =
        read_bytes(read_jpeg, image, jpeg_with_repeated_scans(c.width, c.height, c.repeats),
                   scratch_.path());
    ::testing::internal::GetCapturedStderr();
    const std::string said = out.text();
    EXPECT_EQ(result, c.read);
    if (!c.read) {
      EXPECT_NE(said.find("more than 500 scans"), std::string::npos) << said;
    }
  }
}

// A flat grey progressive JPEG written by libjpeg, Huffman or arithmetic
// coded, with the standard script of scans or with one that refines every
// AC coefficient on its own, bit by bit: 497 valid scans, each of a few
// bytes, and each a pass over every block.
Bytes progressive_jpeg(int width, int height, bool arithmetic, bool every_bit) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  info.arith_code = arithmetic ? TRUE : FALSE;
  info.optimize_coding = arithmetic ? FALSE : TRUE;
  jpeg_simple_progression(&info);
  std::vector<jpeg_scan_info> scans;
  if (every_bit) {
    scans.push_back({1, {0}, 0, 0, 0, 0});
    for (int k = 1; k <= 62; ++k) {
      scans.push_back({1, {0}, k, k, 0, 7});
      for (int a = 7; a >= 1; --a) scans.push_back({1, {0}, k, k, a, a - 1});
    }
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width), 128);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  const Bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// Each progressive scan is charged a bit for every block it passes over, so
// that hundreds of refinement scans of a few bytes each cannot cost minutes
// (a 13 KB file of 500 scans took 31 s): the file is refused at its third
// scan. Flat pictures under the standard script, as close to that charge as
// real files come, still read.
TEST_F(ReaderFaults, ProgressiveScansArePaidForByTheBlocksTheyPassOver) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool read;
  };
  const std::vector<Case> cases = {
      {"Huffman, standard script", progressive_jpeg(2048, 1024, false, false), true},
      {"Huffman, 497 scans", progressive_jpeg(2048, 1024, false, true), false},
      {"arithmetic, 497 scans", progressive_jpeg(2048, 1024, true, true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) + " bytes");
    RasterImage image = sentinel(3);
    test_support::StdoutCapture out;
    ::testing::internal::CaptureStderr();
    const bool result = read_bytes(read_jpeg, image, c.bytes, scratch_.path());
    const std::string said = out.text();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.read) << said;
    if (c.read) {
      EXPECT_EQ(image.width(), 2048);
      continue;
    }
    EXPECT_TRUE(is_sentinel(image, 3));
    EXPECT_EQ(said.rfind("JPEG: the file holds ", 0), 0u) << said;
    EXPECT_NE(said.find("bytes of scans, less than 1/16 of the"), std::string::npos) << said;
  }
}

// Every input the fuzz targets found a fault with, kept under fixtures/fuzz/
// by format: read within a modest memory cap, then once more in this process
// so that the sanitizers see the whole run, leaks included.
TEST_F(ReaderFaults, EveryInputFuzzingFoundIsReadWithinItsMemory) {
  struct Format {
    const char* folder;
    Reader reader;
  };
  const Format formats[] = {{"bmp", read_bmp},
                            {"png", read_png},
                            {"jpeg", read_jpeg},
                            {"psd", read_psd}};
  constexpr std::size_t kCap = std::size_t{64} << 20;
  int inputs = 0;
  for (const Format& format : formats) {
    const fs::path folder = fs::path(VASTREL_FIXTURES_DIR) / "fuzz" / format.folder;
    if (!fs::is_directory(folder)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      ++inputs;
      const std::string text = test_support::read_whole_file(entry.path());
      const Bytes bytes(text.begin(), text.end());
      for (const int channels : {3, 4}) {
        test_support::StdoutCapture out;
        ::testing::internal::CaptureStderr();
        const int status = test_support::run_with_allocation_cap(kCap, [&] {
          RasterImage image;
          image.clear(channels);
          read_bytes(format.reader, image, bytes, scratch_.path());
          return 0;
        });
        RasterImage image;
        image.clear(channels);
        if (status == 0) read_bytes(format.reader, image, bytes, scratch_.path());
        const std::string said = out.text() + ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0) << "90 or -1: allocated past the cap or crashed\n" << said;
        ws::headless::reset();
      }
    }
  }
  EXPECT_GT(inputs, 0) << "no inputs under " << VASTREL_FIXTURES_DIR << "/fuzz";
}

}  // namespace
}  // namespace vastrel
