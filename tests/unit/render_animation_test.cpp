// vastrel-render --animation, run as a user runs it.

#include <fstream>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/version.h>
}

#include "formats/picture_files.h"
#include "movie/avifile.h"
#include "movie/movie_formats.h"

#include "test_commands.h"
#include "test_files.h"

namespace vastrel {
namespace {

using namespace test_support;

// Runs the renderer program through bash with movie options and judges it from outside: by exit
// status, by printed text and by decoding the files it leaves. The fixture gives each test a small
// source picture in a scratch folder; render() builds the command, and probe() or ffmpeg reads
// movies back. Write failures are real ones, brought about by a shell file-size limit, a full
// device or an absent folder. In the cases here, status 1 goes with a run that failed or was
// refused because of its files, and status 2 with options that were refused.
const std::string kRenderer = VASTREL_RENDER_PROGRAM;

// Standard output and standard error together; the prefix goes before the
// command in bash.
CommandResult render(const std::string& arguments, const std::string& shell_prefix = "") {
  // The redirection stands after the renderer's own arguments, so it joins that program's two
  // streams whatever the prefix does. The path is in single quotes, which are still in force when
  // the inner bash reads the line.
  const std::string command = shell_prefix + "'" + kRenderer + "' " + arguments + " 2>&1";
  // The whole command sits inside double quotes, so a double quote, dollar sign or backtick in the
  // arguments or the prefix would be taken by the outer shell before bash saw it. The prefixes
  // below use single quotes for that reason.
  return run_command("bash -c \"" + command + "\"");
}

// The folder is built and removed around each test, so a check that no movie exists cannot be
// misled by one an earlier test left.
class RenderAnimationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = scratch_folder() / "cli";
    std::filesystem::create_directories(folder_);
    source_ = folder_ / "source.bmp";
    RasterImage picture(80, 60, 3);
    for (std::int32_t i = 0; i < picture.length(); ++i) {
      // Values run from 0 to 250 and wrap: byte 35 is 245, byte 36 is 252 % 251 = 1. A row is 240
      // bytes and 240 * 7 % 251 = 174, so each row starts at a different value from the one above,
      // and a shifted or flipped picture would not compare equal.
      picture.buffer()[i] = static_cast<std::uint8_t>((i * 7) % 251);
    }
    // A fatal failure here makes GoogleTest skip the test body but still run TearDown.
    ASSERT_EQ(write_picture_file(picture, source_.c_str()), SaveOutcome::Written);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
  std::filesystem::path source_;
};

TEST_F(RenderAnimationTest, WritesAMovieWhoseLastFrameIsTheStill) {
  // Both codecs are lossless, which the byte-for-byte comparison at the end depends on; a lossy
  // one would fail it with a correct last frame. The second pass writes over the first pass's
  // movie and still.
  for (const char* codec : {"raw", "ffv1"}) {
    SCOPED_TRACE(codec);
    const std::filesystem::path movie = folder_ / "movie.avi";
    const std::filesystem::path still = folder_ / "still.bmp";
    // 15 × 0.4 is a little above 6: six frames, the last at alpha.
    const CommandResult run =
        render("--animation --quiet --fps 15 --duration 0.4 --height 60 --alpha 0.3 "
               "--codec " +
               std::string(codec) + " " + quoted(source_) + " " + quoted(movie));
    ASSERT_EQ(run.status, 0) << run.output;
    const ProbedStream probed = probe(movie);
    EXPECT_EQ(probed.frames, 6);
    EXPECT_EQ(probed.frame_rate, "15/1");
    EXPECT_EQ(probed.width, 80);
    EXPECT_EQ(probed.height, 60);
    EXPECT_EQ(probed.codec_name, std::string(codec) == "raw" ? "rawvideo" : "ffv1");

    ASSERT_EQ(
        render("--quiet --height 60 --alpha 0.3 " + quoted(source_) + " " + quoted(still)).status,
        0);
    // Frames count from 0, so n = 5 picks the sixth and last. The backslash that reaches ffmpeg
    // keeps the comma inside eq() from being read as a separator between filters.
    const std::string last = run_command("ffmpeg -v error -i " + quoted(movie) +
                                         " -vf 'select=eq(n\\,5)' -f rawvideo -pix_fmt rgb24 -")
                                 .output;
    const std::string expected =
        run_command("ffmpeg -v error -i " + quoted(still) + " -f rawvideo -pix_fmt rgb24 -").output;
    // 14400 bytes is one whole frame. Without this check, two ffmpeg runs that both failed would
    // give equal empty outputs and the comparison would pass.
    ASSERT_EQ(expected.size(), 80u * 60 * 3);
    EXPECT_TRUE(last == expected) << "the last frame is not the still at alpha";
  }
}

TEST_F(RenderAnimationTest, ListsTheCodecsOfThisMachine) {
  const CommandResult run = render("--codec list");
  EXPECT_EQ(run.status, 0);
  // Searching backwards from position 0 can match only at the start, so this asks that the list
  // begin with raw.
  EXPECT_EQ(run.output.rfind("raw ", 0), 0u) << run.output;
  EXPECT_NE(run.output.find("Full Frames (Uncompressed)"), std::string::npos);
}

TEST_F(RenderAnimationTest, AFailingMovieGivesTheWritersMessageAndStatusOne) {
  struct Case {
    const char* what;
    std::string output;
    std::string prefix;
    const char* message;
    const char* reason;  // the system's, in the writer's message and in the line
    int frames_left;     // -1: no movie to look at
  };
  // 100 KB hold the header and six frames of 80 × 60 (14400 bytes each).
  const Case cases[] = {
      {"a folder that is not there", (folder_ / "none" / "m.avi").string(), "",
       "保存するファイルが開けませんでしたわ", "No such file or directory", -1},
      {"a device that is always full", "/dev/full", "", "ストリームの書き込みに失敗しましたわ",
       "No space left on device", -1},
      {"a file size limit", (folder_ / "limited.avi").string(), "trap '' XFSZ; ulimit -f 100; ",
       "ストリームの書き込みに失敗しましたわ", "File too large", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No rate or codec is given, so the defaults apply: 30 frames a second and raw. Three seconds
    // make 90 frames, far more than the limited file can take.
    const CommandResult run =
        render("--animation --quiet --height 60 --duration 3 " + quoted(source_) + " " +
                   quoted(std::filesystem::path(c.output)),
               c.prefix);
    EXPECT_EQ(run.status, 1);
    // The reason is looked for twice because it is printed in two places: in brackets on the line
    // under the writer's message, and after a colon in the program's own line.
    EXPECT_NE(run.output.find(c.message + std::string("\n(") + c.reason + ")"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(std::string(": ") + c.reason), std::string::npos) << run.output;
    if (c.frames_left >= 0) {
      EXPECT_NE(run.output.find("holds the " + std::to_string(c.frames_left) + " before it"),
                std::string::npos)
          << run.output;
      // The count in the message is checked against the file itself, so a right sentence over a
      // wrong movie still fails.
      EXPECT_EQ(probe(c.output).frames, c.frames_left);
    }
  }
}

// H.264 holds frames back; when the file fails, the line counts the frames
// that reached it, not those handed to the encoder.
TEST_F(RenderAnimationTest, AFailedMovieCountsTheFramesInItsFile) {
  if (!avifile::find_compressor_by_name("h264")) GTEST_SKIP() << "no H.264 encoder here";
  const std::filesystem::path movie = folder_ / "held.avi";
  // Ignoring XFSZ is inherited by the renderer, so passing the limit makes its write fail with an
  // error instead of killing it. Bash counts the limit in units of 1024 bytes: 24 is 24576 bytes.
  const CommandResult run = render("--animation --quiet --height 120 --codec h264 " +
                                       quoted(source_) + " " + quoted(movie),
                                   "trap '' XFSZ; ulimit -f 24; ");
  EXPECT_EQ(run.status, 1);
  const std::size_t at = run.output.find(" holds ");
  ASSERT_NE(at, std::string::npos) << run.output;
  // The searched text is 7 characters long, so the number starts at + 7; stoi stops at the first
  // character that is not a digit.
  const int counted = std::stoi(run.output.substr(at + 7));
  EXPECT_NE(run.output.find("whole frames"), std::string::npos) << run.output;
  // The decoder may also make something of the frame cut off at the limit.
  const int decoded = probe(movie).frames;
  EXPECT_GE(decoded, counted);
  EXPECT_LE(decoded, counted + 1);
  EXPECT_GT(counted, 0);
}

// Cut off by a file-size limit: a new movie that plays cut short keeps and
// counts its whole frames; an MP4 (its index comes at the end) and a WebP
// (all of it comes at the end) are removed, saying why.
TEST_F(RenderAnimationTest, AFailedMovieOfEachContainerSaysWhatItLeft) {
  struct Case {
    const char* name;
    const char* codec;
    bool kept;
  };
  const Case cases[] = {
      {"held.mkv", "mjpeg", true}, {"held.webm", "vp9", true},   {"held.gif", "gif", true},
      {"held.mp4", "h264", false}, {"held.webp", "webp", false},
  };
  for (const Case& c : cases) {
    // Only this container is passed over when its codec is absent; the others are still tried.
    if (!find_movie_codec(c.codec)) continue;  // not on this machine
    SCOPED_TRACE(c.name);
    const std::filesystem::path movie = folder_ / c.name;
    const CommandResult run =
        render("--animation --quiet --height 120 --codec " + std::string(c.codec) + " " +
                   quoted(source_) + " " + quoted(movie),
               "trap '' XFSZ; ulimit -f 48; ");
    EXPECT_EQ(run.status, 1);
    if (!c.kept) {
      // substr(1) drops the dot that extension() includes, since the expected sentence has its
      // own: held.mp4 gives "a .mp4 movie".
      EXPECT_NE(run.output.find(movie.string() + " was removed: a ." +
                                movie.extension().string().substr(1) +
                                " movie cut short plays nowhere"),
                std::string::npos)
          << run.output;
      EXPECT_FALSE(std::filesystem::exists(movie));
      continue;
    }
    const std::size_t at = run.output.find(" holds ");
    ASSERT_NE(at, std::string::npos) << run.output;
    const int counted = std::stoi(run.output.substr(at + 7));
    EXPECT_NE(run.output.find(" whole frames"), std::string::npos) << run.output;
    EXPECT_GT(counted, 0);
    const int decoded = probe(movie).frames;
    EXPECT_GE(decoded, counted);
    EXPECT_LE(decoded, counted + 1);
  }
}

TEST_F(RenderAnimationTest, NeverWritesTheMovieOverItsSource) {
  // Taken before the run, so that a source cut to nothing or replaced by a movie shows as a
  // changed size.
  const auto size = std::filesystem::file_size(source_);
  const CommandResult run = render("--animation " + quoted(source_) + " " + quoted(source_));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("is the source picture"), std::string::npos) << run.output;
  EXPECT_EQ(std::filesystem::file_size(source_), size);
}

TEST_F(RenderAnimationTest, RefusesMovieOptionsItCannotHonour) {
  const std::string files = " " + quoted(source_) + " " + quoted(folder_ / "m.avi");
  struct Case {
    const char* arguments;
    const char* error;  // the line before the usage text
  };
  // Each row has one thing wrong. Where a codec lacks a setting, the value is within that option's
  // range (50, 100, 10), so the refusal can only be about the codec. With no codec named,
  // --quality is judged against raw. A duration of 0.01 at the default rate is 30 * 0.01 = 0.3 of
  // a frame, hence none.
  const Case cases[] = {
      {"--animation --fps 20", "--fps is 15 or 30, not '20'"},
      {"--animation --duration 0", "--duration needs seconds above 0 and at most 3600, not '0'"},
      {"--animation --duration 3601",
       "--duration needs seconds above 0 and at most 3600, not '3601'"},
      {"--animation --duration 0.01", "--duration gives no frame at 30 frames a second"},
      {"--animation --codec nonsense",
       "no codec 'nonsense' here; --codec list shows those offered"},
      {"--animation --quality 50", "--quality: the codec 'raw' has no quality setting"},
      {"--animation --codec ffv1 --data-rate 100",
       "--data-rate: the codec 'ffv1' has no data rate setting"},
      {"--animation --codec raw --key-frame-every 10",
       "--key-frame-every: the codec 'raw' has no key frames to set"},
      {"--animation --quality 101 --codec mjpeg",
       "--quality needs a whole number from 0 to 100, not '101'"},
      {"--animation --codec mjpeg --key-frame-every 0",
       "--key-frame-every needs a whole number from 1 to 100000, not '0'"},
      {"--animation --codec mjpeg --data-rate 0",
       "--data-rate needs KB/sec from 1 to 1000000, not '0'"},
      {"--fps 15", "--fps is a movie option; it needs --animation"},
  };
  const std::string usage = render("--help").output;
  // The help text is part of every expected output below, so it must be known to be real usage
  // text before the loop relies on it.
  ASSERT_EQ(usage.rfind("usage: ", 0), 0u) << usage;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CommandResult run = render(std::string(c.arguments) + files);
    EXPECT_EQ(run.status, 2) << run.output;
    // The whole output is compared, so an extra warning or a second error line fails the case too.
    EXPECT_EQ(run.output, "vastrel-render: " + std::string(c.error) + "\n" + usage);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "m.avi"));
  }
}

