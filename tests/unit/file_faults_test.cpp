// Files that fight back while pictures are saved and loaded by name: a full
// disk, permissions, folders and dangling links where files should be, names
// in Japanese (UTF-8 and Shift_JIS), and paths at the length limit.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/picture_dialogs.h"
#include "app/program_state.h"
#include "base/paths.h"
#include "formats/picture_files.h"
#include "window/headless/headless_window_system.h"

#include "test_faults.h"

namespace vastrel {
namespace {

namespace fs = std::filesystem;
namespace headless = ws::headless;
using test_support::read_whole_file;
using test_support::write_whole_file;

constexpr char kOldContent[] = "the picture that was here before";
constexpr char kCannotWrite[] =
    "ファイルに書き込みができません、代わりのファイルを選択してください";
constexpr char kNotFound[] = "ファイルが見つかりません、代わりのファイルを手動で選択しますか？";
constexpr char kUnidentified[] = "書き込み画像が識別できません。";

// A picture that compresses badly, so that every format writes a few tens of
// kilobytes.
RasterImage noisy_picture(int width, int height) {
  RasterImage image(width, height, 3);
  std::uint32_t state = 12345;
  for (int i = 0; i < image.length(); ++i) {
    state = state * 1103515245u + 12345u;
    image.buffer()[i] = static_cast<std::uint8_t>(state >> 23);
  }
  return image;
}

bool same_picture(const RasterImage& a, const RasterImage& b) {
  return a.width() == b.width() && a.height() == b.height() && a.channels() == b.channels() &&
         std::memcmp(a.buffer(), b.buffer(), static_cast<std::size_t>(a.length())) == 0;
}

PathBuffer path_buffer(const std::string& text) {
  PathBuffer buffer;
  EXPECT_TRUE(buffer.assign(text.c_str())) << text.size() << " bytes";
  return buffer;
}

bool any_box_says(const std::string& text) {
  for (const auto& box : headless::message_boxes()) {
    if (box.text.find(text) != std::string::npos) return true;
  }
  return false;
}

class FileFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    ASSERT_TRUE(scratch_.ok());
  }
  void TearDown() override {
    EXPECT_EQ(headless::pending_script_entries(), 0u) << "the script was not used up";
    headless::reset();
  }

  // save_picture with the retry dialog cancelled; what it returned.
  bool save_expecting_retry_cancelled(const RasterImage& image, const std::string& path) {
    headless::script_message_box(ws::IDOK);
    headless::script_file_dialog(std::nullopt);
    PathBuffer buffer = path_buffer(path);
    return save_picture(image, ws::kNoWindow, buffer);
  }
  // load_picture answered No at the not-found question; what it returned.
  bool load_expecting_not_found(RasterImage& image, const std::string& path) {
    headless::script_message_box(ws::IDNO);
    return load_picture(image, ws::kNoWindow, path_buffer(path), 3);
  }

  test_support::ScratchFolder scratch_;
};

// The disk fills up while a still is written, with each writer: from the
// first byte, and in the middle of the file. The save reports failure in a
// box, and the file that was there keeps its content; no temporary file stays
// behind.
TEST_F(FileFaults, FullDiskWhileSavingKeepsTheOldFileAndSaysSo) {
  const RasterImage image = noisy_picture(200, 150);
  for (const char* name : {"still.bmp", "still.jpg", "still.png"}) {
    for (const std::size_t room : {std::size_t{0}, std::size_t{16384}}) {
      SCOPED_TRACE(std::string(name) + " with " + std::to_string(room) + " bytes free");
      test_support::SmallTmpfs disk(1 << 20);
      if (!disk.mounted()) GTEST_SKIP() << "needs a small tmpfs: " << disk.why_not();
      headless::reset();
      write_whole_file(disk / name, kOldContent);
      disk.fill(room);
      ::testing::internal::CaptureStderr();
      headless::script_message_box(ws::IDOK);
      PathBuffer path = path_buffer((disk / name).string());
      const bool saved = save_picture(image, ws::kNoWindow, path);
      ::testing::internal::GetCapturedStderr();
      EXPECT_FALSE(saved);
      // The BMP writer may first report its own position check.
      EXPECT_GE(headless::message_boxes().size(), 1u);
      EXPECT_TRUE(any_box_says(kUnidentified));
      EXPECT_EQ(read_whole_file(disk / name), kOldContent);
      EXPECT_EQ(test_support::names_in_folder(disk / ""), (std::set<std::string>{name, "filler"}));
      // Without questions, as the command-line renderer saves.
      EXPECT_EQ(write_picture_file(image, (disk / name).c_str()), SaveOutcome::WriterFailed);
      EXPECT_EQ(read_whole_file(disk / name), kOldContent);
      // With room again the same save goes through.
      disk.drain();
      headless::reset();
      PathBuffer again = path_buffer((disk / name).string());
      EXPECT_TRUE(save_picture(image, ws::kNoWindow, again));
      EXPECT_NE(read_whole_file(disk / name), kOldContent);
    }
  }
}

