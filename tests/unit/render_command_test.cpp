// The vastrel-render command of the preview's menu entry コマンドをコピー: its
// numbers read back to the same floats, its paths survive a real shell, and
// the command, run, writes the same file as the render job's still.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/program_state.h"
#include "app/render_command.h"
#include "app/render_job.h"
#include "base/float_bits.h"
#include "formats/picture_files.h"
#include "window/headless/headless_window_system.h"

#include "test_bytes.h"
#include "test_commands.h"
#include "test_faults.h"
#include "test_files.h"
#include "test_pictures.h"
#include "test_stdout.h"

namespace vastrel {
namespace {

namespace hl = ws::headless;
namespace fs = std::filesystem;
using test_support::run_command;
using test_support::ScratchFolder;

// Checks how lens settings and picture paths become a vastrel-render command, from the pieces to
// the whole. The first tests look at the number text, the shell quoting, the proposed output name
// and the choice of options by themselves. The last one runs the render job and the finished
// command on one source and compares the two files byte for byte. That test works through the
// program's global state (lens_parameters, source_image, source_path, render_mode), so it sets
// these before each job and resets the first three at the end.
TEST(RenderCommandTest, NumbersAreTheShortestThatReadBackToTheSameFloat) {
  struct Case {
    float value;
    const char* text;  // null: only the round trip is checked
  };
  // Shortest means fewest significant digits, not fewest characters: 15000000 stays in plain
  // digits though 1.5e+07 is one character shorter, while 1e9 takes the exponent form.
  const Case cases[] = {
      {0.2f, "0.2"},
      {1.0f, "1"},
      {0.66f, "0.66"},
      {31.0f / 134.0f, "0.23134328"},
      {74.0f / 101.0f, "0.7326733"},
      {static_cast<float>(31.0 / 134), nullptr},
      {-0.3f, "-0.3"},
      {-0.0f, "-0"},
      {1e-10f, "1e-10"},
      {3.4028235e38f, "3.4028235e+38"},
      {1.4e-45f, "1e-45"},  // the smallest subnormal
      {20.0f, "20"},        // not 2e+01
      {1000.0f, "1000"},
      {15000000.0f, "15000000"},
      {123456792.0f, "123456792"},
      {1e9f, "1e+09"},
  };
  for (const Case& c : cases) {
    const std::string text = shortest_float_text(c.value);
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
    // Compares bits and not values, because -0 and 0 are equal as floats and a lost sign would
    // pass unnoticed.
    EXPECT_EQ(bits_of(std::strtof(text.c_str(), nullptr)), bits_of(c.value)) << text;
  }
}

TEST(RenderCommandTest, NumbersHaveADecimalPointInADecimalCommaLocale) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  const test_support::LocaleSource locale = test_support::decimal_comma_locale(scratch.path());
  if (locale.name.empty()) GTEST_SKIP() << "no decimal-comma locale, and localedef cannot make one";
  test_support::ScopedLocale scoped(locale);
  ASSERT_TRUE(scoped.ok());
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.2f", 0.25);
  ASSERT_STREQ(probe, "0,25");  // the locale really writes commas
  // In the same process where snprintf has just written a comma, the command's numbers must keep
  // the point.
  EXPECT_EQ(shortest_float_text(0.25f), "0.25");
  EXPECT_EQ(shortest_float_text(31.0f / 134.0f), "0.23134328");
}

TEST(RenderCommandTest, ShellWordsAreQuotedOnlyWhenTheyNeedIt) {
  struct Case {
    const char* text;
    const char* word;
  };
  // Inside single quotes the shell changes nothing, so only a single quote needs care: it closes
  // the word, adds \' and opens it again, which turns it's into 'it'\''s'. An empty text needs ''
  // or the argument would vanish, and a bare ~ would become the home folder.
  const Case cases[] = {
      {"/home/u/sky.png", "/home/u/sky.png"},
      {"/home/u/my sky.png", "'/home/u/my sky.png'"},
      {"/tmp/it's.png", "'/tmp/it'\\''s.png'"},
      {"/tmp/$HOME`x`;|&*?[]!<>\"\\.png", "'/tmp/$HOME`x`;|&*?[]!<>\"\\.png'"},
      {"/tmp/line\nbreak.png", "'/tmp/line\nbreak.png'"},
      {"/tmp/空.png", "'/tmp/空.png'"},
      {"~/sky.png", "'~/sky.png'"},
      {"", "''"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell_quoted(c.text), c.word) << c.text;
    // A real shell reads the word back as the text.
    const test_support::CommandResult echoed = run_command("printf '%s' " + shell_quoted(c.text));
    // printf '%s' adds no newline and leaves backslashes alone, so the output is the word exactly
    // as the shell read it.
    EXPECT_EQ(echoed.output, c.text);
  }
}

TEST(RenderCommandTest, TheOutputIsTheSavesFirstProposal) {
  struct Case {
    const char* source;
    const char* output;
  };
  // _n goes before the extension, and a format without a writer becomes .png. In the last row the
  // dot belongs to the folder, so the file counts as having no extension.
  const Case cases[] = {
      {"/p/sky.png", "/p/sky_n.png"}, {"/p/sky.jpg", "/p/sky_n.jpg"},
      {"/p/sky.bmp", "/p/sky_n.bmp"}, {"/p/sky.psd", "/p/sky_n.png"},  // no PSD writer
      {"/p.d/sky", "/p.d/sky_n.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(command_output_path(c.source), c.output) << c.source;
}

TEST(RenderCommandTest, ModelAndDistanceOnlyWhenNotTheDefault) {
  struct Case {
    LensModel model;
    float distance;
    const char* tail;
  };
  // --lens is left out for Sis, and --distance where it is the default or the model does not use
  // it: point-mass at 100 writes none.
  const Case cases[] = {
      {LensModel::Sis, kDefaultDistance, " /p/s.png /p/s_n.png"},
      {LensModel::Sis, 100.0f, " /p/s.png /p/s_n.png"},  // sis has no distance
      {LensModel::PointMass, 100.0f, " --lens point-mass /p/s.png /p/s_n.png"},
      {LensModel::Schwarzschild, kDefaultDistance, " --lens schwarzschild /p/s.png /p/s_n.png"},
      {LensModel::Schwarzschild, 6.0f, " --lens schwarzschild --distance 6 /p/s.png /p/s_n.png"},
  };
  for (const Case& c : cases) {
    LensParameters lens;
    lens.model = c.model;
    lens.distance = c.distance;
    EXPECT_EQ(render_command(lens, "/p/s.png", "/p/s_n.png"),
              std::string("vastrel-render --alpha 0.2 --magnification 1 --bh-x 0.66 --bh-y 0.5 "
                          "--height 480") +
                  c.tail);
  }
  // A path that would read as an option comes after "--"; a relative one is
  // made absolute.
  EXPECT_EQ(render_command(LensParameters{}, "-s.png", "-s_n.png"),
            "vastrel-render --alpha 0.2 --magnification 1 --bh-x 0.66 --bh-y 0.5 --height 480 "
            "-- -s.png -s_n.png");
  // Unlike render_command, which takes both paths as given, this derives the output name itself.
  // The expected paths are quoted too, since the current folder may need it.
  const std::string command = still_render_command(LensParameters{}, "sky.png");
  const std::string here = fs::current_path().string();
  EXPECT_NE(command.find(shell_quoted(here + "/sky.png") + " " + shell_quoted(here + "/sky_n.png")),
            std::string::npos)
      << command;
}

// The job's still and the command's file, byte for byte, over settings the
// panel's bars and the preview's menu give.
TEST(RenderCommandTest, TheCommandRunWritesTheFileTheJobSaves) {
  struct Case {
    const char* what;
    std::int32_t output_height;
    float alpha, magnification, bh_x, bh_y;
    LensModel model;
    float distance;
  };
  // Fractions such as 31/134 have no short decimal form, so the command must carry enough digits
  // to give back the same float. Height 241 makes four thirds of the height a fraction.
  const Case cases[] = {
      {"the defaults", 240, 0.2f, 1.0f, 0.66f, 0.5f, LensModel::Sis, kDefaultDistance},
      {"a pointed centre, 31/134 and 74/101", 241, 0.26f, 0.87f, 31.0f / 134.0f, 74.0f / 101.0f,
       LensModel::Sis, kDefaultDistance},
      {"point mass", 180, 0.33f, 1.0f, 51.0f / 134.0f, 40.0f / 101.0f, LensModel::PointMass,
       kDefaultDistance},
      {"schwarzschild at 6", 240, 0.41f, 0.73f, 74.0f / 134.0f, 31.0f / 101.0f,
       LensModel::Schwarzschild, 6.0f},
      {"schwarzschild at the default", 120, 0.5f, 1.0f, 0.66f, 0.5f, LensModel::Schwarzschild,
       kDefaultDistance},
  };
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  // A folder whose name a shell would split and unquote.
  const fs::path folder = scratch.path() / "it's my $sky";
  fs::create_directories(folder);
  const std::string source = (folder / "source picture.png").string();
  ASSERT_EQ(write_picture_file(test_support::pattern_image(200, 150, 3), source.c_str()),
            SaveOutcome::Written);
  // Loads the source from the file instead of keeping the generated picture, so that job and
  // command start from the same decoded samples.
  ASSERT_EQ(read_picture_file(source_image, source.c_str(), 3), LoadOutcome::Loaded);
  // The command names the program without a path, so this folder is put first in PATH below.
  const std::string renderer_folder = fs::path(VASTREL_RENDER_PROGRAM).parent_path().string();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hl::reset();
    lens_parameters = LensParameters{};
    lens_parameters.output_height = c.output_height;
    lens_parameters.alpha = c.alpha;
    lens_parameters.magnification = c.magnification;
    lens_parameters.bh_x = c.bh_x;
    lens_parameters.bh_y = c.bh_y;
    lens_parameters.model = c.model;
    lens_parameters.distance = c.distance;

    const std::string still = (folder / "still.png").string();
    // Removes the previous case's still, which could otherwise stand in for one that the job
    // failed to save.
    fs::remove(still);
    // The job replaces source_path with the path chosen in the save dialog, so it has to be set
    // again for each case.
    source_path.assign(source.c_str());
    // Must come before the job runs: the headless save dialog counts as cancelled when no answer
    // is scripted.
    hl::script_file_dialog(still);
    render_mode = RenderMode::Still;
    {
      test_support::StdoutCapture quiet;
      ASSERT_TRUE(run_render_job());
    }

    const std::string command = still_render_command(lens_parameters, source);
    const std::string output = command_output_path(source);
    fs::remove(output);
    const test_support::CommandResult ran =
        run_command("PATH=" + shell_quoted(renderer_folder) + ":\"$PATH\"; " + command + " 2>&1");
    ASSERT_EQ(ran.status, 0) << command << "\n" << ran.output;
    const test_support::Bytes written = test_support::read_file(output);
    // Guards the comparison below: two empty results would be equal and prove nothing.
    ASSERT_FALSE(written.empty()) << command;
    EXPECT_TRUE(written == test_support::read_file(still)) << command;
  }
  // These globals outlive the test, so later tests in the same process would otherwise inherit the
  // last case's lens and picture.
  lens_parameters = LensParameters{};
  source_image = RasterImage();
  source_path.clear();
}

}  // namespace
}  // namespace vastrel
