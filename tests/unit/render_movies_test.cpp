// vastrel-render's containers, --animate and --supersample, run as a user
// runs them, the output compared with what the lens core computes.

#include <gtest/gtest.h>

#include <cstring>

#include "formats/picture_files.h"
#include "lens/animation_frames.h"
#include "lens/deflection.h"
#include "movie/movie_formats.h"

#include "test_commands.h"
#include "test_files.h"
#include "test_pictures.h"
#include "test_webp.h"

namespace vastrel {
namespace {

using namespace test_support;

// The path is fixed when the test is compiled, so the tests run that program and not one found
// through the search path.
const std::string kRenderer = VASTREL_RENDER_PROGRAM;

// Standard output and standard error together.
CommandResult render(const std::string& arguments) {
  // Single quotes keep a program path with spaces as one shell word. The arguments are pasted in
  // as they stand, so callers must pass file names through quoted() themselves.
  return run_command("'" + kRenderer + "' " + arguments + " 2>&1");
}

// The first frame of a movie, or a still picture, as top-down RGB.
std::string first_frame_rgb(const std::filesystem::path& file) {
  // Raw video has no header, so the result is exactly width × height × 3 bytes and two results can
  // be compared directly. If ffmpeg fails before it writes a frame, the string is empty, which is
  // why callers should check its size before comparing.
  return run_command("ffmpeg -v error -i " + quoted(file) +
                     " -frames:v 1 -f rawvideo -pix_fmt rgb24 -")
      .output;
}

class RenderMoviesTest : public ::testing::Test {
 protected:
  // Writes a patterned picture as the program's input, then reads it back into loaded_, so the
  // reference frames are computed from the pixels in the file. The assertions stop a test here if
  // either step fails.
  void SetUp() override {
    folder_ = scratch_folder() / "movies";
    std::filesystem::create_directories(folder_);
    source_ = folder_ / "source.bmp";
    RasterImage picture(80, 60, 3);
    // The values run from 0 to 250, so they fit a byte. As 7 and 251 share no factor, the pattern
    // repeats only after 251 bytes, while a row has 80 × 3 = 240. Neighbouring rows therefore
    // differ, and a flipped or shifted picture does not pass for the right one.
    for (std::int32_t i = 0; i < picture.length(); ++i) {
      picture.buffer()[i] = static_cast<std::uint8_t>((i * 7) % 251);
    }
    ASSERT_EQ(write_picture_file(picture, source_.c_str()), SaveOutcome::Written);
    ASSERT_EQ(read_picture_file(loaded_, source_.c_str(), 3), LoadOutcome::Loaded);
  }
  // The tests reuse names such as m.mkv and some require that no file was made, so nothing may be
  // left over from an earlier test.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The frames of the program's animation at these settings, computed by
  // the reference mapping, top-down BGR.
  std::string program_frames(const LensParameters& lens, std::int32_t fps) {
    const std::int32_t width = output_width_for(lens.output_height);
    // Three floats for each output pixel, starting at zero. The cast comes first so that the
    // multiplication is done in std::size_t.
    std::vector<float> accumulation(static_cast<std::size_t>(width) * lens.output_height * 3, 0.0f);
    RasterImage output(width, lens.output_height, 3);
    std::string frames;
    const auto start = [](std::int32_t, std::int32_t) {};
    const auto row = [](std::int32_t) {};
    // Frames are appended in the order they are finished, which gives one string laid out like a
    // decoder's raw output. The same output picture serves the whole run, so the pixels have to be
    // copied out here.
    const auto finish = [&](const RasterImage& frame) {
      frames += top_down(frame);
      return true;
    };
    run_animation_frames(loaded_, lens, fps, animation_frame_count(fps, lens.duration_seconds),
                         accumulation.data(), output, {start, row, finish});
    return frames;
  }

