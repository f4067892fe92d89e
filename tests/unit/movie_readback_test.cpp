// Movies written by the writer, read back by ffprobe and ffmpeg.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/program_state.h"
#include "movie/avi_writer.h"
#include "movie/avifile.h"
#include "window/headless/headless_window_system.h"

#include "test_commands.h"
#include "test_files.h"
#include "test_pictures.h"

namespace vastrel {
namespace {

using namespace test_support;

struct CodecCase {
  const char* short_name;
  const char* probed_codec;
  // Largest mean and largest single difference per sample; 0 for exact.
  double mean_error;
  int worst_error;
};

// Writes `frames` pattern frames of width × height with the named codec and
// returns them.
std::vector<RasterImage> write_movie(const std::filesystem::path& movie, const char* codec_name,
                                     int width, int height, int frames, int rate) {
  ws::headless::reset();
  const avifile::Compressor* codec = avifile::find_compressor_by_name(codec_name);
  EXPECT_NE(codec, nullptr) << codec_name;
  AviWriter writer;
  writer.frames_per_second = rate;
  ws::CompressionDialogValues values;
  values.fourcc = codec ? codec->fourcc : 0;
  values.quality = 9000;
  avifile::options_from_dialog_values(values, true, &writer.compress_options);
  writer.options_chosen = true;
  std::vector<RasterImage> written;
  RasterImage first = pattern_frame(width, height, 0);
  EXPECT_TRUE(writer.open(movie.c_str(), first));
  for (int k = 0; k < frames; ++k) {
    written.push_back(pattern_frame(width, height, k));
    EXPECT_TRUE(writer.write_frame(written.back().buffer()));
  }
  writer.close();
  EXPECT_TRUE(ws::headless::message_boxes().empty());
  return written;
}

void expect_decodes_to(const std::filesystem::path& movie, const std::vector<RasterImage>& frames,
                       double mean_error, int worst_error) {
  const std::string decoded = decode_bgr(movie);
  std::string expected;
  for (const RasterImage& frame : frames) expected += top_down(frame);
  ASSERT_EQ(decoded.size(), expected.size());
  if (worst_error == 0) {
    EXPECT_TRUE(decoded == expected) << "not the frames written";
    return;
  }
  double total = 0;
  int worst = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const int difference =
        std::abs(static_cast<std::uint8_t>(decoded[i]) - static_cast<std::uint8_t>(expected[i]));
    total += difference;
    worst = std::max(worst, difference);
  }
  EXPECT_LE(total / decoded.size(), mean_error);
  EXPECT_LE(worst, worst_error);
}

TEST(MovieReadBack, EveryOfferedCodecGivesBackItsFramesRateSizeAndCodec) {
  const CodecCase cases[] = {
      {"raw", "rawvideo", 0, 0},
      {"ffv1", "ffv1", 0, 0},
      {"huffyuv", "huffyuv", 0, 0},
      {"utvideo", "utvideo", 0, 0},
      // Measured here at quality 90: mean 2.0, 1.6, 2.5, 2.4; worst 16, 5,
      // 15, 16. A picture upside down or with red and blue swapped is far
      // beyond these.
      {"mjpeg", "mjpeg", 3.0, 40},
      {"h264", "h264", 3.0, 40},
      {"mpeg4", "mpeg4", 3.5, 40},
      {"cinepak", "cinepak", 3.5, 48},
  };
  const std::filesystem::path folder = scratch_folder();
  int tried = 0;
  for (const CodecCase& c : cases) {
    if (!avifile::find_compressor_by_name(c.short_name)) continue;  // not on this machine
    ++tried;
    SCOPED_TRACE(c.short_name);
    const std::filesystem::path movie = folder / (std::string(c.short_name) + ".avi");
    const int rate = tried % 2 ? 15 : 30;
    const std::vector<RasterImage> frames = write_movie(movie, c.short_name, 64, 48, 6, rate);
    const ProbedStream probed = probe(movie);
    EXPECT_EQ(probed.codec_name, c.probed_codec);
    EXPECT_EQ(probed.width, 64);
    EXPECT_EQ(probed.height, 48);
    EXPECT_EQ(probed.frame_rate, std::to_string(rate) + "/1");
    EXPECT_EQ(probed.frames, 6);
    expect_decodes_to(movie, frames, c.mean_error, c.worst_error);
    std::filesystem::remove(movie);
  }
  EXPECT_GE(tried, 2);
}

// Widths that are not a multiple of 4 go through the writer's padded frame
// buffer; the lossless codecs must still give back every pixel.
TEST(MovieReadBack, OddSizesComeBackExactlyWithTheLosslessChoices) {
  const std::filesystem::path folder = scratch_folder();
  for (const char* codec : {"raw", "ffv1", "huffyuv"}) {
    if (!avifile::find_compressor_by_name(codec)) continue;
    // FFV1's slices need frames of at least 3 × 3.
    for (const auto& [width, height] : {std::pair{47, 33}, std::pair{641, 3}, std::pair{50, 7},
                                        std::pair{9, 1}, std::pair{6, 2}, std::pair{2, 9}}) {
      SCOPED_TRACE(std::string(codec) + " " + std::to_string(width) + "x" + std::to_string(height));
      const std::filesystem::path movie = folder / "odd.avi";
      const std::vector<RasterImage> frames = write_movie(movie, codec, width, height, 3, 30);
      const ProbedStream probed = probe(movie);
      EXPECT_EQ(probed.width, width);
      EXPECT_EQ(probed.height, height);
      EXPECT_EQ(probed.frames, 3);
      expect_decodes_to(movie, frames, 0, 0);
      std::filesystem::remove(movie);
    }
  }
}

TEST(MovieReadBack, H264TakesOddSizesToo) {
  if (!avifile::find_compressor_by_name("h264")) GTEST_SKIP() << "no H.264 encoder here";
  const std::filesystem::path movie = scratch_folder() / "odd-h264.avi";
  const std::vector<RasterImage> frames = write_movie(movie, "h264", 321, 241, 4, 30);
  const ProbedStream probed = probe(movie);
  EXPECT_EQ(probed.codec_name, "h264");
  EXPECT_EQ(probed.width, 321);
  EXPECT_EQ(probed.frames, 4);
  expect_decodes_to(movie, frames, 1.5, 30);
  std::filesystem::remove(movie);
}

}  // namespace
}  // namespace vastrel

