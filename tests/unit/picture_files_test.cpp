// Loading and saving by file name, call by call through the headless window
// system: the questions, the dialogs with their rows, the extension rules and
// the files left behind.

#include "app/picture_dialogs.h"
#include "app/program_state.h"
#include "base/paths.h"
#include "formats/picture_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "window/headless/headless_window_system.h"

#include "test_files.h"
#include "test_pictures.h"
#include "test_stdout.h"

namespace vastrel {
namespace {

namespace headless = ws::headless;
using test_support::Bytes;

// The program puts the path in front of this text. It begins with a space, so with an empty path
// the message is exactly this constant.
const std::string kNotFound = " ファイルが見つかりません、代わりのファイルを手動で選択しますか？";
const std::string kCannotWrite =
    " ファイルに書き込みができません、代わりのファイルを選択してください";
const std::string kUnidentified =
    "書き込み画像が識別できません。拡張子は入力されていますか？\n拡張子の入力も必要です。";

// The check catches a test path that does not fit into the buffer, which would otherwise make the
// test run with another path than it names.
PathBuffer path_of(const std::string& text) {
  PathBuffer buffer;
  EXPECT_TRUE(buffer.assign(text.c_str()));
  return buffer;
}

using test_support::write_picture_file;

// The paths cleared here and the headless window system's script and records are shared by the
// whole process. They are reset before each test so that no test depends on what an earlier one
// left. A test first scripts the answers, then makes its call, then reads back the recorded boxes
// and dialogs.
class PictureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    source_path.clear();
    still_output_path.clear();
    default_open_folder.clear();
    default_save_path.clear();
  }
  // An answer that was not used up means that a question the test counted on was not asked, which
  // the test's own checks might miss.
  void TearDown() override { EXPECT_EQ(headless::pending_script_entries(), 0u); }

  // A picture a failed load must leave alone.
  static RasterImage marked() {
    // Nine samples with a 42 in the middle pixel. A load that replaced the picture, or cleared it
    // before failing, would change the size or this value.
    RasterImage image(3, 1, 3);
    image.buffer()[4] = 42;
    return image;
  }
  static void expect_marked(const RasterImage& image) {
    // The length is asserted before the sample is read, because index 4 may lie outside a picture
    // that was replaced.
    EXPECT_EQ(image.width(), 3);
    ASSERT_EQ(image.length(), 9);
    EXPECT_EQ(image.buffer()[4], 42);
  }

  // A new fixture object is made for each test, so each starts with its own folder. Its "/" gives
  // the full name as a string, and as "/" binds tighter than "+", the joined texts in the tests
  // need no brackets.
  test_support::ScratchFolder folder_;
};

TEST_F(PictureFiles, NotFoundQuestionYesThenCancelAsksAgainWithAnEmptyNameThenNo) {
  RasterImage image = marked();
  const PathBuffer path = path_of(folder_ / "missing.bmp");
  // Answers are handed out in the order they are scripted: yes to the first question, cancel in
  // the dialog, no to the second question.
  headless::script_message_box(ws::IDYES);
  headless::script_file_dialog(std::nullopt);
  headless::script_message_box(ws::IDNO);
  EXPECT_FALSE(load_picture(image, ws::kNoWindow, path, 3));
  // The cancelled dialog leaves an empty name, and the question is asked again with it. That is
  // why the third entry has no path before its text, and why a No is needed to end the load.
  EXPECT_EQ(headless::calls(),
            (std::vector<std::string>{
                "message_box|0|warning|" + folder_ / "missing.bmp" + kNotFound + "|4",
                "file_dialog|open|イメージファイルを指定",
                "message_box|0|warning|" + kNotFound + "|4",
            }));
  // at(0) throws if no dialog was shown, so the test fails there and does not read past the end.
  const ws::FileDialogRequest& request = headless::file_dialog_requests().at(0);
  EXPECT_EQ(request.kind, ws::FileDialogKind::Open);
  // The pictures' filter first, as the program has always offered; movies
  // come second.
  ASSERT_EQ(request.filters.size(), 2u);
  EXPECT_EQ(request.filters[0].description, "imagefile(*.bmp,psd,jpg,png)");
  EXPECT_EQ(request.filters[0].pattern, "*.bmp;*.psd;*.jpg;*.png");
  EXPECT_EQ(request.filters[1].description, "movie(*.mp4,mov,mkv,webm,avi,gif)");
  EXPECT_EQ(request.default_extension, "");
  EXPECT_EQ(request.initial_folder, "");  // default_open_folder, still empty
  EXPECT_EQ(std::string(path.c_str()), folder_ / "missing.bmp");
  expect_marked(image);
}