  std::filesystem::path folder_;
  std::filesystem::path source_;
  // The source as read back from disk, the input of the reference computations.
  RasterImage loaded_;
};

TEST_F(RenderMoviesTest, TheContainerFollowsTheExtensionAndLosslessOnesGiveTheProgramsFrames) {
  struct Case {
    const char* name;
    const char* probed;  // ffprobe's codec and size; empty: not ffprobe's to read
    // True where the decoded movie must equal the reference frames byte for byte. For the others
    // the codec, size and frame count are checked.
    bool exact;
  };
  // No case passes --codec, so the codec seen is the container's default. The capitals in m.MKV
  // check that the extension's case does not matter.
  const Case cases[] = {
      {"m.avi", "codec_name=rawvideo|width=80|height=60", true},
      {"m.MKV", "codec_name=ffv1|width=80|height=60", true},
      {"m.webp", "", true},
      {"m.mp4", "codec_name=h264|width=80|height=60", false},
      {"m.webm", "codec_name=vp9|width=80|height=60", false},
      {"m.gif", "codec_name=gif|width=80|height=60", false},
      {"m.mov", "codec_name=rawvideo|width=80|height=60", true},  // any other name: AVI
  };
  // These values must match the options on the command line below. Fields left alone here rely on
  // the defaults agreeing with the program's.
  LensParameters lens;
  lens.output_height = 60;
  lens.alpha = 0.3f;
  lens.duration_seconds = 0.4f;  // 15 × 0.4: six frames
  const std::string expected = program_frames(lens, 15);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path movie = folder_ / c.name;
    const CommandResult run = render("--animation --quiet --fps 15 --duration 0.4 --height 60 "
                                     "--alpha 0.3 " +
                                     quoted(source_) + " " + quoted(movie));
    ASSERT_EQ(run.status, 0) << run.output;
    if (*c.probed) {
      const std::string probed =
          run_command(
              "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
              "stream=codec_name,width,height,nb_read_frames:format=format_name -of compact=p=0 " +
              quoted(movie))
              .output;
      // ffprobe counts the frames by reading them, and prints the count right after the height, as
      // in "codec_name=ffv1|width=80|height=60|nb_read_frames=6". The container's format name is
      // there for the failure message.
      EXPECT_NE(probed.find(std::string(c.probed) + "|nb_read_frames=6"), std::string::npos)
          << probed;
    }
    if (c.exact) {
      const std::string decoded =
          std::string(c.name) == "m.webp" ? decode_webp(movie) : decode_bgr(movie);
      // Comparing inside EXPECT_TRUE keeps a failure from printing the raw frames, as EXPECT_EQ
      // would.
      EXPECT_TRUE(decoded == expected) << "not the program's frames";
    }
  }
}

// x264's frame threads change its stream: a lossy movie may take more of
// them, a lossless one (quality 100 in AVI) stays the file it was.
TEST_F(RenderMoviesTest, ALosslessH264MovieIsTheSameFileOnFourThreadsOrMore) {
  std::string files[2];
  const char* threads[] = {"4", "15"};
  for (int i = 0; i < 2; ++i) {
    // The thread count is part of the name, so the second run does not overwrite the first movie.
    const std::filesystem::path movie = folder_ / (std::string("lossless") + threads[i] + ".avi");
    const CommandResult run = render(
        std::string("--animation --quiet --codec h264 --quality 100 --duration 0.4 ") +
        "--height 240 --threads " + threads[i] + " " + quoted(source_) + " " + quoted(movie));
    ASSERT_EQ(run.status, 0) << run.output;
    const Bytes bytes = read_file(movie);
    files[i].assign(bytes.begin(), bytes.end());
  }
  // Two empty files would also be equal, so this has to hold for the next check to mean anything.
  EXPECT_FALSE(files[0].empty());
  EXPECT_TRUE(files[0] == files[1]) << "the lossless stream depends on the thread count";
}

TEST_F(RenderMoviesTest, ACodecThatDoesNotFitTheContainerIsWrongUsageNamingBoth) {
  struct Case {
    const char* codec;
    const char* movie;
  };
  // The codec names are ones the program knows, each paired with a container that does not take
  // it.
  const Case cases[] = {
      {"vp9", "m.avi"}, {"h264", "m.webm"}, {"ffv1", "m.mp4"},
      {"raw", "m.gif"}, {"gif", "m.mkv"},   {"mjpeg", "m.webp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + c.movie);
    const std::filesystem::path movie = folder_ / c.movie;
    const CommandResult run = render("--animation --codec " + std::string(c.codec) + " " +
                                     quoted(source_) + " " + quoted(movie));
    EXPECT_EQ(run.status, 2) << run.output;
    // The extension keeps its dot, so vp9 with m.avi must give "the codec 'vp9' does not fit
    // .avi".
    const std::string extension = movie.extension().string();
    EXPECT_NE(run.output.find("the codec '" + std::string(c.codec) + "' does not fit " + extension),
              std::string::npos)
        << run.output;
    // The refusal has to come before the output is opened, or an empty movie would be left behind.
    EXPECT_FALSE(std::filesystem::exists(movie));
  }
  // Listing the codecs needs neither a source nor a movie and counts as success.
  const CommandResult list = render("--codec list");
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.output.find("in .avi .mp4 .mkv"), std::string::npos) << list.output;  // h264
}

TEST_F(RenderMoviesTest, EveryLossyCodecMakesASmallerMovieAtALowerQuality) {
  struct Case {
    const char* extension;
    const char* codec;
  };
  const Case cases[] = {
      {".avi", "mjpeg"}, {".avi", "mpeg4"}, {".avi", "h264"},  {".mp4", "h264"},  {".mp4", "av1"},
      {".webm", "vp9"},  {".webm", "av1"},  {".mkv", "mjpeg"}, {".mkv", "mpeg4"}, {".mkv", "h264"},
      {".mkv", "vp9"},   {".mkv", "av1"},   {".webp", "webp"},
  };
  for (const Case& c : cases) {
    if (!find_movie_codec(c.codec)) continue;  // not on this machine
    SCOPED_TRACE(std::string(c.codec) + " in " + c.extension);
    // sizes[0] belongs to quality 5 and sizes[1] to quality 95.
    std::uintmax_t sizes[2] = {0, 0};
    const char* qualities[2] = {"5", "95"};
    for (int i = 0; i < 2; ++i) {
      // The name holds the quality and extension but not the codec, so mjpeg, mpeg4 and h264 all
      // write q5.avi in turn. The size must be read right after its own run.
      const std::filesystem::path movie = folder_ / (std::string("q") + qualities[i] + c.extension);
      // SVT-AV1 takes nothing below 64 pixels high.
      const CommandResult run =
          render("--animation --quiet --fps 15 --duration 0.4 --height 64 --alpha 0.3 --codec " +
                 std::string(c.codec) + " --quality " + qualities[i] + " " + quoted(source_) + " " +
                 quoted(movie));
      ASSERT_EQ(run.status, 0) << run.output;
      sizes[i] = std::filesystem::file_size(movie);
    }
    EXPECT_LT(sizes[0], sizes[1]);
  }
}

// --quiet: not a line on standard error from the program, nor from the
// encoders it loads (the source's reader has its say on standard output).
TEST_F(RenderMoviesTest, QuietMoviesPrintNothingOnStandardError) {
  for (const char* name : {"quiet.mp4", "quiet.webm", "quiet.mkv", "quiet.gif", "quiet.webp"}) {
    // The empty name leaves --codec out and so tests the container's default codec.
    for (const char* codec : {"", "av1"}) {
      const std::filesystem::path movie = folder_ / name;
      // The empty name is tested first, so it is never looked up as a codec. av1 is skipped where
      // this machine lacks it or the container does not take it.
      if (*codec && (!find_movie_codec(codec) ||
                     !container_takes(movie_container_for(movie.string()), codec))) {
        continue;
      }
      SCOPED_TRACE(std::string(name) + " " + codec);
      // This does not use render(), which would mix in standard output. The order of the
      // redirections matters: standard error first goes to the captured pipe, then standard output
      // is thrown away. The other way round, both would be lost and the test would pass whatever
      // was printed.
      const CommandResult run = run_command(
          "'" + kRenderer + "' --animation --quiet --fps 15 --duration 0.2 --height 64 " +
          (*codec ? std::string("--codec ") + codec + " " : "") + quoted(source_) + " " +
          quoted(movie) + " 2>&1 >/dev/null");
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.output, "");
    }
  }
}

