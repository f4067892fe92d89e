// Files made by an independent tool (ImageMagick's convert) read to the pixels
// that tool sees in them, and our own files read by ImageMagick and FFmpeg.

#include <gtest/gtest.h>

#include <functional>

#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/psd.h"

#include "test_commands.h"
#include "test_files.h"
#include "test_pictures.h"
#include "test_stdout.h"

namespace vastrel {
namespace {

using test_support::Bytes;

// Runs two tables of file kinds through gtest. A foreign row makes a picture in memory, dumps it
// raw, has convert turn the dump into a file, confirms from that file's bytes that it is the
// intended kind, and then reads it and compares samples. A row of our own goes the other way: a
// writer makes the file, ffprobe reports its size, and convert and ffmpeg decode it. The tests
// share only the constants and picture makers, and each makes its own scratch folder, so no row
// depends on another.
constexpr int kWidth = 47;
constexpr int kHeight = 33;
// Raw dumps carry no header, so convert must be told the size and depth. The numbers repeat kWidth
// and kHeight by hand, as does the "47,33" expected from ffprobe, and must change with them. The
// trailing space separates the options from the format name appended next.
const std::string kSize = "-size 47x33 -depth 8 ";

// A picture of 16 colours in blocks, so that a palette holds it exactly; with
// alpha, one colour is fully transparent and the rest opaque.
RasterImage few_colours(int channels) {
  static const std::uint8_t kColours[16][3] = {{0, 0, 0},       {255, 0, 0},     {0, 255, 0},
                                               {0, 0, 255},     {255, 255, 0},   {0, 255, 255},
                                               {255, 0, 255},   {128, 128, 128}, {64, 32, 16},
                                               {200, 100, 50},  {10, 200, 90},   {90, 10, 200},
                                               {250, 250, 250}, {30, 60, 90},    {120, 240, 60},
                                               {180, 30, 140}};
  RasterImage image(kWidth, kHeight, channels);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Blocks are 4 x 4 pixels and 12 of them span the width, so block numbers run on from row to
      // row and every colour occurs. For x = 9, y = 5 the block is 2 + 1 * 12 = 14, colour {120,
      // 240, 60}.
      const int colour = (x / 4 + (y / 4) * 12) % 16;
      for (int c = 0; c < 3; ++c) image.buffer()[image.index_of(x, y, c)] = kColours[colour][c];
      if (channels == 4) image.buffer()[image.index_of(x, y, 3)] = colour == 5 ? 0 : 255;
    }
  }
  return image;
}

RasterImage grey_image(bool two_levels) {
  RasterImage image(kWidth, kHeight, 1);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The remainder keeps the value within a byte: x = 46, y = 32 gives 506 + 544 = 1050, stored
      // as 26. With two levels, diagonal stripes of 255 and 0 take its place, which one bit per
      // sample can hold exactly.
      const int value = (x * 11 + y * 17) % 256;
      image.buffer()[image.index_of(x, y, 0)] =
          static_cast<std::uint8_t>(two_levels ? ((x + y) % 3 == 0 ? 255 : 0) : value);
    }
  }
  return image;
}

// What convert decodes from a file: raw samples, top row first.
Bytes decoded_by_convert(const std::string& file, const char* raw_format) {
  // The depth of 8 makes files of 16 bits come out as one byte per sample, like our pictures.
  // Standard error is not merged in here, since any message would end up among the samples.
  const test_support::CommandResult result = test_support::run_command(
      test_support::convert_tool() + " '" + file + "' -depth 8 " + raw_format + ":-");
  // An ASSERT cannot be used in a function that returns a value, so a failed run is recorded and
  // the caller still compares whatever came out.
  EXPECT_EQ(result.status, 0) << file;
  return Bytes(result.output.begin(), result.output.end());
}

