// MovieWriter's containers, read back by ffprobe and ffmpeg, and animated
// WebP by libwebp's own decoder (FFmpeg 5.1 reads no animated WebP).

#include "movie/movie_writer.h"

#include <cstring>

#include "movie/ffmpeg_library.h"
#include "movie/gif_palette.h"

#include "test_commands.h"
#include "test_faults.h"
#include "test_files.h"
#include "test_pictures.h"
#include "test_webp.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vastrel {
namespace {

using namespace test_support;

// One line of ffprobe's answer for the first video stream and the format.
std::string probe_entries(const std::filesystem::path& movie, const std::string& entries) {
  // The compact format puts the entries on one line as key=value fields joined by "|", without the
  // section's name. The fields come in ffprobe's own order, so a test may look for several
  // neighbours as one piece of text. Counting frames decodes the stream, which is what fills
  // nb_read_frames.
  return run_command("ffprobe -v error -count_frames -select_streams v:0 -show_entries " + entries +
                     " -of compact=p=0:nk=0 " + quoted(movie))
      .output;
}

// A null codec takes the container's default name. The codec found may itself be null when this
// machine has no such encoder, so callers look at settings.codec before they open a writer or read
// its name.
MovieSettings settings_for(const std::string& extension, const char* codec, int rate = 15) {
  MovieSettings settings;
  settings.container = &movie_container_for("movie" + extension);
  settings.codec = find_movie_codec(codec ? codec : settings.container->default_codec);
  settings.frames_per_second = rate;
  return settings;
}

// Writes pattern frames of width × height and returns them.
std::vector<RasterImage> write_movie(const std::filesystem::path& movie,
                                     const MovieSettings& settings, int width, int height,
                                     int frames) {
  // The order of calls a writer needs: open, then the analysis pass if it asks for one, then the
  // frames, then close. The checks are EXPECT and not ASSERT because ASSERT cannot be used in a
  // function that returns a value.
  MovieWriter writer;
  EXPECT_TRUE(writer.open(movie.c_str(), settings, width, height)) << writer.error();
  std::vector<RasterImage> written;
  for (int k = 0; k < frames; ++k) written.push_back(pattern_frame(width, height, k));
  // A writer that needs analysis sees the whole movie twice. The frames are therefore made
  // beforehand and kept, and both passes read the same buffers in the same order; end_analysis has
  // to come between the passes.
  if (writer.needs_analysis()) {
    for (const RasterImage& frame : written) EXPECT_TRUE(writer.analyse_frame(frame.buffer()));
    EXPECT_TRUE(writer.end_analysis()) << writer.error();
  }
  for (const RasterImage& frame : written) {
    EXPECT_TRUE(writer.write_frame(frame.buffer())) << writer.error();
  }
  EXPECT_EQ(writer.frames_written(), frames);
  EXPECT_TRUE(writer.close()) << writer.error();
  return written;
}

// The writer takes the bottom row first while ffmpeg gives the top row first, so the frames are
// turned over here. They are joined without gaps, as raw video output is, and can be compared with
// a decoded movie byte for byte.
std::string all_top_down(const std::vector<RasterImage>& frames) {
  std::string bytes;
  for (const RasterImage& frame : frames) bytes += top_down(frame);
  return bytes;
}

TEST(MovieWriter, EachContainerHoldsItsCodecSizeRateAndFrames) {
  struct Case {
    const char* extension;
    const char* codec;  // null: the container's default
    const char* format;
    const char* probed_codec;
    const char* pixel_format;
    bool exact;  // decodes to the frames written
  };
  const Case cases[] = {
      {".mp4", nullptr, "mov,mp4,m4a,3gp,3g2,mj2", "h264", "yuv420p", false},
      {".mp4", "av1", "mov,mp4,m4a,3gp,3g2,mj2", "av1", "yuv420p", false},
      {".webm", nullptr, "matroska,webm", "vp9", "yuv420p", false},
      {".mkv", nullptr, "matroska,webm", "ffv1", "bgr0", true},
      {".mkv", "raw", "matroska,webm", "rawvideo", "bgr24", true},
      {".mkv", "h264", "matroska,webm", "h264", "yuv420p", false},
      {".gif", nullptr, "gif", "gif", "bgra", false},
  };
  const std::filesystem::path folder = scratch_folder();
  for (const Case& c : cases) {
    const MovieSettings settings = settings_for(c.extension, c.codec);
    if (!settings.codec) continue;  // not on this machine
    SCOPED_TRACE(std::string(c.extension) + " " + settings.codec->name);
    // Cases with the same extension share one file: the av1 movie replaces the h264 one in
    // each.mp4. Everything read back must therefore be read before the next round writes.
    const std::filesystem::path movie = folder / (std::string("each") + c.extension);
    // SVT-AV1 takes nothing below 64 pixels high.
    const std::vector<RasterImage> frames = write_movie(movie, settings, 96, 72, 7);
    // The frame count is added to this text at the check, so one search covers codec, size, pixel
    // format and the seven frames together.
    const std::string expected_stream = std::string("codec_name=") + c.probed_codec +
                                        "|width=96|height=72|pix_fmt=" + c.pixel_format;
    const std::string probed =
        probe_entries(movie, "stream=codec_name,width,height,pix_fmt,nb_read_frames");
    EXPECT_NE(probed.find(expected_stream + "|nb_read_frames=7"), std::string::npos) << probed;
    EXPECT_NE(
        probe_entries(movie, "format=format_name").find(std::string("format_name=") + c.format),
        std::string::npos);
    // GIF counts time in hundredths of a second: 15 frames a second are
    // delays of 7 and 6, on average 6.67.
    const std::string duration = probe_entries(movie, "format=duration");
    // The text after "=" is the number. Without a "=", npos + 1 wraps to 0, the whole text is
    // parsed, and text that is no number gives 0, which fails the check below.
    const double seconds = std::atof(duration.substr(duration.find('=') + 1).c_str());
    // Seven frames at 15 a second last 0.4667 seconds. GIF can state 0.46 or 0.47, at most 0.0067
    // away, so the margin of about one hundredth lets rounding pass but not a lost frame, which
    // would take off 0.067.
    EXPECT_NEAR(seconds, 7.0 / 15.0, 0.011) << duration;
    // GIF has no field for a frame rate, just delays in hundredths, so 15/1 cannot be expected
    // back from it.
    if (std::string(c.extension) != ".gif") {
      EXPECT_NE(probe_entries(movie, "stream=r_frame_rate").find("r_frame_rate=15/1"),
                std::string::npos);
    }
    const std::string decoded = decode_bgr(movie);
    const std::string expected = all_top_down(frames);
    // The loop below indexes both strings with one counter, so unequal sizes must end the test
    // here. Seven frames of 96 x 72 with 3 bytes a pixel are 145152 bytes.
    ASSERT_EQ(decoded.size(), expected.size());
    if (c.exact) {
      // Compared with == inside EXPECT_TRUE so that a failure prints this short message and not
      // two strings of 145152 bytes.
      EXPECT_TRUE(decoded == expected) << "not the frames written";
    } else {
      // Upside down, or with red and blue swapped, is far beyond this.
      double total = 0;
      for (std::size_t i = 0; i < decoded.size(); ++i) {
        // The casts come first because char may be signed: 250 would read as -6 and seem far from
        // 5. After them the subtraction is done in int and may go below zero, hence the abs.
        total += std::abs(static_cast<std::uint8_t>(decoded[i]) -
                          static_cast<std::uint8_t>(expected[i]));
      }
      // The limit is a mean over the colour samples of the whole movie, so a lossy codec may miss
      // by more at sharp edges as long as the rest stays close.
      EXPECT_LT(total / decoded.size(), 6.0);
    }
  }
}

TEST(MovieWriter, Mp4HasItsIndexBeforeTheMediaAndHighProfile) {
  const MovieSettings settings = settings_for(".mp4", nullptr, 30);
  if (!settings.codec) GTEST_SKIP() << "no H.264 encoder here";
  const std::filesystem::path movie = scratch_folder() / "fast.mp4";
  write_movie(movie, settings, 64, 48, 5);
  // The top-level boxes in file order.
  const std::string file = read_whole_file(movie);
  std::vector<std::string> boxes;
  // Walks from box to box: 4 bytes of size, 4 of type, then the content, with the size counting
  // the header too. The condition keeps the 8 header bytes inside the file.
  for (std::size_t at = 0; at + 8 <= file.size();) {
    // Reads relative to the current box. The value is widened to 64 bits so that the shifts below
    // cannot overflow, not even for the eight bytes of a long size.
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint64_t>(static_cast<std::uint8_t>(file[at + i]));
    };
    // The size is stored high byte first: 00 00 00 20 gives 32, and the next box begins 32 bytes
    // further on.
    std::uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // A size of 1 says that the real size stands in the 8 bytes after the type, which is how a box
    // over 4 GiB is written.
    if (size == 1 && at + 16 <= file.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | byte(i);
    }
    boxes.push_back(file.substr(at + 4, 4));
    // Size 0 means that the box reaches to the end of the file. Adding it would leave the position
    // where it is and the loop would not end, so the walk stops after the box's type has been
    // noted.
    if (size < 8) break;
    at += size;
  }
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  // Both iterators point into the same vector, so the comparison is one of file order. With moov
  // first, a player can begin before it has received the whole media data.
  EXPECT_LT(moov, mdat);
  EXPECT_NE(probe_entries(movie, "stream=profile").find("profile=High"), std::string::npos);
}

