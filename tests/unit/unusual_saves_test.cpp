// Saves and movies that are interrupted by a signal, that go through links or
// into folders that take no new file, and movies that could not be played:
// the user's old file stays as it was and nothing is left beside it.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

#include "base/atomic_file.h"
#include "base/interruption.h"
#include "formats/picture_files.h"
#include "lens/animation_frames.h"
#include "lens/deflection.h"
#include "movie/avi_writer.h"
#include "movie/avifile.h"
#include "movie/movie_file.h"
#include "movie/movie_writer.h"
#include "test_commands.h"
#include "test_faults.h"
#include "test_pictures.h"
#include "window/headless/headless_window_system.h"

extern char** environ;

namespace vastrel {
namespace {

namespace fs = std::filesystem;
namespace headless = ws::headless;
using test_support::names_in_folder;
using test_support::read_whole_file;
using test_support::write_whole_file;

constexpr char kOldContent[] = "the file that was here before";

// How a child process ended: by a signal (its number), or by exit.
struct Ending {
  int signal = 0;
  int status = -1;
};

Ending wait_for(pid_t child) {
  int raw = 0;
  if (waitpid(child, &raw, 0) != child) return {};
  if (WIFSIGNALED(raw)) return {WTERMSIG(raw), -1};
  return {0, WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
}

// vastrel-render started with `arguments`, its output thrown away.
pid_t start_renderer(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {VASTREL_RENDER_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// The largest file in `folder` (the movie under way) reaches `bytes`, within
// a few seconds.
bool wait_for_bytes_in(const fs::path& folder, std::uintmax_t bytes) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      if (entry.is_regular_file(ignored) && entry.file_size(ignored) >= bytes) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class UnusualSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    ASSERT_TRUE(scratch_.ok());
    source_ = scratch_ / "source.bmp";
    RasterImage picture(80, 60, 3);
    for (std::int32_t i = 0; i < picture.length(); ++i) {
      picture.buffer()[i] = static_cast<std::uint8_t>((i * 7) % 251);
    }
    ASSERT_EQ(write_picture_file(picture, source_.c_str()), SaveOutcome::Written);
    folder_ = scratch_ / "out";
    fs::create_directory(folder_);
  }
  void TearDown() override { headless::reset(); }

  // A long movie (300 frames of 640 x 480, full frames in AVI), interrupted
  // by `signal` once `bytes` are on disk (a few full frames).
  Ending interrupted_movie(const fs::path& movie, int signal, std::uintmax_t bytes = 4 * 921600) {
    const pid_t child =
        start_renderer({"--animation", "--quiet", "--duration", "10", source_, movie.string()});
    if (child < 0) return {};
    const bool started = wait_for_bytes_in(folder_, bytes);
    kill(child, signal);
    const Ending ending = wait_for(child);
    EXPECT_TRUE(started);
    return ending;
  }

  test_support::ScratchFolder scratch_;
  std::string source_;
  fs::path folder_;
};

// A still being saved over an old file when a signal comes: the temporary
// file goes, the old file stays, and the signal ends the process as usual.
TEST_F(UnusualSaves, ASignalDuringASaveRemovesTheTemporaryFile) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const fs::path target = folder_ / "still.png";
    write_whole_file(target, kOldContent);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      install_interruption_handlers();
      AtomicFile file;
      if (!file.open(target.c_str())) std::_Exit(3);
      std::fputs("half a picture", file.stream());
      std::fflush(file.stream());
      std::raise(signal);
      std::_Exit(4);  // not reached: the signal ends the process
    }
    const Ending ending = wait_for(child);
    EXPECT_EQ(ending.signal, signal);
    EXPECT_EQ(read_whole_file(target), kOldContent);
    EXPECT_EQ(names_in_folder(folder_), (std::set<std::string>{"still.png"}));
  }
}

// A new movie's file exists before its first bytes (the codec dialog comes
// in between): a signal then takes it away instead of leaving it empty. Once
// bytes are in it, it stays, as an interrupted new movie does.
TEST_F(UnusualSaves, ASignalBeforeANewMoviesFirstBytesTakesTheEmptyFileAway) {
  for (const bool with_bytes : {false, true}) {
    SCOPED_TRACE(with_bytes ? "with bytes" : "empty");
    const fs::path movie = folder_ / "new.avi";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      install_interruption_handlers();
      MovieFile file;
      if (!file.open(movie.c_str())) std::_Exit(3);
      if (with_bytes) {
        avio_write(file.io(), reinterpret_cast<const unsigned char*>("RIFF"), 4);
        avio_flush(file.io());
      }
      std::raise(SIGTERM);
      std::_Exit(4);  // not reached: the signal ends the process
    }
    const Ending ending = wait_for(child);
    EXPECT_EQ(ending.signal, SIGTERM);
    if (with_bytes) {
      EXPECT_EQ(read_whole_file(movie), "RIFF");
      fs::remove(movie);
    } else {
      EXPECT_FALSE(fs::exists(movie));
    }
    EXPECT_TRUE(names_in_folder(folder_).empty());
  }
}