struct ForeignFile {
  const char* name;
  std::function<RasterImage()> source;  // what convert is given
  const char* source_format;            // its raw form: rgb, rgba or gray
  const char* convert_options;          // how convert writes the file
  const char* file_name;
  // One of the readers under test; it returns false when it fails.
  bool (*read)(RasterImage&, std::FILE*);
  int expected_channels;
  const char* decoded_format;                    // how convert decodes it for comparison;
                                                 // nullptr: compare with the source itself
  std::function<void(const Bytes&)> check_file;  // that convert wrote that kind
};
// gtest finds this by its name and argument type, and shows the row's name in messages instead of
// the struct's raw bytes.
void PrintTo(const ForeignFile& row, std::ostream* out) { *out << row.name; }

// The offsets follow from the fixed start of a PNG: 8 signature bytes, 8 of chunk length and type,
// then width and height of 4 each, which puts the bit depth at 24, the colour type at 25 and the
// interlace method at 28. With its checksum the header chunk ends at 33. The tRNS chunk has no
// fixed place, so it is searched for by name.
void expect_png(const Bytes& file, int bit_depth, int colour_type, int interlace, bool trns) {
  ASSERT_GT(file.size(), 33u);
  EXPECT_EQ(file[24], bit_depth);
  EXPECT_EQ(file[25], colour_type);
  EXPECT_EQ(file[28], interlace);
  const std::string text(file.begin(), file.end());
  EXPECT_EQ(text.find("tRNS") != std::string::npos, trns);
}

void expect_psd_compression(const Bytes& file, int compression) {
  // 26 header bytes, then three length-prefixed sections.
  std::size_t at = 26;
  for (int section = 0; section < 3; ++section) {
    // All four length bytes must lie in the file before they are read.
    ASSERT_LT(at + 4, file.size());
    // The length is big-endian: bytes 0, 0, 1, 44 give 300.
    const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                               (std::size_t{file[at + 2]} << 8) | file[at + 3];
    // A length does not count its own four bytes, so a section of 300 moves on by 304 and an empty
    // one by 4. After the third section the position is at the image data, which opens with its
    // two-byte compression code.
    at += 4 + length;
  }
  ASSERT_LT(at + 1, file.size());
  EXPECT_EQ(file[at] * 256 + file[at + 1], compression);
}

// Looks for 0xFF followed by the code. The table uses 0xC0, the frame header of a baseline JPEG,
// and 0xC2, that of a progressive one. Writing the bound as i + 1 < size keeps an empty file from
// wrapping the unsigned size below zero.
bool has_marker(const Bytes& file, std::uint8_t marker) {
  for (std::size_t i = 0; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == marker) return true;
  }
  return false;
}

class ForeignFiles : public ::testing::TestWithParam<ForeignFile> {};