TEST_F(PictureFiles, RetryChoiceIsLoadedAndRememberedButThePathStays) {
  const std::string chosen = folder_ / "found.bmp";
  write_picture_file(chosen, write_bmp, test_support::pattern_image(5, 4, 3));
  RasterImage image = marked();
  // An empty path counts as a file that is not found, so the same question leads to the dialog.
  const PathBuffer path = path_of("");
  headless::script_message_box(ws::IDYES);
  headless::script_file_dialog(chosen);
  EXPECT_TRUE(load_picture(image, ws::kNoWindow, path, 3));
  EXPECT_EQ(image.width(), 5);
  EXPECT_EQ(test_support::samples_of(image),
            test_support::samples_of(test_support::pattern_image(5, 4, 3)));
  EXPECT_EQ(headless::message_boxes().at(0).text, kNotFound);  // the empty path
  EXPECT_STREQ(path.c_str(), "");
  // In spite of its name, the buffer receives the chosen file's full name and not just its folder.
  EXPECT_EQ(std::string(default_open_folder.c_str()), chosen);
}

// What the picture was loaded from: the retry's file, not the path asked
// for; nothing after a load that fails.
TEST_F(PictureFiles, TheFileLoadedFromIsToldAfterARetryAndOnlyOnSuccess) {
  const std::string found = folder_ / "found.bmp";
  write_picture_file(found, write_bmp, test_support::pattern_image(5, 4, 3));
  RasterImage image = marked();
  // Filled beforehand, so that a value written by the load can be told from one left alone.
  PathBuffer loaded_from = path_of("/before.png");
  headless::script_message_box(ws::IDYES);
  headless::script_file_dialog(found);
  EXPECT_TRUE(
      load_picture(image, ws::kNoWindow, path_of(folder_ / "missing.bmp"), 3, &loaded_from));
  EXPECT_EQ(std::string(loaded_from.c_str()), found);

  const std::string broken = folder_ / "broken.bmp";
  // The file exists and its extension is accepted, so no question is asked and it is the reader
  // that fails. The buffer is set back first because the successful load above has changed it.
  test_support::write_whole_file(broken, "BM not a picture");
  loaded_from.assign("/before.png");
  EXPECT_FALSE(load_picture(image, ws::kNoWindow, path_of(broken), 3, &loaded_from));
  EXPECT_STREQ(loaded_from.c_str(), "/before.png");
}

TEST_F(PictureFiles, CancelledLoadDialogEmptiesThePathAndKeepsThePicture) {
  RasterImage image = marked();
  PathBuffer start = path_of("/opt/vastrel/");
  // Filled so that the emptying can be seen. The dialog must still open in the start folder given
  // as an argument, not in /pics.
  source_path.assign("/pics/sun.bmp");
  headless::script_file_dialog(std::nullopt);
  EXPECT_FALSE(load_picture_with_dialog(image, ws::kNoWindow, source_path, &start, 3));
  EXPECT_STREQ(source_path.c_str(), "");
  EXPECT_STREQ(start.c_str(), "/opt/vastrel/");
  EXPECT_EQ(headless::file_dialog_requests().at(0).initial_folder, "/opt/vastrel/");
  expect_marked(image);
}