TEST_F(RenderMoviesTest, AnimateStartsAtTheStillOfItsFirstValues) {
  const std::filesystem::path movie = folder_ / "pass.mkv";
  const std::filesystem::path still = folder_ / "first.png";
  // Both sampling settings are tried, since the movie and the still must agree with and without
  // supersampling.
  for (const char* samples : {"1", "2"}) {
    SCOPED_TRACE(std::string("supersample ") + samples);
    const std::string common =
        std::string(" --quiet --height 60 --magnification 1.2 --supersample ") + samples;
    // The two motions use the two spellings, "--animate X" and "--animate=X". The .mkv default is
    // lossless, as the first test shows, so its first frame can be compared exactly with a PNG.
    const CommandResult run = render("--animation --duration 0.2 --animate bh-x=-0.3:1.6 "
                                     "--animate=alpha=0.1:0.25 --ease smooth" +
                                     common + " " + quoted(source_) + " " + quoted(movie));
    ASSERT_EQ(run.status, 0) << run.output;
    // The still takes the FROM values, -0.3 and 0.1, and shares the other lens options through
    // common. Easing must therefore start exactly at FROM.
    ASSERT_EQ(render("--bh-x -0.3 --alpha 0.1" + common + " " + quoted(source_) + " " +
                     quoted(still))
                  .status,
              0);
    const std::string first = first_frame_rgb(movie);
    // Without this, two failed decodes would give two empty strings and count as equal.
    ASSERT_EQ(first.size(), 80u * 60 * 3);
    EXPECT_TRUE(first == first_frame_rgb(still)) << "the first frame is not the still";
    // The lens moves: the last frame is another picture.
    const std::string last = run_command("ffmpeg -v error -i " + quoted(movie) +
                                         " -vf 'select=eq(n\\,5)' -f rawvideo -pix_fmt rgb24 -")
                                 .output;
    // ffmpeg's n counts from 0, so 5 picks the sixth frame, the last one when 0.2 seconds run at
    // 30 frames a second. A shorter movie would give no bytes and fail here, rather than pass as a
    // different picture below.
    EXPECT_EQ(last.size(), first.size());
    EXPECT_FALSE(last == first);
  }
}

