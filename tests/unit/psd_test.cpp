/*
 * Checks the PSD reader on small files built in memory from a set of header fields and plane
 * bytes. Refused files must leave a marked picture as it was and report either on standard output
 * or in a message box, which the headless window system records. Accepted files are compared
 * sample by sample, which fixes how separate planes, top row first, become interleaved rows,
 * bottom row first, and what fills samples the file does not supply.
 */
#include "formats/psd.h"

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
using test_support::psd_file;
using test_support::PsdFields;
using test_support::put_be;

RasterImage marked_picture(int channels = 3) {
  RasterImage image(3, 1, channels);
  image.buffer()[1] = 42;
  return image;
}

struct Read {
  bool result;
  std::string printed;
};

Read read(RasterImage& image, const Bytes& file) {
  std::FILE* stream = test_support::stream_of(file);
  test_support::StdoutCapture out;
  const bool result = read_psd(image, stream);
  // The printed text is taken after read_psd has returned. The stream is closed here too, so a
  // test that needs its position afterwards has to open its own.
  Read r{result, out.text()};
  std::fclose(stream);
  return r;
}

// A picture without samples still has a channel count, and the reader keeps it: three planes read
// into four channels give four samples a pixel. The caller therefore chooses the layout before
// reading.
RasterImage empty_with_channels(int channels) {
  RasterImage image;
  image.clear(channels);
  return image;
}

struct MalformedPsd {
  const char* name;
  std::function<Bytes()> file;
  // Each row expects its message in one place: with a box this is an empty string, and with text
  // here the box is nullptr. A message sent both ways fails the test.
  const char* printed;
  const char* box;  // nullptr: no box
};
void PrintTo(const MalformedPsd& row, std::ostream* out) { *out << row.name; }

class PsdMalformed : public ::testing::TestWithParam<MalformedPsd> {
 protected:
  // Forgets boxes recorded by earlier tests; otherwise the count of exactly one, or none, would
  // depend on the order of the tests.
  void SetUp() override { ws::headless::reset(); }
};

TEST_P(PsdMalformed, IsRefusedWithItsMessageAndLeavesThePicture) {
  const MalformedPsd& row = GetParam();
  RasterImage image = marked_picture();
  const Read r = read(image, row.file());
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.printed, row.printed);
  const auto& boxes = ws::headless::message_boxes();
  if (row.box) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, row.box);
    EXPECT_EQ(boxes[0].caption, "Msssage <std::string>");
    EXPECT_EQ(boxes[0].owner, ws::kNoWindow);
    EXPECT_EQ(boxes[0].buttons, ws::MB_OK);
  } else {
    EXPECT_TRUE(boxes.empty());
  }
  EXPECT_EQ(image.width(), 3);
  EXPECT_EQ(image.height(), 1);
  ASSERT_EQ(image.length(), 9);
  EXPECT_EQ(image.buffer()[1], 42);
}

// The default fields describe 2 x 2 pixels in 3 channels, and a row changes what it tests. 40000 x
// 30000 is 1200000000, within the limit until the three channels make it 3600000000.
INSTANTIATE_TEST_SUITE_P(
    Table, PsdMalformed,
    ::testing::Values(
        MalformedPsd{"signature_8BPB", [] { return psd_file({"8BPB"}); }, "",
                     "This file is not a psd file.\n"},
        MalformedPsd{"empty_file", [] { return Bytes{}; }, "", "This file is not a psd file.\n"},
        MalformedPsd{"depth_16",
                     [] {
                       PsdFields f;
                       f.depth = 16;
                       return psd_file(f);
                     },
                     "this program can treat only 8 bit pictures. 16\n", nullptr},
        MalformedPsd{"cmyk_mode_4",
                     [] {
                       PsdFields f;
                       f.mode = 4;
                       return psd_file(f);
                     },
                     "this program can treat only RGB pictures.\n", nullptr},
        // The picture is no longer resized before the refusal.
        MalformedPsd{"compression_zip_2",
                     [] {
                       PsdFields f;
                       f.compression = 2;
                       return psd_file(f);
                     },
                     "", "対応してない圧縮形式らしい\n"},
        MalformedPsd{"compression_zip_3",
                     [] {
                       PsdFields f;
                       f.compression = 3;
                       return psd_file(f);
                     },
                     "", "対応してない圧縮形式らしい\n"},
        MalformedPsd{"no_channels",
                     [] {
                       PsdFields f;
                       f.channels = 0;
                       // 30000 x 23000 x 3 is 2070000000, still below 2147483647, so the size
                       // limit for a three-channel picture cannot be what refuses this file; the
                       // channel count has to be.
                       f.width = 30000;
                       f.height = 23000;
                       return psd_file(f);
                     },
                     "PSD: a file of 0 channels is refused: it must have 1 to 56.\n", nullptr},
        MalformedPsd{"channels_57",
                     [] {
                       PsdFields f;
                       f.channels = 57;
                       // Four bytes for each of the 57 planes of 2 x 2 pixels: the file is
                       // complete, and its channel count is what is out of range.
                       return psd_file(f, Bytes(57 * 4, 7));
                     },
                     "PSD: a file of 57 channels is refused: it must have 1 to 56.\n", nullptr},
        MalformedPsd{"width_zero",
                     [] {
                       PsdFields f;
                       f.width = 0;
                       return psd_file(f);
                     },
                     "PSD: a picture of 0 x 2 pixels with 3 channels is refused: it must hold 1 "
                     "to 2147483647 samples.\n",
                     nullptr},
        MalformedPsd{"size_beyond_data_model",
                     [] {
                       PsdFields f;
                       f.width = 40000;
                       f.height = 30000;
                       return psd_file(f);
                     },
                     "PSD: a picture of 40000 x 30000 pixels with 3 channels is refused: it must "
                     "hold 1 to 2147483647 samples.\n",
                     nullptr}),
    [](const ::testing::TestParamInfo<MalformedPsd>& info) { return info.param.name; });

