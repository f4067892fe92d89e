/*
 * Checks the BMP reader and writer against files built byte by byte in memory and against the
 * exact bytes written to temporary files. Refused files run through one parameterised test, which
 * compares the printed line and makes sure the caller's picture is untouched. The remaining tests
 * cover pictures that are read or written and the channel counts each side turns down. Two
 * conversions recur throughout: the file stores blue, green, red where the buffer holds red,
 * green, blue, and file rows are padded to a multiple of four bytes. The buffer's first row is the
 * bottom one, as in a bottom-up file.
 */
#include "formats/bmp.h"

#include <gtest/gtest.h>

#include <functional>

#include "window/headless/headless_window_system.h"

#include "test_bytes.h"
#include "test_files.h"
#include "test_pictures.h"
#include "test_stdout.h"

namespace vastrel {
namespace {

using test_support::Bytes;
using test_support::put_le;

using test_support::bmp_file;
using test_support::bmp_headers;
using test_support::BmpFields;

// A picture the refused reads must leave alone.
RasterImage marked_picture() {
  RasterImage image(3, 1, 3);
  // One row of three 3-channel pixels has samples 0 to 8, so index 4 is the second channel of the
  // middle pixel.
  image.buffer()[4] = 42;
  return image;
}

void expect_marked(const RasterImage& image) {
  EXPECT_EQ(image.width(), 3);
  EXPECT_EQ(image.height(), 1);
  EXPECT_EQ(image.channels(), 3);
  // ASSERT rather than EXPECT, because the next line reads sample 4, which a shorter picture would
  // not have. It ends only this helper; the calling test goes on and closes its stream.
  ASSERT_EQ(image.length(), 9);
  EXPECT_EQ(image.buffer()[4], 42);
}

struct MalformedBmp {
  // Also the suffix of the generated test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Called inside the test body, so a row's bytes are built when its test runs, not when the table
  // is registered.
  std::function<Bytes()> file;
  // The whole of standard output, compared exactly, including a last line that may lack its
  // newline.
  const char* printed;
};
// GoogleTest finds this by argument lookup and shows the row's name in failure messages, where it
// would otherwise dump the struct's raw bytes.
void PrintTo(const MalformedBmp& row, std::ostream* out) { *out << row.name; }

class BmpMalformed : public ::testing::TestWithParam<MalformedBmp> {};

TEST_P(BmpMalformed, IsRefusedWithItsLineAndLeavesThePicture) {
  const MalformedBmp& row = GetParam();
  std::FILE* stream = test_support::stream_of(row.file());
  RasterImage image = marked_picture();
  test_support::StdoutCapture out;
  const bool result = read_bmp(image, stream);
  EXPECT_EQ(out.text(), row.printed);
  EXPECT_FALSE(result);
  expect_marked(image);
  std::fclose(stream);
}

// Header rows start from the default fields, a 2 x 2 picture of 24 bits, and change just what the
// refusal needs. The number after the signature is the sign of its comparison with "BM": "BA"
// sorts before it (-1), "bm" after it (1), and a match gives 0. That line is printed before the
// later checks, so rows with a good signature begin with "BM 0".
INSTANTIATE_TEST_SUITE_P(
    Table, BmpMalformed,
    ::testing::Values(
        MalformedBmp{"signature_BA", [] { return bmp_file({"BA"}); },
                     "BA -1\nThis file is not 24bit BITMAP file.\n"},
        MalformedBmp{"signature_lowercase", [] { return bmp_file({"bm"}); },
                     "bm 1\nThis file is not 24bit BITMAP file.\n"},
        // Only the two bytes read are printed, nothing that follows them.
        MalformedBmp{"one_byte_file", [] { return Bytes{'B'}; },
                     "B -1\nThis file is not 24bit BITMAP file.\n"},
        MalformedBmp{"empty_file", [] { return Bytes{}; },
                     " -1\nThis file is not 24bit BITMAP file.\n"},
        MalformedBmp{"info_header_108",
                     [] {
                       BmpFields f;
                       f.info_size = 108;
                       return bmp_file(f);
                     },
                     "BM 0\nThis BMP does not have BITMAP INFO HEADER (header size is not 40).\n"},
        MalformedBmp{"info_header_124",
                     [] {
                       BmpFields f;
                       f.info_size = 124;
                       return bmp_file(f);
                     },
                     "BM 0\nThis BMP does not have BITMAP INFO HEADER (header size is not 40).\n"},
        MalformedBmp{"palette_8_bit",
                     [] {
                       BmpFields f;
                       f.bit_count = 8;
                       return bmp_file(f);
                     },
                     "BM 0\nThis BMP file is not 24bit type.\n"},
        MalformedBmp{"compressed",
                     [] {
                       BmpFields f;
                       f.compression = 1;
                       return bmp_file(f);
                     },
                     "BM 0\nThis BMP file is compressed\nThis Program can not read compressed "
                     "bmp, sorry."},
        MalformedBmp{"colour_table_256",
                     [] {
                       BmpFields f;
                       f.clr_used = 256;
                       return bmp_file(f);
                     },
                     "BM 0\nIndex color is used. Why? \n"},
        MalformedBmp{"ends_inside_headers",
                     [] {
                       Bytes file = bmp_headers({});
                       // The headers take 14 + 40 = 54 bytes. Cutting to 52 lands in the last
                       // four-byte field, so the earlier fields are still whole and the refusal
                       // comes from the missing bytes, not from a bad value.
                       file.resize(52);
                       return file;
                     },
                     "BM 0\nThis BMP file ends inside its headers.\n"},
        MalformedBmp{"width_zero",
                     [] {
                       BmpFields f;
                       f.width = 0;
                       return bmp_file(f);
                     },
                     "BM 0\nBMP: a picture of 0 x 2 pixels with 3 channels is refused: it must "
                     "hold 1 to 2147483647 samples.\n"},
        MalformedBmp{"width_negative",
                     [] {
                       BmpFields f;
                       f.width = -5;
                       return bmp_file(f);
                     },
                     "BM 0\nBMP: a picture of -5 x 2 pixels with 3 channels is refused: it must "
                     "hold 1 to 2147483647 samples.\n"},
        // 65536 × 65536 × 3 samples: refused before any allocation.
        MalformedBmp{"size_beyond_data_model",
                     [] {
                       BmpFields f;
                       f.width = 65536;
                       // Negative height means top-down rows, and the message shows its magnitude.
                       // The product 65536 x 65536 is 2^32, which would wrap to 0 in 32-bit
                       // arithmetic, so the limit has to be checked in a wider type.
                       f.height = -65536;
                       return bmp_file(f);
                     },
                     "BM 0\nBMP: a picture of 65536 x 65536 pixels with 3 channels is refused: "
                     "it must hold 1 to 2147483647 samples.\n"},
        MalformedBmp{"height_most_negative",
                     [] {
                       BmpFields f;
                       // The magnitude 2147483648 does not fit in a signed 32-bit integer, so
                       // negating the height in that type would overflow; the expected message
                       // needs it widened first.
                       f.height = INT32_MIN;
                       return bmp_file(f);
                     },
                     "BM 0\nBMP: a picture of 2 x 2147483648 pixels with 3 channels is "
                     "refused: it must hold 1 to 2147483647 samples.\n"}),
    [](const ::testing::TestParamInfo<MalformedBmp>& info) { return info.param.name; });

TEST(Bmp, ReadsIntoAFourthChannelOnlyAsOpaqueAlphaAndRefusesOtherCounts) {
  // Each row is 2 x 3 = 6 pixel bytes plus 2 of padding. The zeros at positions 6, 7, 14 and 15
  // must not turn up as samples.
  const Bytes file = bmp_file({}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
  for (int channels : {1, 2, 5}) {
    RasterImage image;
    // The channel count set on the empty picture tells the reader which layout is wanted; the file
    // is the same 24-bit one each time.
    image.clear(channels);
    std::FILE* stream = test_support::stream_of(file);
    test_support::StdoutCapture out;
    EXPECT_FALSE(read_bmp(image, stream)) << channels;
    EXPECT_NE(out.text().find("3 or 4 channels"), std::string::npos);
    EXPECT_EQ(image.length(), 0);
    std::fclose(stream);
  }
  RasterImage image;
  image.clear(4);
  std::FILE* stream = test_support::stream_of(file);
  test_support::StdoutCapture out;
  ASSERT_TRUE(read_bmp(image, stream));
  EXPECT_EQ(out.text(), "BM 0\n");
  EXPECT_EQ(test_support::samples_of(image),
            (Bytes{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}));
  std::fclose(stream);
}

TEST(Bmp, TopDownAndBottomUpFilesGiveTheSamePicture) {
  // Three pixels wide: 9 pixel bytes and 3 padding bytes a row.
  const Bytes bottom = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
  const Bytes top = {11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  BmpFields up;
  up.width = 3;
  Bytes up_pixels = bottom;
  up_pixels.insert(up_pixels.end(), top.begin(), top.end());
  // Copied after the width is set, so the two headers differ only in the sign of the height. The
  // pixel rows are swapped to match, which makes both files describe one picture.
  BmpFields down = up;
  down.height = -2;
  Bytes down_pixels = top;
  down_pixels.insert(down_pixels.end(), bottom.begin(), bottom.end());

  RasterImage a, b;
  a.clear(3);
  b.clear(3);
  std::FILE* sa = test_support::stream_of(bmp_file(up, up_pixels));
  std::FILE* sb = test_support::stream_of(bmp_file(down, down_pixels));
  test_support::StdoutCapture out;
  ASSERT_TRUE(read_bmp(a, sa));
  ASSERT_TRUE(read_bmp(b, sb));
  out.text();
  EXPECT_EQ(a.height(), 2);
  EXPECT_EQ(test_support::samples_of(a), test_support::samples_of(b));
  EXPECT_EQ(a.buffer()[a.index_of(0, 0, 0)], 3);   // bottom row from the file's first
  EXPECT_EQ(a.buffer()[a.index_of(2, 1, 2)], 17);  // blue of the top row's last pixel
  std::fclose(sa);
  std::fclose(sb);
}

// Only the first pixel's three bytes are present. Unlike a file that ends inside its headers, this
// one is still accepted, and the other nine samples become 255.
TEST(Bmp, PixelDataEndingEarlyReadsAs255) {
  RasterImage image;
  image.clear(3);
  std::FILE* stream = test_support::stream_of(bmp_file({}, {1, 2, 3}));
  test_support::StdoutCapture out;
  ASSERT_TRUE(read_bmp(image, stream));
  out.text();
  EXPECT_EQ(test_support::samples_of(image),
            (Bytes{3, 2, 1, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
  std::fclose(stream);
}

TEST(Bmp, WritesTwoByTwoAsSeventyBytes) {
  RasterImage image(2, 2, 3);
  // Samples 1 to 12 are all different, so a swapped channel, pixel or row shows in the comparison.
  for (int i = 0; i < 12; ++i) image.buffer()[i] = static_cast<std::uint8_t>(i + 1);
  std::FILE* stream = std::tmpfile();
  ASSERT_TRUE(write_bmp(image, stream));
  // Read back before closing, since a file from tmpfile is deleted when it is closed.
  const Bytes file = test_support::contents_of(stream);
  std::fclose(stream);
  Bytes expected = {'B', 'M'};
  // File size: 54 header bytes plus two rows of 8. The 16 further down is the pixel data alone,
  // and 54 is the offset at which it starts.
  put_le(expected, 70, 4);
  put_le(expected, 0, 4);
  put_le(expected, 54, 4);
  for (std::uint32_t v : {40u, 2u, 2u}) put_le(expected, v, 4);
  put_le(expected, 1, 2);
  put_le(expected, 24, 2);
  for (std::uint32_t v : {0u, 16u, 3780u, 3780u, 0u, 0u}) put_le(expected, v, 4);
  for (std::uint8_t b : {3, 2, 1, 6, 5, 4, 0, 0, 9, 8, 7, 12, 11, 10, 0, 0}) expected.push_back(b);
  EXPECT_EQ(file, expected);
}

// Large pictures go out in pieces of many rows; a padded row width and a
// last piece shorter than the others show a piece cut in the wrong place.
TEST(Bmp, LargePicturesAreWrittenRowByRowWithPaddingAcrossPieces) {
  const int width = 701, height = 1203;  // 2103 bytes a row, padded to 2104
  const RasterImage image = test_support::pattern_image(width, height, 3);
  std::FILE* stream = std::tmpfile();
  ASSERT_TRUE(write_bmp(image, stream));
  const Bytes file = test_support::contents_of(stream);
  std::fclose(stream);
  const std::size_t row_bytes = 2104;
  ASSERT_EQ(file.size(), 54u + row_bytes * height);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = file.data() + 54 + row_bytes * y;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Maps file order to buffer order: c = 0 is blue, channel 2. ASSERT stops at the first
        // mismatch instead of reporting up to 2.5 million of them.
        ASSERT_EQ(row[x * 3 + c], image.buffer()[image.index_of(x, y, 2 - c)]) << x << "," << y;
      }
    }
    ASSERT_EQ(row[row_bytes - 1], 0) << "padding of row " << y;
  }
}

// Four bytes a pixel make every row a multiple of four, so 3 x 4 = 12 bytes follow the headers
// with no padding. Red and blue swap places while alpha stays fourth.
TEST(Bmp, FourChannelsAreWrittenAs32BitWithAlphaFourth) {
  RasterImage image(3, 1, 4);
  for (int i = 0; i < 12; ++i) image.buffer()[i] = static_cast<std::uint8_t>(i + 1);
  std::FILE* stream = std::tmpfile();
  ASSERT_TRUE(write_bmp(image, stream));
  const Bytes file = test_support::contents_of(stream);
  std::fclose(stream);
  ASSERT_EQ(file.size(), 54u + 12u);
  // Low byte of the bits-per-pixel field, 14 bytes into the info header that starts at byte 14.
  EXPECT_EQ(file[28], 32);
  EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12}));
}

TEST(Bmp, OneChannelGetsHeadersOnlyAndTheThirdChecksBox) {
  // The count of one box below relies on no boxes being left over from earlier tests.
  ws::headless::reset();
  RasterImage image(2, 2, 1);
  std::FILE* stream = std::tmpfile();
  EXPECT_FALSE(write_bmp(image, stream));
  std::fclose(stream);
  // ASSERT guards the element access on the next line.
  ASSERT_EQ(ws::headless::message_boxes().size(), 1u);
  const auto& box = ws::headless::message_boxes()[0];
  EXPECT_EQ(box.text, "BITMAPINFOHEADER write error 03");
  EXPECT_EQ(box.caption, "Msssage <std::string>");
  EXPECT_EQ(box.owner, ws::kNoWindow);
  EXPECT_EQ(box.buttons, ws::MB_OK);
}

}  // namespace
}  // namespace vastrel
