/*
 * Checks what read_jpeg and write_jpeg do with malformed input, a truncated file and output that
 * cannot be written. Each test captures standard output and standard error around the call,
 * expects libjpeg's exact lines on the first and nothing on the second. The malformed files form a
 * table whose rows run through one parameterised test.
 */
#include "formats/jpeg.h"

#include <gtest/gtest.h>

#include <functional>

#include "formats/png.h"

#include "test_files.h"
#include "test_pictures.h"
#include "test_stdout.h"

namespace vastrel {
namespace {

using test_support::Bytes;

Bytes written_jpeg(const RasterImage& image) { return test_support::written_by(write_jpeg, image); }

struct MalformedJpeg {
  const char* name;
  // Called in the test body, so a row's bytes are built when its test runs, not when the suite is
  // registered.
  std::function<Bytes()> file;
  const char* libjpeg;  // libjpeg's lines on standard output
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the row type's namespace.
void PrintTo(const MalformedJpeg& row, std::ostream* out) { *out << row.name; }

class JpegMalformed : public ::testing::TestWithParam<MalformedJpeg> {};

// A fatal libjpeg error used to end the program; now the reader returns false.
TEST_P(JpegMalformed, PrintsLibjpegsMessageReturnsFalseAndLeavesThePicture) {
  const MalformedJpeg& row = GetParam();
  RasterImage image(3, 1, 3);
  // A marker in the middle of the 3 x 1 x 3 = 9 bytes: a failed read that cleared or replaced the
  // pixels would lose it.
  image.buffer()[4] = 42;
  // Built before the capture starts, so nothing printed while making the file mixes with the
  // reader's lines.
  std::FILE* stream = test_support::stream_of(row.file());
  test_support::StdoutCapture out;
  ::testing::internal::CaptureStderr();
  const bool result = read_jpeg(image, stream);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out.text(), row.libjpeg);
  EXPECT_FALSE(result);
  EXPECT_EQ(image.width(), 3);
  ASSERT_EQ(image.length(), 9);
  EXPECT_EQ(image.buffer()[4], 42);
  std::fclose(stream);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JpegMalformed,
    ::testing::Values(
        MalformedJpeg{"empty_file", [] { return Bytes{}; }, "JPEG: Empty input file\n"},
        MalformedJpeg{"png_named_jpg",
                      [] {
                        std::FILE* stream = std::tmpfile();
                        write_png(test_support::pattern_image(4, 4, 3), stream);
                        Bytes bytes = test_support::contents_of(stream);
                        std::fclose(stream);
                        return bytes;
                      },
                      "JPEG: Not a JPEG file: starts with 0x89 0x50\n"},
        MalformedJpeg{
            "start_of_image_only",
            [] {
              // The start-of-image marker alone passes the signature check; the input then ends,
              // giving a warning first and the fatal error after it.
              return Bytes{0xFF, 0xD8};
            },
            "JPEG: Premature end of JPEG file\nJPEG: JPEG datastream contains no image\n"}),
    [](const ::testing::TestParamInfo<MalformedJpeg>& info) { return info.param.name; });

TEST(Jpeg, TruncatedFileWarnsOnceAndStillLoads) {
  Bytes file = written_jpeg(test_support::gradient_image(64, 48));
  // Multiplies before dividing: 900 bytes would become 600.
  file.resize(file.size() * 2 / 3);
  RasterImage image;
  std::FILE* stream = test_support::stream_of(file);
  test_support::StdoutCapture out;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(read_jpeg(image, stream));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out.text(), "JPEG: Premature end of JPEG file\n");
  EXPECT_EQ(image.width(), 64);
  EXPECT_EQ(image.height(), 48);
  std::fclose(stream);
}

TEST(Jpeg, WriterRefusesFourChannelsAndAFullDisk) {
  std::FILE* stream = std::tmpfile();
  test_support::StdoutCapture refused;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(write_jpeg(test_support::pattern_image(8, 8, 4), stream));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(refused.text(), "JPEG: Bogus input colorspace\n");
  std::fclose(stream);

  // On Linux this device opens normally but fails writes with "no space left", which buffered
  // output reports only once it is flushed.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  test_support::StdoutCapture failed;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(write_jpeg(test_support::pattern_image(300, 200, 3), full));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(failed.text(), "JPEG: Output file write error --- out of disk space?\n");
  std::fclose(full);
}

}  // namespace
}  // namespace vastrel