TEST(MovieWriter, GifLoopsForEver) {
  const std::filesystem::path movie = scratch_folder() / "loop.gif";
  write_movie(movie, settings_for(".gif", nullptr), 40, 30, 4);
  // The NETSCAPE2.0 application block: sub-block 1, loop count 0 (for ever).
  const std::string file = read_whole_file(movie);
  const std::size_t block = file.find("NETSCAPE2.0");
  ASSERT_NE(block, std::string::npos);
  // The identifier is 11 characters long, so the sub-block begins right after it: its length 3,
  // the id 1 and two bytes of loop count. The expected string is built with its length because the
  // zero bytes would otherwise end it after two characters.
  EXPECT_EQ(file.substr(block + 11, 4), std::string("\x03\x01\x00\x00", 4));
}

// Each frame's delay as the file states it: GIF's graphic control
// extensions (hundredths), WebP's frame chunks (milliseconds).
std::vector<int> frame_delays(const std::filesystem::path& movie) {
  const std::string file = read_whole_file(movie);
  // Takes a position in the file, and returns int so that the bytes can be shifted and joined into
  // one number.
  const auto byte = [&](std::size_t i) {
    return static_cast<int>(static_cast<std::uint8_t>(file[i]));
  };
  std::vector<int> delays;
  if (movie.extension() == ".gif") {
    // After the three bytes searched for comes one byte of flags, then the delay with its low byte
    // first: 07 00 is 7 hundredths. The condition on the size keeps both delay bytes inside the
    // file.
    for (std::size_t at = file.find("\x21\xF9\x04");
         at != std::string::npos && at + 6 < file.size(); at = file.find("\x21\xF9\x04", at + 1)) {
      delays.push_back(byte(at + 4) | byte(at + 5) << 8);
    }
    return delays;
  }
  // The first chunk follows the 12 bytes of "RIFF", the file size and "WEBP".
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::size_t size =
        byte(at + 4) | byte(at + 5) << 8 | byte(at + 6) << 16 | byte(at + 7) << 24;
    // The chunk's content starts 8 bytes after its name. The frame's x, y, width and height take 3
    // bytes each, so the delay is at 8 + 12 = 20, and 15 content bytes are needed to read it to
    // its end.
    if (file.compare(at, 4, "ANMF") == 0 && at + 8 + 15 <= file.size()) {
      delays.push_back(byte(at + 20) | byte(at + 21) << 8 | byte(at + 22) << 16);
    }
    // Chunks are padded to an even length and the stated size leaves the padding out: a content of
    // 7 bytes moves on by 8 + 7 + 1 = 16. Without the last term the walk would lose its place
    // after the first odd chunk.
    at += 8 + size + (size & 1);
  }
  return delays;
}