TEST_F(PictureFiles, LoadDialogRecordsTheChoiceInBothBuffers) {
  const std::string chosen = folder_ / "sun.png";
  write_picture_file(chosen, write_png, test_support::pattern_image(6, 2, 3));
  RasterImage image;
  PathBuffer start = path_of("/opt/vastrel/");
  headless::script_file_dialog(chosen);
  // The one choice goes to the path and to the start buffer, so the next dialog can begin where
  // this one ended. A cancelled dialog, as in the test above, leaves the start buffer alone.
  EXPECT_TRUE(load_picture_with_dialog(image, ws::kNoWindow, source_path, &start, 3));
  EXPECT_EQ(std::string(source_path.c_str()), chosen);
  EXPECT_EQ(std::string(start.c_str()), chosen);
  EXPECT_EQ(image.width(), 6);
}

// Loading accepts capitals only for .JPG; the rule looks at how the
// extension begins.
TEST_F(PictureFiles, ExtensionRulesForLoading) {
  const struct {
    const char* name;
    // The writer that fits the name's format, so that the content is valid in every case and the
    // name alone decides.
    bool (*writer)(const RasterImage&, std::FILE*);
    bool loads;
  } cases[] = {
      {"photo.JPG", write_jpeg, true},       {"photo.jpg", write_jpeg, true},
      {"photo.Jpg", write_jpeg, false},      {"photo.jpeg", write_jpeg, false},
      {"photo.BMP", write_bmp, false},       {"photo.bmpx", write_bmp, true},
      {"photo.PNG", write_png, false},       {"photo.png", write_png, true},
      {"archive.bmp.bak", write_bmp, false}, {"noextension", write_bmp, false},
  };
  for (const auto& c : cases) {
    // Clears the recorded calls, so that the check below speaks of this case alone.
    headless::reset();
    const std::string path = folder_ / c.name;
    // "photo.bmpx" loads because its extension begins with ".bmp", while "photo.jpeg" begins with
    // ".jpe" and not ".jpg". For "archive.bmp.bak" the last extension counts.
    write_picture_file(path, c.writer, test_support::gradient_image(8, 6));
    RasterImage image = marked();
    EXPECT_EQ(load_picture(image, ws::kNoWindow, path_of(path), 3), c.loads) << c.name;
    EXPECT_TRUE(headless::calls().empty()) << c.name;  // no message either way
    if (c.loads) {
      // The written picture is 8 wide and the marked one 3, so the width tells which of them is
      // held.
      EXPECT_EQ(image.width(), 8) << c.name;
    } else {
      expect_marked(image);
    }
  }
}

TEST_F(PictureFiles, FailedReaderLeavesThePicture) {
  const std::string path = folder_ / "not_really.png";
  // The content begins like a bitmap, but the name ends in .png. The PNG reader is chosen by the
  // name, and no other reader is tried after it fails.
  test_support::write_file(path, Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0});
  RasterImage image = marked();
  EXPECT_FALSE(load_picture(image, ws::kNoWindow, path_of(path), 3));
  EXPECT_TRUE(headless::calls().empty());
  expect_marked(image);
}

TEST_F(PictureFiles, WantedChannelsReachTheReadersThatKeepTheirCount) {
  const std::string path = folder_ / "four.bmp";
  write_picture_file(path, write_bmp, test_support::pattern_image(3, 2, 3));
  RasterImage image;
  EXPECT_TRUE(load_picture(image, ws::kNoWindow, path_of(path), 4));
  EXPECT_EQ(image.channels(), 4);
  // The file has three channels. The fourth is added by the reader, and index 3 is that sample in
  // the first pixel: fully opaque, not zero.
  EXPECT_EQ(image.buffer()[3], 255);
}