TEST_F(RenderMoviesTest, SupersampleOneIsTheStillAndTwoIsTheLensCoresMean) {
  const std::filesystem::path plain = folder_ / "plain.png";
  const std::filesystem::path one = folder_ / "one.png";
  const std::filesystem::path two = folder_ / "two.png";
  const std::string lens = " --quiet --height 60 --alpha 0.3 ";
  ASSERT_EQ(render(lens + quoted(source_) + " " + quoted(plain)).status, 0);
  ASSERT_EQ(render("--supersample 1" + lens + quoted(source_) + " " + quoted(one)).status, 0);
  ASSERT_EQ(render("--supersample=2" + lens + quoted(source_) + " " + quoted(two)).status, 0);
  RasterImage plain_picture, one_picture, two_picture;
  ASSERT_EQ(read_picture_file(plain_picture, plain.c_str(), 3), LoadOutcome::Loaded);
  ASSERT_EQ(read_picture_file(one_picture, one.c_str(), 3), LoadOutcome::Loaded);
  ASSERT_EQ(read_picture_file(two_picture, two.c_str(), 3), LoadOutcome::Loaded);
  // One length serves all the comparisons, as the pictures share one size: 80 × 60 × 3 = 14,400.
  // It is also the number of floats needed, one for each colour value.
  const std::size_t bytes = static_cast<std::size_t>(plain_picture.length());
  EXPECT_EQ(std::memcmp(plain_picture.buffer(), one_picture.buffer(), bytes), 0);

  std::vector<float> accumulation(bytes, 0.0f);
  RasterImage expected(80, 60, 3);
  // The 0.3 is the --alpha given above. The other lens values are not on the command line, so they
  // must equal the program's defaults or the comparison below fails.
  deflect_frame_supersampled(loaded_, accumulation.data(), 80, 60,
                             FrameLens{0.3f, 1.0f, 0.66f, 0.5f}, 2, [](std::int32_t) {});
  pack_frame(accumulation.data(), expected, false);
  EXPECT_EQ(std::memcmp(two_picture.buffer(), expected.buffer(), bytes), 0);
  // Guards against an option that is accepted but has no effect.
  EXPECT_NE(std::memcmp(two_picture.buffer(), plain_picture.buffer(), bytes), 0);
}