TEST_P(ForeignFiles, ReadToTheSamePixels) {
  const ForeignFile& row = GetParam();
  test_support::ScratchFolder folder;
  const RasterImage source = row.source();
  const std::string raw = folder / "source.raw";
  test_support::write_file(raw, test_support::top_first(source));
  const std::string file = folder / row.file_name;
  // Size and raw format stand before the input because they tell how to read it; the row's options
  // stand after it because they shape the output. Error text is merged into the output so that a
  // failure can show it.
  const test_support::CommandResult made =
      test_support::run_command(test_support::convert_tool() + " " + kSize + row.source_format +
                                ":'" + raw + "' " + row.convert_options + " '" + file + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  // Checked before reading, because a convert that quietly wrote another kind of file would leave
  // the intended path in the reader untested.
  row.check_file(test_support::read_file(file));

  std::FILE* stream = std::fopen(file.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  RasterImage image;
  image.clear(row.expected_channels);
  test_support::StdoutCapture out;
  // The result is kept rather than asserted at once: a failing ASSERT returns from the test, and
  // the captured text must be taken and the stream closed first.
  const bool read = row.read(image, stream);
  out.text();
  std::fclose(stream);
  ASSERT_TRUE(read);
  EXPECT_EQ(image.width(), kWidth);
  EXPECT_EQ(image.height(), kHeight);
  ASSERT_EQ(image.channels(), row.expected_channels);
  // Lossless rows must give back the source itself. A JPEG has lost some of it, so there the
  // reference is what convert decodes from the same file.
  const Bytes expected = row.decoded_format ? decoded_by_convert(file, row.decoded_format)
                                            : test_support::top_first(source);
  EXPECT_EQ(test_support::top_first(image), expected);
}

// Makes the picture on each call, so the table below holds only functions and no picture is built
// until its test runs.
const auto kPattern = [] { return test_support::pattern_image(kWidth, kHeight, 3); };

// The 16-bit rows can still be compared with an 8-bit source: widening multiplies by 257, so 26
// becomes 0x1A1A and comes back as 26. Each name becomes part of a test name, so it must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Convert, ForeignFiles,
    ::testing::Values(
        ForeignFile{"psd_raw", kPattern, "rgb", "-compress None", "x.psd", read_psd, 3, nullptr,
                    [](const Bytes& f) { expect_psd_compression(f, 0); }},
        ForeignFile{"psd_run_length", kPattern, "rgb", "-compress RLE", "x.psd", read_psd, 3,
                    nullptr, [](const Bytes& f) { expect_psd_compression(f, 1); }},
        ForeignFile{"png_palette", [] { return few_colours(3); }, "rgb", "-define png:color-type=3",
                    "x.png", read_png, 3, nullptr,
                    [](const Bytes& f) { expect_png(f, 8, 3, 0, false); }},
        ForeignFile{"png_palette_trns", [] { return few_colours(4); }, "rgba", "", "PNG8:x.png",
                    read_png, 4, "rgba", [](const Bytes& f) { expect_png(f, 8, 3, 0, true); }},
        // Samples 0 and 1 no more: 1-bit grey reads as 0 and 255.
        ForeignFile{"png_grey_1_bit", [] { return grey_image(true); }, "gray",
                    "-define png:bit-depth=1 -define png:color-type=0", "x.png", read_png, 1,
                    nullptr, [](const Bytes& f) { expect_png(f, 1, 0, 0, false); }},
        ForeignFile{"png_grey_8_bit", [] { return grey_image(false); }, "gray",
                    "-define png:bit-depth=8 -define png:color-type=0", "x.png", read_png, 1,
                    nullptr, [](const Bytes& f) { expect_png(f, 8, 0, 0, false); }},
        ForeignFile{"png_grey_16_bit", [] { return grey_image(false); }, "gray",
                    "-depth 16 -define png:bit-depth=16 -define png:color-type=0", "x.png",
                    read_png, 1, nullptr, [](const Bytes& f) { expect_png(f, 16, 0, 0, false); }},
        ForeignFile{"png_rgba_16_bit",
                    [] { return test_support::pattern_image(kWidth, kHeight, 4); }, "rgba",
                    "-depth 16 -define png:bit-depth=16 -define png:color-type=6", "x.png",
                    read_png, 4, nullptr, [](const Bytes& f) { expect_png(f, 16, 6, 0, false); }},
        ForeignFile{"png_interlaced", kPattern, "rgb", "-interlace PNG -define png:color-type=2",
                    "x.png", read_png, 3, nullptr,
                    [](const Bytes& f) { expect_png(f, 8, 2, 1, false); }},
        ForeignFile{"jpeg_baseline", kPattern, "rgb", "-quality 90", "x.jpg", read_jpeg, 3, "rgb",
                    [](const Bytes& f) { EXPECT_TRUE(has_marker(f, 0xC0)); }},
        ForeignFile{"jpeg_progressive", kPattern, "rgb", "-quality 90 -interlace JPEG", "x.jpg",
                    read_jpeg, 3, "rgb", [](const Bytes& f) { EXPECT_TRUE(has_marker(f, 0xC2)); }},
        ForeignFile{"jpeg_grey", [] { return grey_image(false); }, "gray", "-quality 90", "x.jpg",
                    read_jpeg, 1, "gray",
                    [](const Bytes& f) { EXPECT_TRUE(has_marker(f, 0xC0)); }}),
    [](const ::testing::TestParamInfo<ForeignFile>& info) { return info.param.name; });

TEST(ForeignFiles, CmykJpegGivesFourChannels) {
  test_support::ScratchFolder folder;
  const std::string raw = folder / "source.raw";
  test_support::write_file(raw, test_support::top_first(kPattern()));
  const std::string file = folder / "cmyk.jpg";
  ASSERT_EQ(test_support::run_command(test_support::convert_tool() + " " + kSize + "rgb:'" + raw +
                                      "' -colorspace CMYK '" + file + "'")
                .status,
            0);
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  RasterImage image;
  // EXPECT, not ASSERT, so that the stream is closed even if the read fails. Only the channel
  // count and width are checked here, not the samples.
  EXPECT_TRUE(read_jpeg(image, stream));
  std::fclose(stream);
  EXPECT_EQ(image.channels(), 4);
  EXPECT_EQ(image.width(), kWidth);
}

// ---- Our files in other tools ------------------------------------------------

struct OurFile {
  const char* name;
  bool (*write)(const RasterImage&, std::FILE*);
  const char* file_name;
  // Also picks the raw formats asked of the tools: 4 means rgba, any other count rgb.
  int channels;
  // Chooses both the picture and the comparison. A lossy row gets the gradient, which has three
  // channels whatever the field above says, and is read back with read_jpeg, so it must be a JPEG.
  bool lossy;
};
void PrintTo(const OurFile& row, std::ostream* out) { *out << row.name; }

class OurFiles : public ::testing::TestWithParam<OurFile> {};

Bytes decoded_by_ffmpeg(const std::string& file, const char* pixel_format) {
  // Output to a pipe has no file name to tell the format, so rawvideo is named outright.
  const test_support::CommandResult result = test_support::run_command(
      "ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt " + pixel_format + " -");
  EXPECT_EQ(result.status, 0) << file;
  return Bytes(result.output.begin(), result.output.end());
}

TEST_P(OurFiles, OpenInImageMagickAndFfmpegWithTheSamePixels) {
  const OurFile& row = GetParam();
  const RasterImage image = row.lossy ? test_support::gradient_image(kWidth, kHeight)
                                      : test_support::pattern_image(kWidth, kHeight, row.channels);
  test_support::ScratchFolder folder;
  const std::string file = folder / row.file_name;
  std::FILE* stream = std::fopen(file.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(row.write(image, stream));
  // Closing flushes the last buffered bytes, so a write error can first show here, and the tools
  // must find the file complete.
  ASSERT_EQ(std::fclose(stream), 0);

  const test_support::CommandResult probe = test_support::run_command(
      "ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + file + "'");
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.output, "47,33\n");

  const char* raw = row.channels == 4 ? "rgba" : "rgb";
  const Bytes by_convert = decoded_by_convert(file, raw);
  // The two tools name the same layout differently: rgb for convert is rgb24 for ffmpeg.
  const Bytes by_ffmpeg = decoded_by_ffmpeg(file, row.channels == 4 ? "rgba" : "rgb24");
  const Bytes ours = test_support::top_first(image);
  if (!row.lossy) {
    EXPECT_EQ(by_convert, ours);
    EXPECT_EQ(by_ffmpeg, ours);
    return;
  }
  // ImageMagick decodes with libjpeg as our reader does: the same samples.
  std::FILE* back = std::fopen(file.c_str(), "rb");
  RasterImage decoded;
  ASSERT_TRUE(read_jpeg(decoded, back));
  std::fclose(back);
  EXPECT_EQ(by_convert, test_support::top_first(decoded));
  // FFmpeg decodes and upsamples the chroma its own way: within the losses
  // of quality 95 and of that conversion.
  const test_support::Difference d = test_support::difference(by_ffmpeg, ours);
  EXPECT_LE(d.largest, 12);
  EXPECT_LE(d.mean, 4.0);
}

INSTANTIATE_TEST_SUITE_P(Writers, OurFiles,
                         ::testing::Values(OurFile{"bmp", write_bmp, "ours.bmp", 3, false},
                                           OurFile{"png_rgb", write_png, "ours.png", 3, false},
                                           OurFile{"png_rgba", write_png, "ours.png", 4, false},
                                           OurFile{"jpeg", write_jpeg, "ours.jpg", 3, true}),
                         [](const ::testing::TestParamInfo<OurFile>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace vastrel