// Saving accepts the all-lower and all-capital forms of its extensions.
TEST_F(PictureFiles, ExtensionRulesForSaving) {
  const RasterImage image = test_support::pattern_image(5, 3, 3);
  // Not the same rule as for loading: .BMP and .PNG are accepted here but refused there. Mixed
  // capitals and .jpeg are refused in both.
  const struct {
    const char* name;
    const char* starts_with;  // the written file's first bytes; nullptr: none written
  } cases[] = {
      {"a.bmp", "BM"},          {"b.BMP", "BM"},       {"c.png", "\x89PNG"}, {"d.PNG", "\x89PNG"},
      {"e.jpg", "\xFF\xD8"},    {"f.JPG", "\xFF\xD8"}, {"g.Png", nullptr},   {"h.psd", nullptr},
      {"noextension", nullptr}, {"i.jpeg", nullptr},
  };
  for (const auto& c : cases) {
    headless::reset();
    PathBuffer path = path_of(folder_ / c.name);
    EXPECT_EQ(save_picture(image, ws::kNoWindow, path), c.starts_with != nullptr) << c.name;
    const Bytes written = test_support::read_file(folder_ / c.name);
    if (c.starts_with) {
      EXPECT_TRUE(headless::calls().empty()) << c.name;
      // The range below takes this many bytes from the start, so a shorter file must end the test
      // first. None of the expected beginnings contains a zero byte, so strlen gives their full
      // length: 2 for BMP and JPEG, 4 for PNG.
      ASSERT_GE(written.size(), std::strlen(c.starts_with)) << c.name;
      EXPECT_EQ(std::string(written.begin(), written.begin() + std::strlen(c.starts_with)),
                c.starts_with);
    } else {
      // A refused extension must not leave an empty file behind either, and it ends with one box:
      // no dialog for another name follows.
      EXPECT_FALSE(test_support::file_exists(folder_ / c.name)) << c.name;
      EXPECT_EQ(headless::calls(),
                (std::vector<std::string>{"message_box|0|warning|" + kUnidentified + "|0"}))
          << c.name;
    }
  }
}

TEST_F(PictureFiles, UnwritableFolderAsksForAnotherFileWithBmpAndJpegOnly) {
  const RasterImage image = test_support::pattern_image(5, 3, 3);
  const std::string unwritable = folder_ / "no/such/folder/out.bmp";
  const std::string chosen = folder_ / "retry.bmp";
  PathBuffer path = path_of(unwritable);
  // The retry dialog is filled from this buffer and not from the path that failed: it is cut after
  // the last slash into the folder "/somewhere/" and the name "last.jpg".
  default_save_path.assign("/somewhere/last.jpg");
  headless::script_message_box(ws::IDOK);
  headless::script_file_dialog(chosen);
  EXPECT_TRUE(save_picture(image, ws::kNoWindow, path));
  EXPECT_EQ(headless::calls(), (std::vector<std::string>{
                                   "message_box|0|warning|" + unwritable + kCannotWrite + "|0",
                                   "file_dialog|save|イメージを書き出すファイルを指定",
                               }));
  const ws::FileDialogRequest& request = headless::file_dialog_requests().at(0);
  EXPECT_EQ(request.kind, ws::FileDialogKind::Save);
  ASSERT_EQ(request.filters.size(), 2u);
  EXPECT_EQ(request.filters[0].description, "BMP(*.bmp)");
  EXPECT_EQ(request.filters[1].description, "JPEG(*.jpg)");
  EXPECT_EQ(request.default_extension, "bmp");
  EXPECT_EQ(request.initial_folder, "/somewhere/");
  EXPECT_EQ(request.proposed_name, "last.jpg");
  // The choice replaces the path that failed and also becomes the next proposal.
  EXPECT_EQ(std::string(path.c_str()), chosen);
  EXPECT_EQ(std::string(default_save_path.c_str()), chosen);
  // A header of 54 bytes and three rows. A row of 5 pixels is 15 bytes and is padded to a multiple
  // of 4, so 16, which makes 102 in all.
  EXPECT_EQ(test_support::read_file(chosen).size(), 54u + 16u * 3u);
}