TEST(MovieWriter, GifAndWebPDelaysAddUpToTheMoviesLength) {
  struct Case {
    const char* extension;
    int rate;
    int frames;
    int total;  // the movie's length in the file's units
  };
  // The totals are the rounded length of the whole movie, not a sum of rounded delays. Seven GIF
  // frames at 30 a second last 23.3 hundredths, so 23; a delay of 3.33 rounded to 3 for each frame
  // would give 21. Fifteen frames at 15 last 100, where delays of 7 would give 105.
  const Case cases[] = {
      {".gif", 15, 15, 100},   {".gif", 30, 7, 23},   {".gif", 15, 1, 7},
      {".webp", 15, 15, 1000}, {".webp", 30, 7, 233}, {".webp", 15, 1, 67},
  };
  for (const Case& c : cases) {
    const MovieSettings settings = settings_for(c.extension, nullptr, c.rate);
    if (!settings.codec) continue;  // not on this machine
    SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.frames) + " at " +
                 std::to_string(c.rate));
    const std::filesystem::path movie = scratch_folder() / (std::string("timed") + c.extension);
    write_movie(movie, settings, 32, 24, c.frames);
    const std::vector<int> delays = frame_delays(movie);
    EXPECT_EQ(static_cast<int>(delays.size()), c.frames);
    int total = 0;
    for (int delay : delays) {
      // A total can be right even if one frame has no time and its neighbour has twice as much, so
      // the delays are checked one by one too.
      EXPECT_GT(delay, 0);
      total += delay;
    }
    EXPECT_EQ(total, c.total);
    if (std::string(c.extension) == ".webp") {
      // Starts at -1 so that a count that was not filled in cannot pass for 0, which means looping
      // for ever.
      int loop_count = -1;
      EXPECT_FALSE(decode_webp(movie, &loop_count).empty());
      EXPECT_EQ(loop_count, 0);
      // This matters for the movie of one frame, which could also be stored as a still picture
      // without this chunk.
      EXPECT_NE(read_whole_file(movie).find("ANIM"), std::string::npos) << "not an animation";
    }
  }
}