// Files and folders that cannot be used as they are named. Each save shows
// the cannot-write box and offers the retry dialog (cancelled here); each
// load asks for another file (answered No). Nothing on disk changes.
TEST_F(FileFaults, UnusablePathsAreRefusedWithTheirQuestion) {
  const RasterImage image = noisy_picture(8, 6);
  const fs::path folder = scratch_.path();
  fs::create_directory(folder / "folder.png");
  fs::create_directory(folder / "folder.bmp");
  fs::create_symlink(folder / "missing" / "target.png", folder / "dangling.png");
  fs::create_symlink(folder / "nothing.bmp", folder / "dangling.bmp");

  struct SaveCase {
    const char* what;
    fs::path path;
  };
  for (const SaveCase& c : std::vector<SaveCase>{
           {"a folder where the file should be", folder / "folder.png"},
           {"a folder of the path is missing", folder / "missing" / "out.png"},
           {"a symbolic link to nowhere", folder / "dangling.png"},
           {"a name longer than a folder entry may be", folder / (std::string(252, 'n') + ".png")},
       }) {
    SCOPED_TRACE(c.what);
    headless::reset();
    const std::set<std::string> before = test_support::names_in_folder(folder);
    EXPECT_FALSE(save_expecting_retry_cancelled(image, c.path.string()));
    ASSERT_EQ(headless::message_boxes().size(), 1u);
    EXPECT_TRUE(any_box_says(c.path.string() + " " + kCannotWrite));
    ASSERT_EQ(headless::file_dialog_requests().size(), 1u);
    EXPECT_EQ(test_support::names_in_folder(folder), before);
    EXPECT_FALSE(fs::exists(folder / "missing"));
  }
  EXPECT_TRUE(fs::is_directory(folder / "folder.png"));
  EXPECT_TRUE(fs::is_symlink(folder / "dangling.png"));

  for (const SaveCase& c : std::vector<SaveCase>{
           {"a folder where the file should be", folder / "folder.bmp"},
           {"a symbolic link to nowhere", folder / "dangling.bmp"},
           {"a missing file", folder / "missing" / "in.bmp"},
       }) {
    SCOPED_TRACE(c.what);
    headless::reset();
    RasterImage loaded = noisy_picture(2, 2);
    const RasterImage before = noisy_picture(2, 2);
    EXPECT_FALSE(load_expecting_not_found(loaded, c.path.string()));
    ASSERT_EQ(headless::message_boxes().size(), 1u);
    EXPECT_TRUE(any_box_says(c.path.string() + " " + kNotFound));
    EXPECT_TRUE(same_picture(loaded, before));
  }
}

// A missing folder offered again through the retry dialog: the picture goes
// where the user points it the second time.
TEST_F(FileFaults, RetryDialogLeadsOutOfAMissingFolder) {
  const RasterImage image = noisy_picture(8, 6);
  const fs::path good = scratch_ / "found.bmp";
  headless::script_message_box(ws::IDOK);
  headless::script_file_dialog(good.string());
  PathBuffer path = path_buffer((scratch_.path() / "missing" / "out.bmp").string());
  ASSERT_TRUE(save_picture(image, ws::kNoWindow, path));
  EXPECT_STREQ(path.c_str(), good.c_str());
  RasterImage loaded;
  ASSERT_TRUE(load_picture(loaded, ws::kNoWindow, path, 3));
  EXPECT_TRUE(same_picture(loaded, image));
}