// With FFmpeg's libraries not loadable (here: files of those names that are
// not libraries, found first), a codec FFmpeg provides is refused for that
// reason, not as a name this program does not know.
TEST_F(RenderAnimationTest, SaysWhenFFmpegCannotBeLoaded) {
  const std::filesystem::path junk = folder_ / "junk_libraries";
  std::filesystem::create_directories(junk);
  // The major versions come from the headers this test is built with, since the loader looks a
  // library up by its versioned file name. A junk file under another number would be passed by and
  // the real library found.
  for (const std::string& name : {"libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
                                  "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)}) {
    std::ofstream(junk / name) << "not a library";
  }
  const std::string files = " " + quoted(source_) + " " + quoted(folder_ / "m.avi");
  // There is no semicolon after the assignment, so bash puts the variable in the environment of
  // the renderer alone.
  const CommandResult run =
      render("--animation --codec mjpeg" + files, "LD_LIBRARY_PATH=" + quoted(junk) + " ");
  EXPECT_EQ(run.status, 2) << run.output;
  // Only the start is compared, because what follows the colon is the reason for the failed load,
  // whose wording is not fixed here. Getting this message at all shows that the program starts
  // without these libraries and loads them later.
  EXPECT_EQ(run.output.rfind("vastrel-render: no codec 'mjpeg' here; FFmpeg's libraries cannot "
                             "be loaded: ",
                             0),
            0u)
      << run.output;
  EXPECT_FALSE(std::filesystem::exists(folder_ / "m.avi"));
}

}  // namespace
}  // namespace vastrel