// The first pass keeps the colours' counts, not the frames: a long GIF's
// memory stays flat.
TEST(GifPalette, CountingAFrameKeepsNoReferenceToIt) {
  ASSERT_TRUE(load_ffmpeg());
  GifPalette palette;
  ASSERT_TRUE(palette.start(32, 24, {1, 15}));
  AVFrame* picture = av_frame_alloc();
  picture->format = AV_PIX_FMT_BGRA;
  picture->width = 32;
  picture->height = 24;
  // Format, width and height must be set before this call, since FFmpeg works out the size of the
  // buffer from them.
  ASSERT_GE(av_frame_get_buffer(picture, 0), 0);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    // If the palette had kept a reference, this call would move the picture to a fresh buffer and
    // hide it. That is why the count is read straight after add, in the same round.
    ASSERT_GE(av_frame_make_writable(picture), 0);
    // A row can be longer than its 32 x 4 = 128 bytes of pixels, so the fill goes by linesize. The
    // value changes from 0 to 160 in steps of 40, which gives the palette a new colour to count in
    // each round.
    std::memset(picture->data[0], 40 * k, static_cast<std::size_t>(picture->linesize[0]) * 24);
    picture->pts = k;
    ASSERT_TRUE(palette.add(picture));
    // The one reference left is the picture's own.
    EXPECT_EQ(av_buffer_get_ref_count(picture->buf[0]), 1);
  }
  EXPECT_TRUE(palette.make_palette());
  av_frame_free(&picture);
}