TEST_F(RenderMoviesTest, RefusesMotionAndSamplingItCannotHonour) {
  // These follow the arguments in every case, so the runs lack nothing but a valid option.
  const std::string files = " " + quoted(source_) + " " + quoted(folder_ / "m.mkv");
  struct Case {
    const char* arguments;
    const char* error;  // the line before the usage text
  };
  // The messages repeat the offending text. Where bh-y is given twice, the second one is named.
  // The supersample cases lie just outside the range at both ends, plus a fraction.
  const Case cases[] = {
      {"--animation --animate bh-x", "--animate bh-x: needs NAME=FROM:TO, e.g. bh-x=-0.3:1.6"},
      {"--animation --animate bh-x=0.1",
       "--animate bh-x=0.1: needs NAME=FROM:TO, e.g. bh-x=-0.3:1.6"},
      {"--animation --animate size=1:2",
       "--animate size=1:2: NAME is alpha, magnification, bh-x, bh-y or distance"},
      {"--animation --animate alpha=a:2", "--animate alpha=a:2: FROM and TO need finite numbers"},
      {"--animation --animate alpha=0:inf",
       "--animate alpha=0:inf: FROM and TO need finite numbers"},
      {"--animation --animate magnification=0:2",
       "--animate magnification=0:2: a magnification must be above 0"},
      {"--animation --animate bh-y=0:1 --animate bh-y=1:0",
       "--animate bh-y=1:0: bh-y moves already"},
      {"--animation --ease smooth", "--ease shapes the motion of --animate, and none is given"},
      {"--animation --ease fast --animate alpha=0:1", "--ease is even or smooth, not 'fast'"},
      {"--animate alpha=0:1", "--animate is a movie option; it needs --animation"},
      {"--supersample 0", "--supersample needs a whole number from 1 to 8, not '0'"},
      {"--supersample 9", "--supersample needs a whole number from 1 to 8, not '9'"},
      {"--animation --supersample 1.5",
       "--supersample needs a whole number from 1 to 8, not '1.5'"},
  };
  // The usage text is taken from the program itself, so rewording the help does not break the
  // cases below.
  const std::string usage = render("--help").output;
  // rfind from position 0 tests whether the text starts with "usage: ". An empty or failed help
  // output stops the test here.
  ASSERT_EQ(usage.rfind("usage: ", 0), 0u) << usage;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CommandResult run = render(std::string(c.arguments) + files);
    EXPECT_EQ(run.status, 2) << run.output;
    // The whole output is compared, so an extra warning or a second error line also fails.
    EXPECT_EQ(run.output, "vastrel-render: " + std::string(c.error) + "\n" + usage);
    // The cases share one movie name, so a file made by one of them would make the later ones fail
    // here too.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "m.mkv"));
  }
}

}  // namespace
}  // namespace vastrel