// A signal held off while frames are made must not be lost when the frame
// loop has already passed its last check: during the last frame the loop
// ends as interrupted, and once the deferral ends a signal still pending
// ends the program. Each case runs in a child, which reports the loop's end
// in its exit status before the deferral ends.
TEST_F(UnusualSaves, ASignalDuringTheLastFrameIsNotLost) {
  enum class Where { StartOfFrame, Row, FinishedFrame };
  for (const Where where : {Where::StartOfFrame, Where::Row, Where::FinishedFrame}) {
    SCOPED_TRACE(static_cast<int>(where));
    for (const bool deferral_ends : {false, true}) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        install_interruption_handlers();
        RasterImage source(40, 30, 3);
        LensParameters lens;
        lens.output_height = 30;
        lens.duration_seconds = 0.1f;  // three frames at 30 a second
        const std::int32_t frames_per_second = 30;
        const std::int32_t width = output_width_for(lens.output_height);
        std::vector<float> accumulation(static_cast<std::size_t>(width) * 30 * 3, 0.0f);
        RasterImage output(width, 30, 3);
        std::int32_t frame = 0;
        const auto signal_in_last = [&](Where here) {
          if (here == where && frame == 3 && !interruption_requested()) std::raise(SIGTERM);
        };
        const auto start = [&](std::int32_t n, std::int32_t) {
          frame = n;
          signal_in_last(Where::StartOfFrame);
        };
        const auto row = [&](std::int32_t) { signal_in_last(Where::Row); };
        const auto finish = [&](const RasterImage&) {
          signal_in_last(Where::FinishedFrame);
          return true;
        };
        {
          DeferredInterruption defer;
          const AnimationEnd end =
              run_animation_frames(source, lens, frames_per_second, 3, accumulation.data(), output,
                                   {start, row, finish});
          if (!deferral_ends) std::_Exit(end == AnimationEnd::Interrupted ? 10 : 11);
        }
        std::_Exit(12);  // not reached: the pending signal ends the program
      }
      const Ending ending = wait_for(child);
      if (deferral_ends) {
        EXPECT_EQ(ending.signal, SIGTERM);
      } else {
        EXPECT_EQ(ending.status, 10) << "11: the loop ended as complete";
      }
    }
  }
}

// A signal while a movie is closed (its encoder drained, its end written):
// a movie that would replace a file gives it up and the old file stays,
// without a notice of a failed write; a new one is kept, whole. The program
// then ends by the signal. Each child exits with 5 if a notice was shown.
TEST_F(UnusualSaves, ASignalWhileAMovieIsClosedKeepsTheFileItWouldReplace) {
  MovieSettings settings;
  settings.container = &movie_container_for("movie.mkv");
  settings.codec = find_movie_codec(settings.container->default_codec);
  settings.frames_per_second = 15;
  ASSERT_NE(settings.codec, nullptr);
  const RasterImage frame(32, 24, 3);
  const auto through_movie_writer = [&](const fs::path& movie) {
    MovieWriter writer;
    if (!writer.open(movie.c_str(), settings, 32, 24) || !writer.write_frame(frame.buffer())) {
      std::_Exit(3);
    }
    std::raise(SIGTERM);  // held off: the frame loop is over, the movie is closed next
    writer.close();
  };
  const auto through_avi_writer = [&](const fs::path& movie) {
    AviWriter writer;
    writer.options_chosen = true;  // full frames
    if (!writer.open(movie.c_str(), frame) || !writer.write_frame(frame.buffer())) std::_Exit(3);
    std::raise(SIGTERM);
    writer.close();
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
  };
  for (const Case& c :
       {Case{"movie.mkv", through_movie_writer}, Case{"movie.avi", through_avi_writer}}) {
    for (const bool replaces : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (replaces ? ", replacing a file" : ", new"));
      const fs::path movie = folder_ / c.name;
      if (replaces) write_whole_file(movie, kOldContent);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        install_interruption_handlers();
        {
          DeferredInterruption defer;
          c.write(movie);
          if (!headless::message_boxes().empty()) std::_Exit(5);
        }
        std::_Exit(4);  // not reached: the deferral's end acts on the signal
      }
      const Ending ending = wait_for(child);
      EXPECT_EQ(ending.signal, SIGTERM) << "exit status " << ending.status;
      if (replaces) {
        EXPECT_EQ(read_whole_file(movie), kOldContent);
      } else {
        EXPECT_EQ(test_support::probe(movie).frames, 1);
      }
      EXPECT_EQ(names_in_folder(folder_), (std::set<std::string>{c.name}));
      fs::remove(movie);
    }
  }
}