TEST(MovieWriter, LosslessWebPGivesBackEveryFrameAndLoopsForEver) {
  const MovieSettings settings = settings_for(".webp", nullptr);
  if (!settings.codec) GTEST_SKIP() << "no WebP encoder here";
  const std::filesystem::path movie = scratch_folder() / "exact.webp";
  // One size is even and one odd both ways, since a picture without chroma subsampling needs no
  // padding to even sizes and must come back at exactly the size given.
  for (const auto& [width, height] : {std::pair{64, 48}, std::pair{47, 33}}) {
    const std::vector<RasterImage> frames = write_movie(movie, settings, width, height, 6);
    int loop_count = -1, count = 0;
    const std::string decoded = decode_webp(movie, &loop_count, &count);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(loop_count, 0);
    EXPECT_TRUE(decoded == all_top_down(frames)) << width << "x" << height;
  }
  // With a quality it is lossy, and smaller.
  const std::uintmax_t lossless = std::filesystem::file_size(movie);
  // The file now holds the last round's movie, 47 x 33 with six frames. The lossy one below has
  // the same size and frames, so the two file sizes differ through the coding alone. The first
  // size had to be taken before the file is replaced.
  MovieSettings lossy = settings;
  lossy.quality = 5000;
  // Set together with the number: the settings used above leave this flag as it was, and their
  // movies come out lossless.
  lossy.quality_given = true;
  write_movie(movie, lossy, 47, 33, 6);
  EXPECT_LT(std::filesystem::file_size(movie), lossless);
  EXPECT_NE(run_command("webpmux -info " + quoted(movie)).output.find("lossy"), std::string::npos);
}

