// Every writer against its reader on an odd size, 47 × 33, whose BMP rows need
// padding: BMP and PNG give the picture back exactly, JPEG within the losses
// of quality 95.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/png.h"

#include "test_files.h"
#include "test_pictures.h"
#include "test_stdout.h"

namespace vastrel {
namespace {

using test_support::Bytes;

// Sends a picture through each writer into a temporary file, reads it back with the matching
// reader and compares the samples, then inspects the bytes of a JPEG directly. One test body
// serves all formats, driven by rows that carry the functions, the channel count and the loss
// allowed. At three channels a row takes 47 x 3 = 141 bytes, which BMP pads to 144.
constexpr int kWidth = 47;
constexpr int kHeight = 33;

struct WriterReader {
  const char* name;
  bool (*write)(const RasterImage&, std::FILE*);
  bool (*read)(RasterImage&, std::FILE*);
  int channels;
  int largest_loss;  // 0: exact
  double mean_loss;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the row type's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const WriterReader& row, std::ostream* out) { *out << row.name; }

class RoundTrip : public ::testing::TestWithParam<WriterReader> {};

TEST_P(RoundTrip, GivesThePictureBack) {
  const WriterReader& pair = GetParam();
  // The loss limit also picks the picture. gradient_image takes no channel count, so a lossy row
  // must state the count that picture has.
  const RasterImage original = pair.largest_loss == 0
                                   ? test_support::pattern_image(kWidth, kHeight, pair.channels)
                                   : test_support::gradient_image(kWidth, kHeight);
  std::FILE* stream = std::tmpfile();
  ASSERT_TRUE(pair.write(original, stream));
  // C requires a repositioning between writing and reading the same stream.
  std::rewind(stream);
  RasterImage back;
  back.clear(pair.channels);  // the count BMP keeps
  test_support::StdoutCapture out;
  ASSERT_TRUE(pair.read(back, stream));
  out.text();
  std::fclose(stream);
  ASSERT_EQ(back.width(), kWidth);
  ASSERT_EQ(back.height(), kHeight);
  ASSERT_EQ(back.channels(), pair.channels);
  const test_support::Difference d =
      test_support::difference(test_support::samples_of(original), test_support::samples_of(back));
  EXPECT_LE(d.largest, pair.largest_loss);
  EXPECT_LE(d.mean, pair.mean_loss);
}

INSTANTIATE_TEST_SUITE_P(Writers, RoundTrip,
                         ::testing::Values(WriterReader{"bmp", write_bmp, read_bmp, 3, 0, 0},
                                           WriterReader{"png_rgb", write_png, read_png, 3, 0, 0},
                                           WriterReader{"png_rgba", write_png, read_png, 4, 0, 0},
                                           WriterReader{"jpeg", write_jpeg, read_jpeg, 3, 8, 1.0}),
                         [](const ::testing::TestParamInfo<WriterReader>& info) {
                           // Becomes the end of the test's name, so it must be unique and hold
                           // only letters, digits and underscores.
                           return info.param.name;
                         });

// The same picture through libjpeg with its standard Huffman tables.
std::size_t standard_tables_size(const RasterImage& image) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  std::FILE* stream = std::tmpfile();
  jpeg_stdio_dest(&cinfo, stream);
  cinfo.image_width = static_cast<JDIMENSION>(image.width());
  cinfo.image_height = static_cast<JDIMENSION>(image.height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs the colour space set first, and resets the quality, so jpeg_set_quality must follow. It
  // leaves optimize_coding off, which keeps the standard tables.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kJpegQuality, FALSE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t row_length = static_cast<std::size_t>(image.width()) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // JPEG takes rows from the top, the buffer starts at the bottom: at height 33, scanline 0 is
    // row 32.
    JSAMPROW row = const_cast<JSAMPLE*>(image.buffer()) +
                   (image.height() - 1 - cinfo.next_scanline) * row_length;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  const std::size_t size = test_support::contents_of(stream).size();
  std::fclose(stream);
  return size;
}

std::size_t find_marker(const Bytes& file, std::uint8_t marker) {
  // Written as i + 1 < size so that an empty file does not wrap around.
  for (std::size_t i = 0; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == marker) return i;
  }
  return std::string::npos;
}

TEST(JpegFile, IsBaselineJfif420WithOptimisedTables) {
  const RasterImage image = test_support::pattern_image(kWidth, kHeight, 3);
  std::FILE* stream = std::tmpfile();
  ASSERT_TRUE(write_jpeg(image, stream));
  const Bytes file = test_support::contents_of(stream);
  std::fclose(stream);
  // SOI, then APP0 "JFIF" version 1.01, aspect 1:1, no physical resolution.
  ASSERT_GT(file.size(), 20u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
  // Bytes 4 and 5, the segment's length, are skipped.
  EXPECT_EQ(Bytes(file.begin() + 6, file.begin() + 18),
            (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1}));
  // Baseline frame: luma sampled 2 × 2, both chroma components 1 × 1.
  const std::size_t sof = find_marker(file, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  // Marker 2, length 2, precision 1, height 2 and width 2 bytes put the component count at 9.
  // Three bytes per component follow, with the sampling in the middle one: 11, 14, 17.
  EXPECT_EQ(file[sof + 9], 3);
  EXPECT_EQ(file[sof + 11], 0x22);
  EXPECT_EQ(file[sof + 14], 0x11);
  EXPECT_EQ(file[sof + 17], 0x11);
  EXPECT_LT(file.size(), standard_tables_size(image));
}

}  // namespace
}  // namespace vastrel
