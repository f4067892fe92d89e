/*
 * Tests how picture paths are taken apart and rebuilt: splitting into drive, folder, name and
 * extension, swapping an extension, adding a suffix to a name, and choosing the folder and default
 * extension for file dialogs. Small helpers copy the results into std::string values, so that a
 * test compares whole strings and not offsets or buffers. Splitting depends on the character type
 * locale, which the whole process shares, so the tests that change it set it back to "C".
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/picture_dialogs.h"
#include "app/program_state.h"
#include "base/path_split.h"
#include "base/paths.h"
#include "formats/picture_files.h"

#include "test_commands.h"
#include "test_files.h"
#include "test_stdout.h"

namespace vastrel {
namespace {

// The returned string is built from c_str() before the local buffer is destroyed, so the caller
// gets a copy of its own.
std::string replaced(const char* path, const char* extension) {
  PathBuffer buffer;
  buffer.assign(path);
  return replace_extension(buffer, extension).c_str();
}

std::string suffixed(const char* path, const char* suffix) {
  PathBuffer buffer;
  buffer.assign(path);
  return insert_name_suffix(buffer, suffix).c_str();
}

struct Pieces {
  std::string drive, folder, name, extension;
  bool operator==(const Pieces& o) const {
    return drive == o.drive && folder == o.folder && name == o.name && extension == o.extension;
  }
};

// GoogleTest prints a failed comparison through this operator; the bars keep empty pieces visible,
// as in [||sun|].
std::ostream& operator<<(std::ostream& out, const Pieces& p) {
  return out << "[" << p.drive << "|" << p.folder << "|" << p.name << "|" << p.extension << "]";
}

// The split gives byte offsets at which folder, name and extension start. For "C:\pics\sun.bmp"
// they are 2, 8 and 11, so the pieces are bytes 0-1, 2-7, 8-10 and the rest. A path without an
// extension needs that offset to equal its length, since substr throws beyond the end.
Pieces pieces_of(const std::string& path) {
  const PathSplit s = split_path(path.c_str());
  return {path.substr(0, s.folder), path.substr(s.folder, s.name - s.folder),
          path.substr(s.name, s.extension - s.name), path.substr(s.extension)};
}

TEST(PathSplit, PiecesOfTypicalPaths) {
  const struct {
    const char* path;
    Pieces pieces;
  } cases[] = {
      {"C:\\pics\\sun.bmp", {"C:", "\\pics\\", "sun", ".bmp"}},
      {"/home/user/pics/sun.jpg", {"", "/home/user/pics/", "sun", ".jpg"}},
      {"sun", {"", "", "sun", ""}},
      {"archive.bmp.bak", {"", "", "archive.bmp", ".bak"}},
      // The dot of a folder starts no extension.
      {"C:\\my.pics\\sun", {"C:", "\\my.pics\\", "sun", ""}},
      {"/srv/a.b/c", {"", "/srv/a.b/", "c", ""}},
      {".hidden", {"", "", "", ".hidden"}},
      {"", {"", "", "", ""}},
      {"C:sun.png", {"C:", "", "sun", ".png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces_of(c.path), c.pieces) << c.path;
}

TEST(PathOperations, ReplaceExtensionAndInsertSuffix) {
  EXPECT_EQ(replaced("C:\\pics\\sun.bmp", "avi"), "C:\\pics\\sun.avi");
  // With no extension to replace, one is added, and the dot comes from the function, not the
  // caller.
  EXPECT_EQ(replaced("C:\\a\\sun", "avi"), "C:\\a\\sun.avi");
  EXPECT_EQ(replaced("/tmp/sun_n.jpg", "avi"), "/tmp/sun_n.avi");
  EXPECT_EQ(suffixed("C:\\pics\\sun.bmp", "_n"), "C:\\pics\\sun_n.bmp");
  EXPECT_EQ(suffixed("sun", "_n"), "sun_n");
  EXPECT_EQ(suffixed("C:\\my.pics\\sun", "_n"), "C:\\my.pics\\sun_n");
  EXPECT_EQ(suffixed("/a/archive.bmp.bak", "_n"), "/a/archive.bmp_n.bak");
}

TEST(PathOperations, ResultThatDoesNotFitLeavesThePathAndSaysSo) {
  // Leaves room for ".bmp" and the terminator, so the path fills the buffer exactly. "_n" needs
  // two bytes more and ".jpeg" one more than ".bmp", so neither change fits.
  const std::string longest(PathBuffer::kCapacity - 1 - 4, 'x');
  PathBuffer buffer;
  ASSERT_TRUE(buffer.assign((longest + ".bmp").c_str()));
  test_support::StdoutCapture out;
  insert_name_suffix(buffer, "_n");
  replace_extension(buffer, "jpeg");
  const std::string printed = out.text();
  EXPECT_EQ(std::string(buffer.c_str()), longest + ".bmp");
  EXPECT_NE(printed.find("Path too long"), std::string::npos);
}

TEST(PathOperations, FolderOfAndDefaultExtension) {
  PathBuffer out;
  folder_of("C:\\pics\\sun.bmp", out);
  EXPECT_STREQ(out.c_str(), "C:\\pics\\");
  // The buffer still holds the folder from the call before, so this also shows that an empty
  // result overwrites it.
  folder_of("sun.bmp", out);
  EXPECT_STREQ(out.c_str(), "");
  EXPECT_EQ(default_extension_of(kStillFilter), "jpg");
  EXPECT_EQ(default_extension_of(kSaveRetryFilter), "bmp");
  EXPECT_EQ(default_extension_of(kMovieFilter), "");
  // The first "." of the description, up to the first ")" after it.
  EXPECT_EQ(default_extension_of(kLoadFilter), "bmp,psd,jpg,png");
  // The description has no ")" to end the list of extensions, which gives an empty result.
  EXPECT_EQ(default_extension_of({{"JPEG(*.jpg", "*.jpg"}}), "");
}

TEST(PathOperations, ProgramFolderHoldsTheRunningProgram) {
  // This test program is built into tests/unit of the build folder.
  PathBuffer folder;
  program_folder(folder);
  const std::string expected =
      std::filesystem::canonical(VASTREL_BINARY_DIR "/tests/unit").string() + "/";
  EXPECT_EQ(std::string(folder.c_str()), expected);
}

// Shift_JIS: 表 is 0x95 0x5C, its second byte that of '\'.
class ShiftJisLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // localedef reports warnings in its exit status too; the ASCII one, which Shift_JIS draws, is
    // turned off so that 0 can be required.
    const test_support::CommandResult made =
        test_support::run_command("localedef --no-warnings=ascii -f SHIFT_JIS -i ja_JP '" +
                                  folder_.path().string() + "/ja_JP.SJIS' 2>&1");
    if (made.status != 0) GTEST_SKIP() << "no Shift_JIS locale can be made: " << made.output;
    // Must come before setlocale, which looks for the new locale in this folder.
    setenv("LOCPATH", folder_.path().c_str(), 1);
    if (!std::setlocale(LC_CTYPE, "ja_JP.SJIS")) GTEST_SKIP() << "Shift_JIS locale not loaded";
  }
  // Runs after a skip in SetUp as well, and before folder_ is destroyed.
  void TearDown() override {
    std::setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
  }
  test_support::ScratchFolder folder_;
};

TEST_F(ShiftJisLocale, DoubleByteCharacterEndingInBackslashIsNoSeparator) {
  const std::string hyo = "\x95\x5C";
  // The parentheses keep the macro from taking the commas inside the braces as argument
  // separators.
  EXPECT_EQ(pieces_of("C:\\pics\\" + hyo + ".bmp"), (Pieces{"C:", "\\pics\\", hyo, ".bmp"}));
  EXPECT_EQ(pieces_of("C:\\" + hyo + "\\sun.bmp"),
            (Pieces{"C:", "\\" + hyo + "\\", "sun", ".bmp"}));
  // The bytes are 95 5C 5C 95 5C 95 5C, and only the third is a separator.
  EXPECT_EQ(pieces_of(hyo + "\\" + hyo + hyo), (Pieces{"", hyo + "\\", hyo + hyo, ""}));
  EXPECT_EQ(suffixed(("D:\\" + hyo + ".jpg").c_str(), "_n"), "D:\\" + hyo + "_n.jpg");
  EXPECT_EQ(replaced(("/x/" + hyo).c_str(), "avi"), "/x/" + hyo + ".avi");
}

TEST(PathSplit, Utf8NamesSplitInAnyLocale) {
  const std::string name = "表示";  // UTF-8: no byte of it is a separator
  EXPECT_EQ(pieces_of("/home/写真/" + name + ".png"), (Pieces{"", "/home/写真/", name, ".png"}));
  std::setlocale(LC_CTYPE, "C.UTF-8");
  EXPECT_EQ(pieces_of("/home/写真/" + name + ".png"), (Pieces{"", "/home/写真/", name, ".png"}));
  std::setlocale(LC_CTYPE, "C");
}

TEST(PathOperations, LoadDialogStartsWhereTheSamplePictureIs) {
  test_support::ScratchFolder scratch;
  const std::string root = scratch.path().string() + "/";
  for (const char* folder : {"build/", "usr/bin/", "usr/share/vastrel/", "opt/bin/"}) {
    std::filesystem::create_directories(root + folder);
  }
  for (const char* sample : {"build/starfield.png", "usr/share/vastrel/starfield.png"}) {
    // Empty files will do, because the test only asks where the sample is found.
    std::FILE* file = std::fopen((root + sample).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  const struct {
    std::string program_folder;
    std::string start;
  } cases[] = {
      {root + "build/", root + "build/"},                // the build's sample beside it
      {root + "usr/bin/", root + "usr/share/vastrel/"},  // installed
      {root + "opt/bin/", root + "opt/bin/"},            // no sample anywhere
      {"", ""},                                          // no program folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load_start_folder_for(c.program_folder), c.start) << c.program_folder;
  }
}

}  // namespace
}  // namespace vastrel