// A link to an existing picture is written through: the link stays a link and
// its target gets the new picture.
TEST_F(FileFaults, SavingThroughALinkKeepsTheLink) {
  const RasterImage image = noisy_picture(8, 6);
  write_whole_file(scratch_ / "target.png", kOldContent);
  fs::create_symlink("target.png", scratch_ / "link.png");
  PathBuffer path = path_buffer(scratch_ / "link.png");
  ASSERT_TRUE(save_picture(image, ws::kNoWindow, path));
  EXPECT_TRUE(fs::is_symlink(scratch_ / "link.png"));
  RasterImage loaded;
  ASSERT_TRUE(load_picture(loaded, ws::kNoWindow, path_buffer(scratch_ / "target.png"), 3));
  EXPECT_TRUE(same_picture(loaded, image));
}

// Permissions, made to hold even for root: a file nobody may read, a folder
// nobody may write into, a read-only file, and a read-only file system.
TEST_F(FileFaults, PermissionsAreHonoured) {
  const RasterImage image = noisy_picture(8, 6);
  const fs::path locked_folder = scratch_ / "locked";
  fs::create_directory(locked_folder);
  write_whole_file(scratch_ / "secret.bmp", kOldContent);
  write_whole_file(scratch_ / "readonly.png", kOldContent);
  {
    RasterImage picture = noisy_picture(4, 4);
    PathBuffer path = path_buffer(scratch_ / "picture.bmp");
    ASSERT_TRUE(save_picture(picture, ws::kNoWindow, path));
  }
  fs::permissions(scratch_ / "secret.bmp", fs::perms::none);
  fs::permissions(locked_folder, fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(scratch_ / "readonly.png", fs::perms::owner_read);

  test_support::ObeyFilePermissions obey;
  if (!obey.holds()) GTEST_SKIP() << "file permissions cannot be made to hold here";

  {
    SCOPED_TRACE("a file that may not be read");
    RasterImage loaded = noisy_picture(2, 2);
    EXPECT_FALSE(load_expecting_not_found(loaded, scratch_ / "secret.bmp"));
    EXPECT_TRUE(any_box_says(kNotFound));
    EXPECT_TRUE(same_picture(loaded, noisy_picture(2, 2)));
  }
  for (const fs::path& target : {locked_folder / "out.png", scratch_.path() / "readonly.png"}) {
    SCOPED_TRACE(target.string());
    headless::reset();
    EXPECT_FALSE(save_expecting_retry_cancelled(image, target.string()));
    EXPECT_TRUE(any_box_says(target.string() + " " + kCannotWrite));
  }
  EXPECT_TRUE(test_support::names_in_folder(locked_folder).empty());
  EXPECT_EQ(read_whole_file(scratch_ / "readonly.png"), kOldContent);
}

TEST_F(FileFaults, ReadOnlyFileSystemIsRefusedEvenForRoot) {
  test_support::SmallTmpfs disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "needs a small tmpfs: " << disk.why_not();
  write_whole_file(disk / "old.jpg", kOldContent);
  ASSERT_TRUE(disk.remount_read_only());
  const RasterImage image = noisy_picture(8, 6);
  for (const char* name : {"old.jpg", "new.jpg"}) {
    SCOPED_TRACE(name);
    headless::reset();
    EXPECT_FALSE(save_expecting_retry_cancelled(image, (disk / name).string()));
    EXPECT_TRUE(any_box_says(kCannotWrite));
  }
  EXPECT_EQ(read_whole_file(disk / "old.jpg"), kOldContent);
  EXPECT_FALSE(fs::exists(disk / "new.jpg"));
}

// Japanese names survive saving, the save dialog's proposal and loading:
// in UTF-8, and in Shift_JIS, where 表 and ソ end in the byte of '\'.
TEST_F(FileFaults, JapaneseNamesInUtf8AndShiftJis) {
  struct Encoding {
    const char* locale;  // empty: find a Shift_JIS locale
    std::string folder;  // 黒い穴
    std::string name;    // 表示ソフト
  };
  const std::vector<Encoding> encodings = {
      {"C.UTF-8", "\xE9\xBB\x92\xE3\x81\x84\xE7\xA9\xB4",
       "\xE8\xA1\xA8\xE7\xA4\xBA\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88"},
      {"", "\x8D\x95\x82\xA2\x8C\x8A", "\x95\x5C\x8E\xA6\x83\x5C\x83\x74\x83\x67"},
  };
  const RasterImage image = noisy_picture(12, 9);
  for (const Encoding& encoding : encodings) {
    test_support::LocaleSource locale{encoding.locale, ""};
    if (locale.name.empty()) {
      locale = test_support::shift_jis_locale(scratch_.path());
      if (locale.name.empty()) {
        std::printf("[ SKIPPED  ] no Shift_JIS locale, and none can be made here\n");
        continue;
      }
    }
    SCOPED_TRACE(locale.name);
    test_support::ScopedLocale scoped(locale);
    ASSERT_TRUE(scoped.ok());
    headless::reset();
    const fs::path folder = scratch_ / encoding.folder;
    fs::create_directories(folder);
    const std::string chosen = (folder / (encoding.name + ".png")).string();

    // The render job's proposal: the source's name with "_n", in its folder.
    PathBuffer start = path_buffer((folder / (encoding.name + ".bmp")).string());
    insert_name_suffix(start, "_n");
    EXPECT_EQ(std::string(start.c_str()), (folder / (encoding.name + "_n.bmp")).string());
    headless::script_file_dialog(chosen);
    PathBuffer out;
    ASSERT_TRUE(save_picture_with_dialog(image, ws::kNoWindow, out, &start));
    ASSERT_EQ(headless::file_dialog_requests().size(), 1u);
    EXPECT_EQ(headless::file_dialog_requests()[0].initial_folder, folder.string() + "/");
    EXPECT_EQ(headless::file_dialog_requests()[0].proposed_name, encoding.name + "_n.bmp");
    EXPECT_EQ(test_support::names_in_folder(folder), std::set<std::string>{encoding.name + ".png"});

    RasterImage loaded;
    ASSERT_TRUE(load_picture(loaded, ws::kNoWindow, out, 3));
    EXPECT_TRUE(same_picture(loaded, image));
    PathBuffer movie = path_buffer(chosen);
    replace_extension(movie, "avi");
    EXPECT_EQ(std::string(movie.c_str()), (folder / (encoding.name + ".avi")).string());
  }
}

// The longest path a path buffer holds, PATH_MAX - 1 bytes, saves and loads;
// one byte more is refused with a message when a dialog hands it over.
TEST_F(FileFaults, PathsAtTheLengthLimitAndOnePast) {
  // Folders of up to 200 characters, down to the length that leaves room for
  // "/a.bmp".
  const std::string leaf = "a.bmp";
  const std::size_t limit = PATH_MAX - 1;
  const std::size_t folder_length = limit - 1 - leaf.size();
  std::string folder = scratch_.path().string();
  while (folder.size() < folder_length) {
    const std::size_t left = folder_length - folder.size();  // with the '/'
    std::size_t component = left - 1;
    if (component > 200) component = left - 1 - 200 >= 2 ? 200 : 150;
    folder += "/" + std::string(component, 'd');
  }
  ASSERT_TRUE(fs::create_directories(folder));
  const std::string longest = folder + "/" + leaf;
  ASSERT_EQ(longest.size(), limit);

  const RasterImage image = noisy_picture(12, 9);
  PathBuffer path = path_buffer(longest);
  ASSERT_TRUE(save_picture(image, ws::kNoWindow, path)) << "at the limit";
  EXPECT_EQ(headless::message_boxes().size(), 0u);
  RasterImage loaded;
  ASSERT_TRUE(load_picture(loaded, ws::kNoWindow, path, 3));
  EXPECT_TRUE(same_picture(loaded, image));

  const std::string too_long = longest + "x";
  headless::reset();
  headless::script_file_dialog(too_long);
  headless::script_message_box(ws::IDOK);
  PathBuffer out, start;
  EXPECT_FALSE(save_picture_with_dialog(image, ws::kNoWindow, out, &start));
  ASSERT_EQ(headless::message_boxes().size(), 1u);
  EXPECT_NE(headless::message_boxes()[0].text.find(too_long), std::string::npos);
  EXPECT_TRUE(out.empty());

  headless::reset();
  headless::script_file_dialog(too_long);
  headless::script_message_box(ws::IDOK);
  PathBuffer chosen;
  RasterImage kept = noisy_picture(2, 2);
  EXPECT_FALSE(load_picture_with_dialog(kept, ws::kNoWindow, chosen, nullptr, 3));
  EXPECT_EQ(headless::message_boxes().size(), 1u);
  EXPECT_TRUE(chosen.empty());
  EXPECT_TRUE(same_picture(kept, noisy_picture(2, 2)));
}

}  // namespace
}  // namespace vastrel
