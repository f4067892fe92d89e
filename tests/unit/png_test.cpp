/*
 * Checks PNG reading and writing on the bytes of whole files. A picture goes through write_png
 * into a byte vector, some tests then edit it at fixed offsets and mend the CRC, and a stream over
 * the result goes to read_png, whose samples or messages are compared. The refusal tests start
 * from a picture with one marked sample, so a reader that resizes or clears before it accepts the
 * file is caught. The thread count set for the large pictures outlasts the write it was set for
 * and has to be put back.
 */
#include "formats/png.h"

#include "test_bytes.h"
#include "test_commands.h"
#include "test_files.h"
#include "test_pictures.h"
#include "test_stdout.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

namespace vastrel {
namespace {

using test_support::Bytes;

Bytes written_png(const RasterImage& image) { return test_support::written_by(write_png, image); }

// A chunk's CRC covers its four type letters and its data but not the length field before them.
// For IHDR's 13 data bytes that makes 17, counted from the type.
std::uint32_t chunk_crc(const Bytes& file, std::size_t type_at, std::size_t length) {
  return static_cast<std::uint32_t>(crc32(0, file.data() + type_at, static_cast<uInt>(length + 4)));
}

// A chunk inserted right after IHDR, which ends at byte 33.
Bytes with_chunk_after_ihdr(Bytes file, const char* type, const Bytes& data) {
  // Length, type and CRC take four bytes each, hence the 12. The CRC comes last because it is
  // computed from the type and data already appended, which start at offset 4. Four bytes of gAMA
  // data make a 16-byte chunk.
  Bytes chunk;
  chunk.reserve(12 + data.size());
  test_support::put_be(chunk, static_cast<std::uint32_t>(data.size()), 4);
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  test_support::put_be(chunk, chunk_crc(chunk, 4, data.size()), 4);
  file.insert(file.begin() + 33, chunk.begin(), chunk.end());
  return file;
}

// IHDR's width and height replaced, its CRC made right again.
Bytes with_size(Bytes file, std::uint32_t width, std::uint32_t height) {
  // IHDR's type is at byte 12, its width at 16, its height at 20 and its CRC at 29. The size must
  // be in place before the CRC is computed; with a stale CRC the file would be refused for that
  // and not for its size.
  Bytes fields;
  test_support::put_be(fields, width, 4);
  test_support::put_be(fields, height, 4);
  std::copy(fields.begin(), fields.end(), file.begin() + 16);
  Bytes crc;
  test_support::put_be(crc, chunk_crc(file, 12, 13), 4);
  std::copy(crc.begin(), crc.end(), file.begin() + 29);
  return file;
}

Bytes small_png() { return written_png(test_support::pattern_image(5, 4, 3)); }

struct MalformedPng {
  const char* name;
  // Called when the row's test runs, so the fixture is not opened while tests are being
  // registered.
  std::function<Bytes()> file;
  const char* printed;  // on standard output, exactly, libpng's lines too
};
void PrintTo(const MalformedPng& row, std::ostream* out) { *out << row.name; }

class PngMalformed : public ::testing::TestWithParam<MalformedPng> {};

TEST_P(PngMalformed, IsRefusedAndLeavesThePicture) {
  const MalformedPng& row = GetParam();
  RasterImage image(3, 1, 3);
  image.buffer()[4] = 42;
  std::FILE* stream = test_support::stream_of(row.file());
  test_support::StdoutCapture out;
  ::testing::internal::CaptureStderr();
  // libpng's default handlers print to standard error. Nothing there, and the exact text on
  // standard output, shows that its messages take the reader's own route.
  const bool result = read_png(image, stream);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out.text(), row.printed);
  EXPECT_FALSE(result);
  EXPECT_EQ(image.width(), 3);
  EXPECT_EQ(image.height(), 1);
  ASSERT_EQ(image.length(), 9);
  EXPECT_EQ(image.buffer()[4], 42);
  std::fclose(stream);
}

// The first row is one byte short of the 8-byte signature; the BMP row has enough bytes but the
// wrong ones. 900000 x 900000 x 3 is 2430000000000 samples, far above the limit of 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Table, PngMalformed,
    ::testing::Values(
        MalformedPng{"seven_bytes", [] { return Bytes{137, 'P', 'N', 'G', 13, 10, 26}; },
                     "Can not read PNG_SIG_BYTE\n"},
        MalformedPng{"bmp_named_png",
                     [] { return Bytes{'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0}; },
                     "This is not a PNG file"},
        // Cut before its image data: no picture to keep.
        MalformedPng{"cut_in_its_headers",
                     [] {
                       Bytes file = small_png();
                       // IHDR ends at byte 33, so seven bytes of the next chunk remain: its length
                       // and three of its four type letters.
                       file.resize(40);
                       return file;
                     },
                     "PNG: the file ends early\n"},
        MalformedPng{"bad_ihdr_crc",
                     [] {
                       Bytes file = small_png();
                       file[30] ^= 0xFF;
                       return file;
                     },
                     "PNG: IHDR: CRC error\n"},
        MalformedPng{"size_beyond_data_model",
                     [] { return with_size(small_png(), 900000, 900000); },
                     "PNG: a picture of 900000 x 900000 pixels with 3 channels is refused: it "
                     "must hold 1 to 2147483647 samples.\n"},
        // Found by fuzzing: libpng allocated the 1.6 GB the zTXt chunk claims
        // before it met the end of the 121-byte file.
        MalformedPng{"ztxt_claims_1_6_gib",
                     [] {
                       return test_support::read_file(std::string(VASTREL_FIXTURES_DIR) +
                                                      "/fuzz/png/ztxt_claims_1_6_gib.png");
                     },
                     "PNG: gAMA: CRC error\nPNG: cHRM: CRC error\nPNG: zTXt: chunk data is too "
                     "large\nPNG: the file ends early\n"}),
    [](const ::testing::TestParamInfo<MalformedPng>& info) { return info.param.name; });

RasterImage read_back(const Bytes& file) {
  RasterImage image;
  std::FILE* stream = test_support::stream_of(file);
  EXPECT_TRUE(read_png(image, stream));
  std::fclose(stream);
  return image;
}

TEST(Png, GammaOfALinearFileBrightensAndTheDefaultGammaChangesNothing) {
  RasterImage grey(4, 1, 3);
  for (int i = 0; i < grey.length(); ++i) grey.buffer()[i] = 64;
  const Bytes file = written_png(grey);
  // gAMA stores the gamma times 100000, big-endian: 0x000186A0 is 100000 and 0x0000B18F is 45455.
  const Bytes linear = with_chunk_after_ihdr(file, "gAMA", {0, 1, 0x86, 0xA0});    // 1.0
  const Bytes standard = with_chunk_after_ihdr(file, "gAMA", {0, 0, 0xB1, 0x8F});  // 0.45455
  EXPECT_EQ(test_support::samples_of(read_back(standard)), test_support::samples_of(grey));
  EXPECT_EQ(test_support::samples_of(read_back(file)), test_support::samples_of(grey));
  const RasterImage brighter = read_back(linear);
  // 64 / 255 raised to 1 / 2.2, back in 0..255: about 136.
  EXPECT_NEAR(brighter.buffer()[0], 136, 2);
}

TEST(Png, FileHasColourTypeTwoOrSixDepthEightNoInterlace) {
  const Bytes rgb = small_png();
  EXPECT_EQ(rgb[24], 8);  // bit depth
  EXPECT_EQ(rgb[25], 2);  // colour type
  EXPECT_EQ(rgb[28], 0);  // interlace
  const Bytes rgba = written_png(test_support::pattern_image(5, 4, 4));
  EXPECT_EQ(rgba[25], 6);
}

// Pictures whose image data is compressed in several bands (a mebibyte of
// rows each), photo-like (noise on gradients) and flat (a few large areas),
// in both channel counts: the file is the same on one thread or three, and
// decodes to the same samples in libpng and in FFmpeg.
RasterImage photo_like(int width, int height, int channels) {
  RasterImage image(width, height, channels);
  // The fixed seed gives the same picture on each run. The high bits are used below because the
  // low bits of such a sequence repeat after few steps.
  std::uint32_t noise = 12345;
  for (int i = 0; i < image.length(); ++i) {
    noise = noise * 1103515245u + 12345u;
    const int x = (i / channels) % width;
    const int y = (i / channels) / width;
    // Channel 2 of pixel (100, 50) gets (100 + 100 + 120) / 4 = 80 plus noise of 0 to 8. Towards
    // the last row the sum passes 255 and the cast keeps it modulo 256, so the gradient starts
    // over.
    image.buffer()[i] = static_cast<std::uint8_t>((x + 2 * y + (i % channels) * 60) / 4 +
                                                  static_cast<int>((noise >> 16) % 9));
  }
  return image;
}

RasterImage flat(int width, int height, int channels) {
  RasterImage image(width, height, channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The disc takes precedence over the band of rows below 100: (300, 60) lies in both and gets
      // 40, 110, 180. The comparison is strict, so (300, 50), exactly 150 away, gets 250.
      const bool inside = (x - 300) * (x - 300) + (y - 200) * (y - 200) < 150 * 150;
      for (int c = 0; c < channels; ++c) {
        image.buffer()[image.index_of(x, y, c)] =
            static_cast<std::uint8_t>(inside ? 40 + 70 * c : (y < 100 ? 250 : 10 * c));
      }
    }
  }
  return image;
}

TEST(Png, PicturesOfSeveralBandsDecodeToTheirSamplesOnAnyThreadCount) {
  const struct {
    const char* name;
    RasterImage (*make)(int, int, int);
  } kPictures[] = {{"photo-like", photo_like}, {"flat", flat}};
  for (const auto& picture : kPictures) {
    for (int channels : {3, 4}) {
      SCOPED_TRACE(std::string(picture.name) + ", channels " + std::to_string(channels));
      // With three channels this is 2103000 bytes, just over two mebibytes (2097152), so a short
      // band is left at the end.
      const RasterImage image = picture.make(1000, 701, channels);
      set_png_threads(1);
      const Bytes one_thread = written_png(image);
      set_png_threads(3);
      const Bytes three_threads = written_png(image);
      // Keeps the 3 from staying in force for the write to disk below and for later tests.
      set_png_threads(0);
      EXPECT_TRUE(one_thread == three_threads);
      test_support::ScratchFolder folder;
      const std::string file = folder / "large.png";
      test_support::write_picture_file(file, write_png, image);
      EXPECT_EQ(test_support::samples_of(read_back(test_support::read_file(file))),
                test_support::samples_of(image));
      // FFmpeg's raw video has the top row first while a RasterImage stores the bottom row first,
      // hence top_first here and samples_of above. The ffmpeg program must be on the path.
      const test_support::CommandResult decoded =
          test_support::run_command("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt " +
                                    (channels == 4 ? "rgba" : "rgb24") + " -");
      EXPECT_EQ(decoded.status, 0);
      EXPECT_EQ(Bytes(decoded.output.begin(), decoded.output.end()),
                test_support::top_first(image));
    }
  }
}

// A full disk shows only when the stream is flushed: loading and saving by
// file name checks that.
TEST(Png, WriterRefusesOtherChannelCounts) {
  std::FILE* stream = std::tmpfile();
  test_support::StdoutCapture out;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(write_png(test_support::pattern_image(5, 4, 1), stream));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out.text(), "PNG: Invalid bit depth for grayscale image\n");
  std::fclose(stream);
}

}  // namespace
}  // namespace vastrel