TEST_F(UnusualSaves, AnInterruptedMovieKeepsTheFileItWouldReplace) {
  const fs::path movie = folder_ / "old.avi";
  write_whole_file(movie, kOldContent);
  const Ending ending = interrupted_movie(movie, SIGTERM);
  EXPECT_EQ(ending.signal, SIGTERM);
  EXPECT_EQ(read_whole_file(movie), kOldContent);
  EXPECT_EQ(names_in_folder(folder_), (std::set<std::string>{"old.avi"}));
}

// A new movie cut off by a signal is finished with the frames it has: its
// header counts them, so players see the right length.
TEST_F(UnusualSaves, AnInterruptedNewMovieIsFinishedWithItsFrames) {
  const fs::path movie = folder_ / "new.avi";
  const Ending ending = interrupted_movie(movie, SIGINT);
  EXPECT_EQ(ending.signal, SIGINT);
  const int decoded = test_support::probe(movie).frames;
  EXPECT_GE(decoded, 4);
  EXPECT_LT(decoded, 300);
  const std::string counted =
      test_support::run_command(
          "ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 " +
          test_support::quoted(movie))
          .output;
  EXPECT_EQ(std::stoi(counted), decoded);
  EXPECT_EQ(names_in_folder(folder_), (std::set<std::string>{"new.avi"}));
}

// A signal the moment a new movie's file appears, before its first frame:
// the program still ends by the signal, and neither an empty file nor a
// broken one stays behind (the encoder is opened after the file is made,
// which takes a moment).
TEST_F(UnusualSaves, ASignalAsANewMovieIsMadeLeavesNoEmptyFile) {
  for (const char* name : {"first.avi", "second.mkv"}) {
    SCOPED_TRACE(name);
    const fs::path movie = folder_ / name;
    const pid_t child = start_renderer({"--animation", "--quiet", "--codec", "mjpeg", "--height",
                                        "1920", source_, movie.string()});
    ASSERT_GE(child, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(movie) && std::chrono::steady_clock::now() < give_up) {
    }
    kill(child, SIGTERM);
    const Ending ending = wait_for(child);
    EXPECT_EQ(ending.signal, SIGTERM);
    if (fs::exists(movie)) {
      // A movie that is there is whole: ffprobe reads it without a word.
      EXPECT_GT(fs::file_size(movie), 0u);
      EXPECT_EQ(test_support::run_command("ffprobe -v error " + test_support::quoted(movie) +
                                          " 2>&1")
                    .output,
                "");
      fs::remove(movie);
    }
    EXPECT_TRUE(names_in_folder(folder_).empty());
  }
}

// The other containers end as AVI does: a new movie is finished with its
// frames, a replacement is given up and the old file stays.
TEST_F(UnusualSaves, AnInterruptedMatroskaMovieEndsAsAnAviDoes) {
  const fs::path fresh = folder_ / "new.mkv";
  Ending ending = interrupted_movie(fresh, SIGINT, 200000);
  EXPECT_EQ(ending.signal, SIGINT);
  const int decoded = test_support::probe(fresh).frames;
  EXPECT_GE(decoded, 1);
  EXPECT_LT(decoded, 300);
  fs::remove(fresh);

  const fs::path old = folder_ / "old.mkv";
  write_whole_file(old, kOldContent);
  ending = interrupted_movie(old, SIGTERM, 200000);
  EXPECT_EQ(ending.signal, SIGTERM);
  EXPECT_EQ(read_whole_file(old), kOldContent);
  EXPECT_EQ(names_in_folder(folder_), (std::set<std::string>{"old.mkv"}));
}