namespace vastrel {
namespace {

using namespace test_support;

// A movie of busy frames (so that size follows quality) with the settings
// given, as the dialog would leave them.
std::uintmax_t movie_size(const std::filesystem::path& movie, const char* codec_name,
                          ws::CompressionDialogValues values, int frames) {
  ws::headless::reset();
  values.fourcc = avifile::find_compressor_by_name(codec_name)->fourcc;
  AviWriter writer;
  avifile::options_from_dialog_values(values, true, &writer.compress_options);
  writer.options_chosen = true;
  RasterImage frame(96, 64, 3);
  EXPECT_TRUE(writer.open(movie.c_str(), frame));
  std::uint32_t noise = 12345;
  for (int k = 0; k < frames; ++k) {
    for (std::int32_t i = 0; i < frame.length(); ++i) {
      noise = noise * 1103515245u + 12345u;
      frame.buffer()[i] = static_cast<std::uint8_t>((i % 288) / 2 + (noise >> 27));
    }
    EXPECT_TRUE(writer.write_frame(frame.buffer()));
  }
  writer.close();
  return std::filesystem::file_size(movie);
}

TEST(MovieReadBack, QualityKeyFramesAndDataRateReachTheEncoder) {
  const std::filesystem::path movie = scratch_folder() / "settings.avi";
  for (const char* codec : {"mjpeg", "mpeg4", "h264"}) {
    if (!avifile::find_compressor_by_name(codec)) continue;
    SCOPED_TRACE(codec);
    ws::CompressionDialogValues low, high;
    low.quality = 1000;
    high.quality = 10000;
    EXPECT_LT(movie_size(movie, codec, low, 4) * 2, movie_size(movie, codec, high, 4));
  }
  for (const char* codec : {"mpeg4", "h264"}) {
    if (!avifile::find_compressor_by_name(codec)) continue;
    SCOPED_TRACE(codec);
    ws::CompressionDialogValues slow, fast;
    slow.data_rate_chosen = fast.data_rate_chosen = true;
    slow.bytes_per_second = 20 * 1024;
    fast.bytes_per_second = 2000 * 1024;
    // The busy frames keep the slow one above its aim; still it is clearly
    // the smaller.
    EXPECT_LT(movie_size(movie, codec, slow, 30) * 3 / 2, movie_size(movie, codec, fast, 30));

    ws::CompressionDialogValues every_three;
    every_three.quality = 7500;
    every_three.key_frames_chosen = true;
    every_three.key_frame_every = 3;
    movie_size(movie, codec, every_three, 8);
    const std::string flags =
        run_command("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                    quoted(movie))
            .output;
    std::string keys;
    for (std::size_t line = 0; line < flags.size(); line = flags.find('\n', line) + 1) {
      keys += flags[line] == 'K' ? 'K' : '.';
      if (flags.find('\n', line) == std::string::npos) break;
    }
    // At least every third frame is a key frame (x264 adds more at the
    // busy frames' scene cuts); without the setting both encoders would wait
    // 12 or 250 frames.
    ASSERT_EQ(keys.size(), 8u);
    EXPECT_EQ(keys[0], 'K');
    EXPECT_EQ(keys[3], 'K');
    EXPECT_EQ(keys[6], 'K');
    if (std::string(codec) == "mpeg4") {
      EXPECT_EQ(keys, "K..K..K.");
    }
  }
  std::filesystem::remove(movie);
}

}  // namespace
}  // namespace vastrel