TEST_F(PictureFiles, EmptyOutputPathShowsTheCannotWriteBoxAndCancelEnds) {
  // An empty path fails like a folder that cannot be written, not like a name without extension:
  // the box shown is the one that leads to the dialog.
  PathBuffer path;
  headless::script_message_box(ws::IDOK);
  headless::script_file_dialog(std::nullopt);
  EXPECT_FALSE(save_picture(test_support::pattern_image(2, 2, 3), ws::kNoWindow, path));
  EXPECT_EQ(headless::message_boxes().at(0).text, kCannotWrite);
  EXPECT_STREQ(path.c_str(), "");
}

TEST_F(PictureFiles, ThreeCancelledStillProposalsGiveSunNNN) {
  source_path.assign("C:\\a\\sun.jpg");
  const RasterImage output = test_support::pattern_image(4, 3, 3);
  for (int i = 0; i < 3; ++i) {
    // The suffix goes before the extension of the name as it stands. A cancelled save does not
    // take it back, so it adds up: sun_n, sun_n_n, sun_n_n_n.
    insert_name_suffix(source_path, "_n");
    EXPECT_FALSE(save_picture_with_dialog(output, ws::kNoWindow, still_output_path, &source_path));
  }
  EXPECT_STREQ(source_path.c_str(), "C:\\a\\sun_n_n_n.jpg");
  EXPECT_STREQ(still_output_path.c_str(), "");
  ASSERT_EQ(headless::file_dialog_requests().size(), 3u);
  const ws::FileDialogRequest& last = headless::file_dialog_requests()[2];
  EXPECT_EQ(last.title, "イメージを保存するファイルを指定");
  // The folder is split off at the last backslash, so a path written with backslashes is divided
  // correctly as well.
  EXPECT_EQ(last.initial_folder, "C:\\a\\");
  EXPECT_EQ(last.proposed_name, "sun_n_n_n.jpg");
  EXPECT_EQ(last.default_extension, "jpg");
  ASSERT_EQ(last.filters.size(), 3u);
  EXPECT_EQ(last.filters[0].description, "JPEG(*.jpg)");
  EXPECT_EQ(last.filters[0].pattern, "*.jpg");
  EXPECT_EQ(last.filters[1].description, "BMP(*.bmp)");
  EXPECT_EQ(last.filters[2].description, "PNG(*.png)");
}