TEST(MovieWriter, Ffv1GivesBackFramesTooSmallForItsSlices) {
  const MovieSettings settings = settings_for(".mkv", nullptr);
  if (!settings.codec) GTEST_SKIP() << "no FFV1 encoder here";
  const std::filesystem::path movie = scratch_folder() / "small.mkv";
  // Each size has too few rows or columns to be divided much. Three decoded frames are 81, 108 and
  // 36 bytes, so a lost row or pixel changes the length as well as the content.
  for (const auto& [width, height] : {std::pair{9, 1}, std::pair{6, 2}, std::pair{1, 4}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::vector<RasterImage> frames = write_movie(movie, settings, width, height, 3);
    EXPECT_TRUE(decode_bgr(movie) == all_top_down(frames)) << "not the frames written";
  }
}

TEST(MovieWriter, H264TakesEveryQualityInMp4AndMatroska) {
  const std::filesystem::path folder = scratch_folder();
  for (const char* extension : {".mp4", ".mkv"}) {
    for (const std::uint32_t quality : {0u, 9900u, 10000u}) {
      // Made anew in each round, so no quality carries over from the round before.
      MovieSettings settings = settings_for(extension, "h264");
      if (!settings.codec) GTEST_SKIP() << "no H.264 encoder here";
      settings.quality = quality;
      SCOPED_TRACE(std::string(extension) + " quality " + std::to_string(quality));
      const std::filesystem::path movie = folder / (std::string("q") + extension);
      write_movie(movie, settings, 64, 48, 2);
      EXPECT_NE(probe_entries(movie, "stream=profile").find("profile=High"), std::string::npos);
    }
  }
}

TEST(MovieWriter, Av1BelowItsSmallestSizeIsRefusedWithTheReasonAndNoFile) {
  const std::filesystem::path folder = scratch_folder();
  for (const char* extension : {".mp4", ".webm", ".mkv"}) {
    const MovieSettings settings = settings_for(extension, "av1");
    if (!settings.codec) GTEST_SKIP() << "no AV1 encoder here";
    SCOPED_TRACE(extension);
    const std::filesystem::path movie = folder / (std::string("small-av1") + extension);
    MovieWriter writer;
    // The size is made even before it is checked: 81 x 61 becomes 82 x 62. The width would do, but
    // 62 is below 64, and the message names the padded size.
    EXPECT_FALSE(writer.open(movie.c_str(), settings, 81, 61));
    EXPECT_EQ(writer.error(),
              "the encoder libsvtav1 takes no picture smaller than 64 x 64 pixels, and this movie "
              "is 82 x 62");
    EXPECT_FALSE(std::filesystem::exists(movie));
  }
}

TEST(MovieWriter, OddSizesArePaddedWithTheLastColumnAndRowForH264) {
  for (const char* extension : {".mp4", ".mkv"}) {
    SCOPED_TRACE(extension);
    const MovieSettings settings = settings_for(extension, "h264");
    if (!settings.codec) GTEST_SKIP() << "no H.264 encoder here";
    const std::filesystem::path movie = scratch_folder() / (std::string("odd") + extension);
    // A frame whose right column is red and whose bottom row (the first in
    // memory) is green, the rest grey: the extra column must come out red
    // and the extra row green, not black.
    const int width = 81, height = 61;
    RasterImage frame(width, height, 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = frame.buffer() + frame.index_of(x, y, 0);
        const bool right = x == width - 1, bottom = y == 0;
        // The corner pixel lies in both the column and the row and counts as bottom. At x = 80, y
        // = 0 the three lines give 0, 220, 0, which is green; at x = 80, y = 5 they give 0, 0,
        // 220, which is red.
        p[0] = right || bottom ? 0 : 128;                  // blue
        p[1] = bottom ? 220 : right ? 0 : 128;             // green
        p[2] = right && !bottom ? 220 : bottom ? 0 : 128;  // red
      }
    }
    MovieWriter writer;
    ASSERT_TRUE(writer.open(movie.c_str(), settings, width, height)) << writer.error();
    EXPECT_EQ(writer.movie_width(), 82);
    EXPECT_EQ(writer.movie_height(), 62);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(writer.write_frame(frame.buffer()));
    ASSERT_TRUE(writer.close()) << writer.error();
    const std::string decoded = run_command("ffmpeg -v error -i " + quoted(movie) +
                                            " -frames:v 1 -f rawvideo -pix_fmt bgr24 -")
                                    .output;
    // 82 x 62 pixels of 3 bytes are 15252 bytes. The lambda below reads at computed positions
    // without a check, so a shorter answer must end the test here.
    ASSERT_EQ(decoded.size(), 82u * 62 * 3);
    // Rows are counted from the top, as decoded. Pixel (30, 61) starts at byte (61 x 82 + 30) x 3
    // = 15096, and its three values are blue, green and red in that order.
    const auto pixel = [&](int x, int row_from_top) {
      const std::size_t at = (static_cast<std::size_t>(row_from_top) * 82 + x) * 3;
      return std::array<int, 3>{static_cast<std::uint8_t>(decoded[at]),
                                static_cast<std::uint8_t>(decoded[at + 1]),
                                static_cast<std::uint8_t>(decoded[at + 2])};
    };
    // Counted from 0, column 81 is the added one and column 80 the frame's own last. Row 20 is far
    // from the green bottom row. The limits are wide because lossy coding does not return 220 and
    // 0 exactly, and in 4:2:0 two neighbouring columns share their colour samples.
    const std::array<int, 3> extra_column = pixel(81, 20);
    EXPECT_GT(extra_column[2], 150) << "red";
    EXPECT_LT(extra_column[1], 70);
    // Row 61 is the added one, and column 30 keeps clear of the red edge.
    const std::array<int, 3> extra_row = pixel(30, 61);
    EXPECT_GT(extra_row[1], 150) << "green";
    EXPECT_LT(extra_row[2], 70);
    EXPECT_NE(probe_entries(movie, "stream=pix_fmt").find("pix_fmt=yuv420p"), std::string::npos);
  }
}