// A dangling link names the file to create: stills and movies both create
// it through the link, and the link stays.
TEST_F(UnusualSaves, StillsAndMoviesCreateTheFileBehindADanglingLink) {
  fs::create_directory(folder_ / "real");
  const RasterImage frame = test_support::pattern_frame(64, 48, 0);
  struct Case {
    const char* link;
    const char* target;
    bool movie;
  };
  for (const Case& c :
       {Case{"still.png", "real/still.png", false}, Case{"movie.avi", "real/movie.avi", true}}) {
    SCOPED_TRACE(c.link);
    fs::create_symlink(c.target, folder_ / c.link);
    const std::string link = (folder_ / c.link).string();
    if (c.movie) {
      AviWriter writer;
      writer.options_chosen = true;  // full frames, no dialog
      ASSERT_TRUE(writer.open(link.c_str(), frame));
      ASSERT_TRUE(writer.write_frame(frame.buffer()));
      ASSERT_TRUE(writer.close());
      EXPECT_EQ(test_support::probe(folder_ / c.target).frames, 1);
    } else {
      ASSERT_EQ(write_picture_file(frame, link.c_str()), SaveOutcome::Written);
      RasterImage read;
      EXPECT_EQ(read_picture_file(read, (folder_ / c.target).c_str(), 3), LoadOutcome::Loaded);
      EXPECT_EQ(read.width(), 64);
    }
    EXPECT_TRUE(fs::is_symlink(folder_ / c.link));
  }
  EXPECT_EQ(names_in_folder(folder_ / "real"), (std::set<std::string>{"still.png", "movie.avi"}));
}

// A folder that takes no new file but holds a file we may write: the still
// is written in place.
TEST_F(UnusualSaves, AWritableFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
  const fs::path locked = folder_ / "locked";
  fs::create_directory(locked);
  const fs::path target = locked / "still.bmp";
  write_whole_file(target, kOldContent);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  test_support::ObeyFilePermissions obey;
  if (!obey.holds()) {
    fs::permissions(locked, fs::perms::owner_all);
    GTEST_SKIP() << "file permissions cannot be made to hold here";
  }
  const RasterImage picture = test_support::pattern_frame(8, 6, 0);
  const SaveOutcome outcome = write_picture_file(picture, target.c_str());
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(outcome, SaveOutcome::Written);
  RasterImage read;
  EXPECT_EQ(read_picture_file(read, target.c_str(), 3), LoadOutcome::Loaded);
  EXPECT_EQ(read.width(), 8);
  EXPECT_EQ(names_in_folder(locked), (std::set<std::string>{"still.bmp"}));
}

// A replaced file keeps its permissions but not its set-user-id and
// set-group-id bits: the new file is ours, and another's program must not
// become one that runs as us (editors drop them too).
TEST_F(UnusualSaves, AReplacedFileKeepsItsModeWithoutSetIdBits) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  for (const Case& c : {Case{0640, 0640}, Case{06755, 0755}, Case{04711, 0711}}) {
    SCOPED_TRACE(std::to_string(c.before));
    const fs::path target = folder_ / "still.bmp";
    write_whole_file(target, kOldContent);
    ASSERT_EQ(chmod(target.c_str(), c.before), 0);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // Outside its group a user cannot set the set-group-id bit; the rest holds.
    ASSERT_EQ(info.st_mode & 05777, c.before & 05777);
    ASSERT_EQ(write_picture_file(test_support::pattern_frame(8, 6, 0), target.c_str()),
              SaveOutcome::Written);
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.after);
  }
}

// A codec that refuses the frame size: no file is left where there was
// none, and an old file keeps its content.
TEST_F(UnusualSaves, AMovieThatNeverStartsLeavesNoFile) {
  if (!avifile::find_compressor_by_name("cinepak")) GTEST_SKIP() << "no Cinepak encoder here";
  const RasterImage frame(321, 241, 3);  // Cinepak wants multiples of 4
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an old file" : "a new file");
    const fs::path movie = folder_ / "refused.avi";
    if (existing) write_whole_file(movie, kOldContent);
    AviWriter writer;
    writer.options_chosen = true;
    writer.compress_options.fccType = avifile::streamtypeVIDEO;
    writer.compress_options.fccHandler = avifile::make_fourcc('c', 'v', 'i', 'd');
    EXPECT_FALSE(writer.open(movie.c_str(), frame));
    if (existing) {
      EXPECT_EQ(read_whole_file(movie), kOldContent);
      EXPECT_EQ(names_in_folder(folder_), (std::set<std::string>{"refused.avi"}));
    } else {
      EXPECT_TRUE(names_in_folder(folder_).empty());
    }
  }
}

// Sizes whose movie players would not read are refused before anything is
// made, with the largest height that works.
TEST_F(UnusualSaves, AMovieTooLargeForPlayersIsRefusedBeforeTheFirstFrame) {
  EXPECT_TRUE(avifile::frame_size_readable(2560, 1920));
  EXPECT_FALSE(avifile::frame_size_readable(18933, 14200));
  const fs::path movie = folder_ / "huge.avi";
  const pid_t child = start_renderer(
      {"--animation", "--quiet", "--codec", "raw", "--height", "14200", source_, movie.string()});
  ASSERT_GE(child, 0);
  const Ending ending = wait_for(child);
  EXPECT_EQ(ending.status, 1);
  EXPECT_FALSE(fs::exists(movie));
}

}  // namespace
}  // namespace vastrel
