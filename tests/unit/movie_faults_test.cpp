// A full disk while a movie is written: the writer says so, reports no
// success, and a movie that was there before keeps its content.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/program_state.h"
#include "movie/avi_writer.h"
#include "window/headless/headless_window_system.h"

#include "test_commands.h"
#include "test_faults.h"
#include "test_pictures.h"

namespace vastrel {
namespace {

namespace headless = ws::headless;
using test_support::read_whole_file;
using test_support::write_whole_file;

constexpr char kOldMovie[] = "the movie that was here before";
// The writer's message with the system's reason after it.
constexpr char kWriteFailed[] = "ストリームの書き込みに失敗しましたわ\n(No space left on device)";

// Full frames, 57600 bytes each at 160 x 120.
struct MovieOnDisk {
  MovieOnDisk(const test_support::SmallTmpfs& disk, int width, int height)
      : path((disk / "movie.avi").string()), frame(test_support::pattern_frame(width, height, 0)) {
    writer.options_chosen = true;  // full frames, no dialog
    writer.frames_per_second = 15;
  }
  std::string path;
  AviWriter writer;
  RasterImage frame;
};

class MovieFaults : public ::testing::Test {
 protected:
  void SetUp() override { headless::reset(); }
  void TearDown() override { headless::reset(); }
};

// The disk fills up between two frames.
TEST_F(MovieFaults, FullDiskDuringTheFramesKeepsTheOldMovie) {
  test_support::SmallTmpfs disk(2 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "needs a small tmpfs: " << disk.why_not();
  MovieOnDisk movie(disk, 160, 120);
  write_whole_file(movie.path, kOldMovie);
  ASSERT_TRUE(movie.writer.open(movie.path.c_str(), movie.frame));
  ASSERT_TRUE(movie.writer.write_frame(movie.frame.buffer()));
  ASSERT_TRUE(movie.writer.write_frame(movie.frame.buffer()));
  disk.fill();
  bool wrote = true;
  for (int k = 0; k < 4 && wrote; ++k) wrote = movie.writer.write_frame(movie.frame.buffer());
  EXPECT_FALSE(wrote);
  movie.writer.close();
  ASSERT_EQ(headless::message_boxes().size(), 1u);
  EXPECT_EQ(headless::message_boxes()[0].text, kWriteFailed);
  EXPECT_EQ(read_whole_file(movie.path), kOldMovie);
  EXPECT_EQ(test_support::names_in_folder(disk / ""),
            (std::set<std::string>{"movie.avi", "filler"}));
}

// A new movie cut off by the full disk keeps the frames that reached it, its
// headers count them (players show its length from there), and the message
// says how many there are.
TEST_F(MovieFaults, ANewMovieCutOffByAFullDiskCountsItsFramesInItsHeaders) {
  test_support::SmallTmpfs disk(2 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "needs a small tmpfs: " << disk.why_not();
  MovieOnDisk movie(disk, 160, 120);
  ASSERT_TRUE(movie.writer.open(movie.path.c_str(), movie.frame));
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(movie.writer.write_frame(movie.frame.buffer()));
  disk.fill();
  bool wrote = true;
  for (int k = 0; k < 4 && wrote; ++k) wrote = movie.writer.write_frame(movie.frame.buffer());
  EXPECT_FALSE(wrote);
  movie.writer.close();
  EXPECT_EQ(movie.writer.frames_in_file(), 3);
  ASSERT_EQ(headless::message_boxes().size(), 1u);
  EXPECT_EQ(headless::message_boxes()[0].text,
            std::string(kWriteFailed) + "\nファイルには 3 フレームが入っていますわ");
  const std::string headers =
      test_support::run_command("ffprobe -v error -select_streams v:0 -show_entries "
                                "stream=nb_frames,duration -of compact=p=0 " +
                                test_support::quoted(movie.path))
          .output;
  EXPECT_NE(headers.find("duration=0.200000|nb_frames=3"), std::string::npos) << headers;
  EXPECT_EQ(test_support::probe(movie.path).frames, 3);
}

// The disk fills up before the first frame: nothing of a movie was
// written, and no file is left.
TEST_F(MovieFaults, ANewMovieThatGotNoFrameLeavesNoFile) {
  test_support::SmallTmpfs disk(2 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "needs a small tmpfs: " << disk.why_not();
  MovieOnDisk movie(disk, 160, 120);
  ASSERT_TRUE(movie.writer.open(movie.path.c_str(), movie.frame));
  disk.fill();
  EXPECT_FALSE(movie.writer.write_frame(movie.frame.buffer()));
  movie.writer.close();
  EXPECT_EQ(movie.writer.frames_in_file(), 0);
  ASSERT_EQ(headless::message_boxes().size(), 1u);
  EXPECT_EQ(headless::message_boxes()[0].text, kWriteFailed);
  EXPECT_EQ(test_support::names_in_folder(disk / ""), std::set<std::string>{"filler"});
}

// Every frame fits, but the index that finishes the movie does not: closing
// says so, and the old movie stays. 300 frames need an index of 4800 bytes,
// more than the free end of the file's last page can take.
TEST_F(MovieFaults, FullDiskWhileFinishingKeepsTheOldMovie) {
  test_support::SmallTmpfs disk(2 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "needs a small tmpfs: " << disk.why_not();
  MovieOnDisk movie(disk, 16, 12);
  write_whole_file(movie.path, kOldMovie);
  ASSERT_TRUE(movie.writer.open(movie.path.c_str(), movie.frame));
  for (int k = 0; k < 300; ++k) ASSERT_TRUE(movie.writer.write_frame(movie.frame.buffer()));
  disk.fill();
  EXPECT_FALSE(movie.writer.close());
  ASSERT_EQ(headless::message_boxes().size(), 1u);
  EXPECT_EQ(headless::message_boxes()[0].text, kWriteFailed);
  EXPECT_EQ(read_whole_file(movie.path), kOldMovie);
  EXPECT_EQ(test_support::names_in_folder(disk / ""),
            (std::set<std::string>{"movie.avi", "filler"}));
}

// With room to the end the new movie replaces the old one, every frame in it.
TEST_F(MovieFaults, WithRoomTheNewMovieReplacesTheOld) {
  test_support::SmallTmpfs disk(2 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "needs a small tmpfs: " << disk.why_not();
  MovieOnDisk movie(disk, 160, 120);
  write_whole_file(movie.path, kOldMovie);
  ASSERT_TRUE(movie.writer.open(movie.path.c_str(), movie.frame));
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(movie.writer.write_frame(movie.frame.buffer()));
  EXPECT_TRUE(movie.writer.close());
  EXPECT_TRUE(headless::message_boxes().empty());
  EXPECT_EQ(test_support::probe(movie.path).frames, 3);
  EXPECT_EQ(test_support::names_in_folder(disk / ""), std::set<std::string>{"movie.avi"});
}

// A movie written through a symbolic link to an existing movie replaces the
// link's target and keeps the link, as a still does; nothing else is left
// in the folder.
TEST_F(MovieFaults, MovieThroughALinkReplacesTheLinksTarget) {
  const std::filesystem::path folder = test_support::scratch_folder() / "through-a-link";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  write_whole_file((folder / "target.avi").string(), kOldMovie);
  std::filesystem::create_symlink("target.avi", folder / "link.avi");

  AviWriter writer;
  writer.options_chosen = true;  // full frames, no dialog
  const RasterImage frame = test_support::pattern_frame(64, 48, 0);
  const std::string link = (folder / "link.avi").string();
  ASSERT_TRUE(writer.open(link.c_str(), frame));
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(writer.write_frame(frame.buffer()));
  ASSERT_TRUE(writer.close());

  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.avi"));
  EXPECT_EQ(std::filesystem::read_symlink(folder / "link.avi"), "target.avi");
  EXPECT_EQ(test_support::probe(folder / "target.avi").frames, 3);
  EXPECT_EQ(test_support::names_in_folder(folder),
            (std::set<std::string>{"link.avi", "target.avi"}));
  EXPECT_TRUE(headless::message_boxes().empty());
}

}  // namespace
}  // namespace vastrel