// Out of memory (here, of address space) the encoder says so, and how much
// it asked for, and no file is made.
TEST(MovieWriter, AnEncoderShortOfMemorySaysSoAndHowMuch) {
#ifdef VASTREL_TEST_ASAN
  GTEST_SKIP() << "the allocation cap under AddressSanitizer ends the process instead";
#endif
  const MovieSettings settings = settings_for(".mkv", "mjpeg");
  if (!settings.codec) GTEST_SKIP() << "no MJPEG encoder here";
  const std::filesystem::path movie = scratch_folder() / "short.mkv";
  // Loaded ahead of the capped call, so that loading the libraries does not have to fit into the 8
  // MiB.
  ASSERT_TRUE(load_ffmpeg());
  // A 4000 x 3000 picture is 17 MiB in 4:2:0; 8 MiB holds not one.
  const int status = run_with_allocation_cap(8 << 20, [&] {
    MovieWriter writer;
    // The outcome comes back as a number: 1 if the movie opened after all, 2 if the message begins
    // otherwise, 3 if it lacks the amount and the size, 0 if all is as expected. The message is
    // printed because the number alone would not show it.
    if (writer.open(movie.c_str(), settings, 4000, 3000)) return 1;
    std::fprintf(stderr, "%s\n", writer.error().c_str());
    if (writer.error().rfind("memory ran out: ", 0) != 0) return 2;
    return writer.error().find(" MiB for a 4000 x 3000 movie") == std::string::npos ? 3 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(std::filesystem::exists(movie));
}

TEST(MovieWriter, AnExistingFileIsReplacedOnlyByACompleteMovie) {
  const std::filesystem::path folder = scratch_folder();
  const std::filesystem::path movie = folder / "kept.mkv";
  {
    // The inner scope closes the stream, so the old content is on disk before a writer opens the
    // same path.
    std::ofstream old(movie, std::ios::binary);
    old << "the user's old movie";
  }
  const MovieSettings settings = settings_for(".mkv", nullptr);
  RasterImage frame = pattern_frame(32, 24, 0);
  {
    // Left without close, as a failed render leaves it.
    MovieWriter writer;
    ASSERT_TRUE(writer.open(movie.c_str(), settings, 32, 24)) << writer.error();
    ASSERT_TRUE(writer.write_frame(frame.buffer()));
  }
  // A frame had been accepted by then, so this shows that an unfinished movie is not written into
  // the file itself.
  EXPECT_EQ(read_whole_file(movie), "the user's old movie");
  // Looks through the whole scratch folder, since the temporary file's full name is not known
  // here, just how it begins.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".vastrel-", 0), std::string::npos)
        << "a temporary file was left: " << entry.path();
  }
  // The other half of the rule: a movie that is closed does take the old file's place.
  write_movie(movie, settings, 32, 24, 2);
  EXPECT_NE(probe_entries(movie, "stream=nb_read_frames").find("nb_read_frames=2"),
            std::string::npos);
}

TEST(MovieWriter, RefusesWhatItCannotWriteWithAMessageAndNoFile) {
  const std::filesystem::path folder = scratch_folder();
  // One writer goes through all the refusals, so a failed open must leave it fit for another open.
  MovieWriter writer;
  // The folder "none" does not exist, and that is what must fail. The settings are Matroska's in
  // spite of the .mp4 name, so the test does not depend on an H.264 encoder.
  EXPECT_FALSE(
      writer.open((folder / "none" / "m.mp4").c_str(), settings_for(".mkv", nullptr), 32, 24));
  EXPECT_NE(writer.error().find("cannot write"), std::string::npos) << writer.error();
  // Cinepak takes only sizes in whole blocks of four: refused before any
  // file is made.
  if (find_movie_codec("cinepak")) {
    const std::filesystem::path movie = folder / "cinepak.mkv";
    EXPECT_FALSE(writer.open(movie.c_str(), settings_for(".mkv", "cinepak"), 33, 25));
    EXPECT_NE(writer.error().find("refused"), std::string::npos) << writer.error();
    EXPECT_FALSE(std::filesystem::exists(movie));
  }
  // No open has succeeded, so there is no movie to take the frame, and the call must answer false.
  EXPECT_FALSE(writer.write_frame(pattern_frame(32, 24, 0).buffer()));
}

}  // namespace
}  // namespace vastrel