// Sets environment variables for one scope; the old values come back after.
class ScopedEnvironment {
 public:
  void set(const char* name, const std::string& value) {
    // The old value has to be noted before it is overwritten, here and in unset.
    keep(name);
    setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    keep(name);
    unsetenv(name);
  }
  ~ScopedEnvironment() {
    // Undone in reverse because a name may have been changed twice. Going from O to A to B notes O
    // and then A; backwards, A is set first and O last, while forwards would end with A.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        // The variable did not exist before. Setting it to an empty text would not be the same,
        // since programs can tell the two apart.
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void keep(const char* name) {
    const char* value = std::getenv(name);
    // Copied into a string at once, because the text getenv points to may change with the next
    // setenv or unsetenv.
    kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  // Name and old value in the order of the changes; no value means that the variable was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

// A still proposed in a folder that exists but cannot be written (an
// installed program's, where its sample lies) is offered in the user's
// pictures folder instead: what xdg-user-dir names, else the home folder.
TEST_F(PictureFiles, ASaveProposedInAFolderThatCannotBeWrittenStartsInThePicturesFolder) {
  std::string unwritable = folder_ / "bin";
  std::filesystem::create_directories(unwritable);
  // Reading and entering stay allowed, so the folder is found and can be listed, but no file can
  // be made in it.
  std::filesystem::permissions(unwritable, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
  // The superuser writes anywhere but in a process's /proc folder.
  if (folder_is_writable(unwritable)) unwritable = "/proc/self";
  if (folder_is_writable(unwritable)) GTEST_SKIP() << "no folder here refuses this user's files";
  const std::string home = folder_ / "home";
  const std::string config = folder_ / "config";
  std::filesystem::create_directories(home + "/Bilder");
  std::filesystem::create_directories(config);
  // xdg-user-dir looks for this file in the folder that XDG_CONFIG_HOME names, so the user's real
  // settings play no part in the cases.
  const std::string user_dirs = config + "/user-dirs.dirs";
  struct Case {
    const char* what;
    const char* user_dirs;  // null: no such file
    bool tool_on_path;
    std::string start;
  };
  const Case cases[] = {
      {"the folder xdg-user-dir names", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", true,
       home + "/Bilder/"},
      {"a pictures folder that is not there", "XDG_PICTURES_DIR=\"$HOME/Gone\"\n", true,
       home + "/"},
      {"no pictures folder set", nullptr, true, home + "/"},
      {"no xdg-user-dir", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", false, home + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one round, so the changed PATH of the last case is put back and the later checks
    // run with the real environment.
    ScopedEnvironment environment;
    environment.set("HOME", home);
    environment.set("XDG_CONFIG_HOME", config);
    // No folder of this name is made, so xdg-user-dir cannot be found, although the settings file
    // names a folder that exists.
    if (!c.tool_on_path) environment.set("PATH", folder_ / "empty");
    // Removes what the round before wrote: the case without a settings file would otherwise find
    // the older one. A missing file is no error here.
    std::filesystem::remove(user_dirs);
    if (c.user_dirs) {
      const std::string text = c.user_dirs;
      test_support::write_file(user_dirs, Bytes(text.begin(), text.end()));
    }
    headless::reset();
    // Set again in each round. Just the folder is to be exchanged, while the name starfield_n.png
    // must reach the dialog as it is.
    source_path.assign((unwritable + "/starfield_n.png").c_str());
    headless::script_file_dialog(std::nullopt);
    EXPECT_FALSE(save_picture_with_dialog(test_support::pattern_image(4, 3, 3), ws::kNoWindow,
                                          still_output_path, &source_path));
    ASSERT_EQ(headless::file_dialog_requests().size(), 1u);
    // $HOME in the settings file stands for the home folder set above, so "$HOME/Bilder" leads to
    // that folder's Bilder. The start folder is handed over with its closing slash.
    EXPECT_EQ(headless::file_dialog_requests()[0].initial_folder, c.start);
    EXPECT_EQ(headless::file_dialog_requests()[0].proposed_name, "starfield_n.png");
  }
  // The load dialog still starts in the unwritable folder, where the sample
  // lies.
  headless::reset();
  PathBuffer load_start = path_of(unwritable + "/");
  PathBuffer chosen;
  headless::script_file_dialog(std::nullopt);
  // The move to the pictures folder belongs to saving: opening needs no right to write, so the
  // start folder is passed on as given.
  EXPECT_FALSE(choose_open_file(ws::kNoWindow, kLoadFilter, chosen, "load", load_start));
  EXPECT_EQ(headless::file_dialog_requests().at(0).initial_folder, unwritable + "/");
  // A folder that can be written keeps the proposal where it is.
  headless::reset();
  source_path.assign((folder_ / "starfield_n.png").c_str());
  headless::script_file_dialog(std::nullopt);
  // The dialog is cancelled and the result does not matter here, since the check is on the folder
  // it was opened with.
  save_picture_with_dialog(test_support::pattern_image(4, 3, 3), ws::kNoWindow, still_output_path,
                           &source_path);
  EXPECT_EQ(headless::file_dialog_requests().at(0).initial_folder, folder_.path().string() + "/");
}

TEST_F(PictureFiles, ConfirmedStillGoesToBothBuffersAndReplacesAFileWithoutAQuestion) {
  const std::string target = folder_ / "sun_n.png";
  test_support::write_file(target, Bytes{'o', 'l', 'd'});
  source_path.assign((folder_ / "sun.bmp").c_str());
  // The proposal becomes sun_n.bmp, with the source's extension. The choice below ends in .png,
  // and the file is written in the format of the name chosen, not of the one proposed.
  insert_name_suffix(source_path, "_n");
  headless::script_file_dialog(target);
  const RasterImage output = test_support::pattern_image(4, 3, 3);
  EXPECT_TRUE(save_picture_with_dialog(output, ws::kNoWindow, still_output_path, &source_path));
  EXPECT_EQ(headless::file_dialog_requests().at(0).proposed_name, "sun_n.bmp");
  EXPECT_EQ(std::string(still_output_path.c_str()), target);
  EXPECT_EQ(std::string(source_path.c_str()), target);
  EXPECT_EQ(headless::message_boxes().size(), 0u);
  RasterImage back;
  std::FILE* stream = std::fopen(target.c_str(), "rb");
  ASSERT_TRUE(read_png(back, stream));
  std::fclose(stream);
  EXPECT_EQ(test_support::samples_of(back), test_support::samples_of(output));
  // sun.bmp is only a name here and was not made as a file. The target must be alone in the
  // folder, so a temporary file left by the save would show.
  EXPECT_EQ(test_support::names_in_folder(folder_.path()), std::set<std::string>{"sun_n.png"});
}

// Before, "wb" emptied the old file first and a failed writer left a partial
// one.
TEST_F(PictureFiles, FailedWriterLeavesTheExistingFileIntactAndNoTemporaryFile) {
  const std::string target = folder_ / "keep.jpg";
  test_support::write_file(target, Bytes{'o', 'l', 'd'});
  PathBuffer path = path_of(target);
  headless::script_message_box(ws::IDOK);
  // The JPEG writer reports its reason on standard output, so that has to be captured before the
  // save.
  test_support::StdoutCapture out;
  // A one-channel picture is no JPEG input.
  EXPECT_FALSE(save_picture(test_support::pattern_image(4, 4, 1), ws::kNoWindow, path));
  EXPECT_EQ(out.text(), "JPEG: Bogus input colorspace\n");
  // A writer that fails gives the same box as an unknown extension, and no file dialog follows.
  // The failed flush in the next test does lead to one.
  EXPECT_EQ(headless::calls(),
            (std::vector<std::string>{"message_box|0|warning|" + kUnidentified + "|0"}));
  EXPECT_EQ(test_support::read_file(target), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(test_support::names_in_folder(folder_.path()), std::set<std::string>{"keep.jpg"});
}

// A full disk shows only when the data is flushed: the writer has succeeded
// by then, and the save must still fail.
// A complete picture that cannot be flushed to disk is a place that cannot
// be written, with the system's reason, not an unknown format: the retry
// dialog follows (cancelled here).
TEST_F(PictureFiles, FailedFlushIsAFailedSaveAndTheExistingFileStays) {
  const std::string target = folder_ / "keep.png";
  test_support::write_file(target, Bytes{'o', 'l', 'd'});
  PathBuffer path = path_of(target);
  // Small enough to stay in the stream's buffer until it is flushed, larger
  // than the space left.
  RasterImage picture(30, 20, 3);
  // Noise hardly compresses, so the PNG stays near its 30 x 20 x 3 = 1800 bytes of samples; an
  // even picture could shrink below the limit and be saved. The unsigned product wraps by
  // definition, and the fixed start value gives the same picture in every run.
  std::uint32_t noise = 12345;
  for (int i = 0; i < picture.length(); ++i) {
    noise = noise * 1103515245u + 12345u;
    picture.buffer()[i] = static_cast<std::uint8_t>(noise >> 24);
  }
  // Measures the file before the limit is set, since the test means something only if the size
  // lies between the limit and the stream's buffer.
  std::FILE* probe = std::tmpfile();
  ASSERT_TRUE(write_png(picture, probe));
  const std::size_t size = test_support::contents_of(probe).size();
  std::fclose(probe);
  ASSERT_GT(size, 1000u);
  ASSERT_LT(size, 4000u);  // below the stream buffer's size
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
  // again without special rights.
  small.rlim_cur = 1000;  // like a disk with 1000 bytes free
  // Writing past the limit raises this signal, which ends the process by default. Ignored, it lets
  // the write fail with an error, and that gives the "File too large" in the message.
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later: the limit applies to every file this process writes, so
  // it and the signal handler are put back before any check can report something.
  const bool saved_ok = save_picture(picture, ws::kNoWindow, path);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(saved_ok);
  ASSERT_EQ(headless::message_boxes().size(), 1u);
  // The system's reason follows the usual text on a line of its own, in brackets.
  EXPECT_EQ(headless::message_boxes()[0].text,
            target + " ファイルに書き込みができません、代わりのファイルを選択してください\n"
                     "(File too large)");
  ASSERT_EQ(headless::file_dialog_requests().size(), 1u);
  EXPECT_EQ(headless::file_dialog_requests()[0].title, "イメージを書き出すファイルを指定");
  // The old content is still there because the new picture was not written into this file before
  // it was known to be complete.
  EXPECT_EQ(test_support::read_file(target), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(test_support::names_in_folder(folder_.path()), std::set<std::string>{"keep.png"});
}

TEST_F(PictureFiles, SaveWritesThroughASymbolicLinkAndKeepsIt) {
  const std::string real = folder_ / "real.bmp";
  const std::string link = folder_ / "link.bmp";
  test_support::write_file(real, Bytes{'o', 'l', 'd'});
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  PathBuffer path = path_of(link);
  EXPECT_TRUE(save_picture(test_support::pattern_image(2, 2, 3), ws::kNoWindow, path));
  // A header of 54 bytes and two rows of 6 bytes, each padded to 8: 70 in all. The new picture has
  // thus reached the file behind the link.
  EXPECT_EQ(test_support::read_file(real).size(), 70u);
  // readlink adds no closing zero, so the buffer is zeroed and its last byte is held back from the
  // call.
  char target[PATH_MAX] = {};
  // For an ordinary file readlink returns -1, so this fails if the save put a new file in place of
  // the link.
  EXPECT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), real);
}

TEST_F(PictureFiles, PathTooLongFromADialogIsRefusedNotCut) {
  // Longer than the buffer's capacity by itself, even before the extension is added.
  const std::string too_long = "/" + std::string(PathBuffer::kCapacity + 10, 'x') + ".bmp";
  headless::script_file_dialog(too_long);
  headless::script_message_box(ws::IDOK);
  RasterImage image = marked();
  // No start buffer is given here, which the call accepts.
  EXPECT_FALSE(load_picture_with_dialog(image, ws::kNoWindow, source_path, nullptr, 3));
  ASSERT_EQ(headless::message_boxes().size(), 1u);
  EXPECT_EQ(headless::message_boxes()[0].caption, "warning");
  EXPECT_NE(headless::message_boxes()[0].text.find("長すぎ"), std::string::npos);
  // Nothing of the long name is kept: its beginning alone could be the name of another file.
  EXPECT_STREQ(source_path.c_str(), "");
  expect_marked(image);
}

// The texts with %s take the path as an argument: a "%s" or "%n" in a file
// name is printed as it is.
TEST_F(PictureFiles, PercentSignsInAPathArePrintedAsTheyAre) {
  const std::string odd = folder_ / "100%s%n%d.bmp";
  RasterImage image = marked();
  // The file does not exist, so its name ends up in the question's text. The whole text is
  // compared, which would show a sign that was swallowed or replaced.
  EXPECT_FALSE(load_picture(image, ws::kNoWindow, path_of(odd), 3));
  EXPECT_EQ(headless::message_boxes().at(0).text, odd + kNotFound);
}

}  // namespace
}  // namespace vastrel