TEST(Psd, RawPlanesGoTopRowFirstIntoBottomUpRows) {
  PsdFields f;
  // Each plane has four bytes. In the first, 1 and 2 are the top row and 3 and 4 the bottom one,
  // so the buffer starts with 3, 13, 23, the bottom left pixel.
  Bytes data = {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24};
  f.resources = {9, 9, 9, 9, 9};  // skipped by its length
  RasterImage image = empty_with_channels(3);
  const Read r = read(image, psd_file(f, data));
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(test_support::samples_of(image), (Bytes{3, 13, 23, 4, 14, 24, 1, 11, 21, 2, 12, 22}));
}

TEST(Psd, RunLengthSurplusIsDroppedNotWrittenOverTheRowAbove) {
  // A control byte n above 0x80 repeats the next byte 257 - n times, so 0xFB (251) gives 6 and
  // 0xFF gives 2; one below 0x80 announces n + 1 literals. The second row is decoded last but
  // stored first: a surplus 7 let through would land on index 12 and replace the top row's first
  // 5.
  PsdFields f;
  f.channels = 1;
  f.width = 4;
  f.height = 2;
  f.compression = 1;
  // Byte counts (not used), then the top row: a run of 6 × 5, two too many;
  // then the second row: three literals and a run of 2, one too many.
  Bytes data = {0, 2, 0, 6, 0xFB, 5, 0x02, 10, 11, 12, 0xFF, 7};
  RasterImage image = empty_with_channels(3);
  const Read r = read(image, psd_file(f, data));
  ASSERT_TRUE(r.result);
  // Channels 1 and 2 have no plane in the file: zero.
  EXPECT_EQ(test_support::samples_of(image), (Bytes{10, 0, 0, 11, 0, 0, 12, 0, 0, 7, 0, 0,  //
                                                    5,  0, 0, 5,  0, 0, 5,  0, 0, 5, 0, 0}));
}

TEST(Psd, NoDataPacketAndLongestRun) {
  // 257 - 0x81 is 128, and with the two literals that fills the 130 pixels exactly. If 0x80 were
  // taken for a run, it would swallow 0x81 as its data and shift what follows.
  PsdFields f;
  f.channels = 1;
  f.width = 130;
  f.height = 1;
  f.compression = 1;
  // 0x80 carries no byte; 0x81 repeats its byte 128 times; two literals end
  // the row.
  Bytes data = {0, 6, 0x80, 0x81, 9, 0x01, 1, 2};
  RasterImage image = empty_with_channels(1);
  const Read r = read(image, psd_file(f, data));
  ASSERT_TRUE(r.result);
  for (int x = 0; x < 128; ++x) ASSERT_EQ(image.buffer()[x], 9) << x;
  EXPECT_EQ(image.buffer()[128], 1);
  EXPECT_EQ(image.buffer()[129], 2);
}

TEST(Psd, FourPlanesIntoThreeChannelsLeaveTheAlphaPlaneUnread) {
  PsdFields f;
  f.channels = 4;
  f.width = 1;
  f.height = 1;
  Bytes data = {1, 2, 3, 4};
  // Opened here and not through read, because the position after reading is part of the check.
  std::FILE* stream = test_support::stream_of(psd_file(f, data));
  RasterImage image = empty_with_channels(3);
  test_support::StdoutCapture out;
  ASSERT_TRUE(read_psd(image, stream));
  out.text();
  EXPECT_EQ(test_support::samples_of(image), (Bytes{1, 2, 3}));
  EXPECT_EQ(std::fgetc(stream), 4);  // the stream stops before the alpha plane
  std::fclose(stream);
}

TEST(Psd, ThreePlanesIntoFourChannelsGetOpaqueAlphaAndSaySo) {
  PsdFields f;
  f.width = 1;
  f.height = 1;
  RasterImage image = empty_with_channels(4);
  // A missing alpha plane is reported but is no refusal: the result is true.
  const Read r = read(image, psd_file(f, {1, 2, 3}));
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.printed, "アルファチャンネルの情報がないので、255を代入します\n");
  EXPECT_EQ(test_support::samples_of(image), (Bytes{1, 2, 3, 255}));
}

TEST(Psd, FileEndingEarlyReadsAs255) {
  PsdFields f;
  RasterImage image = empty_with_channels(3);
  // The two bytes are the first channel of the top row, stored in the second half of the buffer.
  // The other ten samples become 255 and the result is still true, so a caller cannot tell a cut
  // file by it.
  const Read r = read(image, psd_file(f, {1, 2}));
  ASSERT_TRUE(r.result);
  EXPECT_EQ(test_support::samples_of(image), (Bytes{255, 255, 255, 255, 255, 255,  //
                                                    1, 255, 255, 2, 255, 255}));
}

}  // namespace
}  // namespace vastrel
