// vastrel-render end to end: the built program on real files, its output
// compared with what the lens core computes from the same loaded picture.

#include <gtest/gtest.h>

#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/picture_files.h"
#include "formats/png.h"
#include "lens/deflection.h"
#include "lens/frame_renderer.h"
#include "lens/lens_parameters.h"
#include "window/headless/headless_window_system.h"

#include "test_commands.h"
#include "test_files.h"
#include "test_pictures.h"
#include "test_stdout.h"

#ifdef VASTREL_RENDER_PROGRAM

namespace vastrel {
namespace {

using test_support::Bytes;

// Runs the built program through a shell on pictures made in a scratch folder, and checks its exit
// status, its two output streams and the files it leaves. render() assembles the command line and
// returns what came back, loaded() reads a written picture in again, and expected_still() computes
// the same still inside the test process from the same source file. Picture tests then compare the
// two lists of samples, which must agree exactly except for JPEG output. The tests are compiled
// when VASTREL_RENDER_PROGRAM is defined, because its value is pasted into the commands as the
// program's path.
struct RenderRun {
  int status;
  std::string out;
  std::string err;
};

// `environment`: assignments put before the command, such as LC_ALL=C.
RenderRun render(const std::string& arguments, const test_support::ScratchFolder& folder,
                 const std::string& environment = "") {
  // Standard error goes to a file so that it can be checked apart from standard output, which
  // run_command returns. The next run in the same folder overwrites this file, so its text is
  // copied into the result here.
  const std::string err_file = folder / "stderr.txt";
  // `environment` stands unquoted at the head of the shell line, so it may also hold whole
  // statements that end in a semicolon, such as a ulimit. `arguments` is pasted as it is too:
  // callers put their own single quotes round paths.
  const test_support::CommandResult result = test_support::run_command(
      environment + " '" + VASTREL_RENDER_PROGRAM + "' " + arguments + " 2>'" + err_file + "'");
  const Bytes err = test_support::read_file(err_file);
  return {result.status, result.output, std::string(err.begin(), err.end())};
}

// What the program's still render makes of the picture in `source`.
RasterImage expected_still(const std::string& source, const LensParameters& lens,
                           std::int32_t samples = 1) {
  RasterImage picture;
  // The readers print lines of their own on standard output; the capture keeps them out of the
  // test's output, and the text is dropped.
  test_support::StdoutCapture out;
  EXPECT_EQ(read_picture_file(picture, source.c_str(), 3), LoadOutcome::Loaded);
  out.text();
  // The width follows from the height alone: 60 rows give 80 columns, 33 rows give 44.
  const std::int32_t width = output_width_for(lens.output_height);
  RasterImage output(width, lens.output_height, 3);
  // Three floats a pixel, all zero at the start. The cast comes first so that the whole product is
  // computed in std::size_t and not in 32 bits.
  std::vector<float> accumulation(static_cast<std::size_t>(width) * lens.output_height * 3, 0.0f);
  // The samples go through the same still_lens settings for any model; the empty callback drops
  // the row progress. A failure here is recorded, but the picture is still returned, because
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_TRUE(deflect_frame_supersampled(picture, accumulation.data(), width, lens.output_height,
                                         still_lens(lens), samples, [](std::int32_t) {}));
  // false keeps the channels in red, green, blue order, the order in which a picture read from a
  // file is compared.
  pack_frame(accumulation.data(), output, false);
  return output;
}

// Reads a picture as three channels, as expected_still() reads its source. A file that does not
// load is a recorded failure that names the path, and the test goes on, so callers first assert
// that the run itself succeeded.
RasterImage loaded(const std::string& path) {
  RasterImage picture;
  test_support::StdoutCapture out;
  EXPECT_EQ(read_picture_file(picture, path.c_str(), 3), LoadOutcome::Loaded) << path;
  out.text();
  return picture;
}

using test_support::write_picture_file;

// gtest builds a new fixture for each test, so the tests share no folder and may overwrite or
// damage files freely. A failed ASSERT in SetUp keeps the test body from running.
class RenderCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sources in every format the loading rules know.
    const RasterImage picture = test_support::pattern_image(61, 47, 3);
    // BMP and PNG lose nothing, so both hold the same pattern. At 61 pixels a row takes 183 bytes,
    // which BMP pads to 184, so the odd width also exercises the row padding.
    write_picture_file(folder_ / "sun.bmp", write_bmp, picture);
    write_picture_file(folder_ / "sun.png", write_png, picture);
    // JPEG changes the samples, which does no harm: expected_still() starts from the decoded file,
    // as the program does. The smooth gradient also keeps the loss small where a test writes JPEG
    // again.
    write_picture_file(folder_ / "sun.jpg", write_jpeg, test_support::gradient_image(61, 47));
    // Bare samples, 61 x 47 x 3 = 8601 bytes with the top row first and no header, which is why
    // the converter must be told size and depth. The file later serves as a source whose extension
    // has no reader.
    test_support::write_file(folder_ / "raw.rgb", test_support::top_first(picture));
    // The PSD is made by the external converter, with RLE compression. Without the tool the whole
    // fixture fails here and not later with a confusing read error.
    ASSERT_EQ(test_support::run_command(test_support::convert_tool() +
                                        " -size 61x47 -depth 8 rgb:'" + folder_ / "raw.rgb" +
                                        "' -compress RLE '" + folder_ / "sun.psd" + "'")
                  .status,
              0);
  }
  // In the commands `/` binds tighter than `+`, so folder_ / "sun.png" + "'" joins the path first
  // and then adds the closing quote.
  test_support::ScratchFolder folder_;
};

TEST_F(RenderCli, StillFromEachSourceFormatIsExactlyTheLensCoresPicture) {
  // Everything but the height stays at its default, so the test also holds the program's defaults
  // to those of LensParameters.
  LensParameters lens;
  lens.output_height = 60;
  for (const char* source : {"sun.bmp", "sun.png", "sun.jpg", "sun.psd"}) {
    // The source's extension stays in the name, as in sun.bmp_n.png, so the four outputs do not
    // overwrite one another.
    const std::string output = folder_ / (std::string(source) + "_n.png");
    const RenderRun run =
        render("--quiet --height 60 '" + folder_ / source + "' '" + output + "'", folder_);
    ASSERT_EQ(run.status, 0) << source << run.err;
    // With --quiet a successful run says nothing; without it there is a line about the file
    // written.
    EXPECT_EQ(run.err, "");
    const RasterImage written = loaded(output);
    // The size is asserted before the samples, so that a wrong size is reported as such and not as
    // a long list of differences.
    ASSERT_EQ(written.width(), 80) << source;
    ASSERT_EQ(written.height(), 60) << source;
    EXPECT_EQ(test_support::samples_of(written),
              test_support::samples_of(expected_still(folder_ / source, lens)))
        << source;
  }
}

TEST_F(RenderCli, EveryLensModelGivesTheLensCoresPicture) {
  // The sample count is kept beside the lens settings because expected_still() takes it as an
  // argument of its own.
  struct Case {
    const char* options;
    LensModel model;
    float distance;
    std::int32_t samples;
  };
  // Both spellings of an option occur, "--lens sis" and "--lens=schwarzschild". In the last row
  // the expected lens also carries 7.5, which must make no difference to Sis.
  const Case cases[] = {
      {"--lens sis", LensModel::Sis, kDefaultDistance, 1},
      {"--lens point-mass", LensModel::PointMass, kDefaultDistance, 1},
      {"--lens schwarzschild", LensModel::Schwarzschild, kDefaultDistance, 1},
      {"--lens=schwarzschild --distance 7.5 --supersample 3", LensModel::Schwarzschild, 7.5f, 3},
      {"--distance 7.5", LensModel::Sis, 7.5f, 1},  // sis has no distance: today's bytes
  };
  for (const Case& c : cases) {
    LensParameters lens;
    lens.output_height = 72;
    lens.alpha = 0.3f;
    lens.bh_x = 0.5f;
    lens.model = c.model;
    lens.distance = c.distance;
    // The cases share one output file, so the status must be asserted before it is read: after a
    // failed run the file would still hold the previous case's picture.
    const std::string output = folder_ / "model.png";
    const RenderRun run = render(std::string("--quiet --height 72 --alpha 0.3 --bh-x 0.5 ") +
                                     c.options + " '" + folder_ / "sun.png" + "' '" + output + "'",
                                 folder_);
    ASSERT_EQ(run.status, 0) << c.options << run.err;
    EXPECT_EQ(test_support::samples_of(loaded(output)),
              test_support::samples_of(expected_still(folder_ / "sun.png", lens, c.samples)))
        << c.options;
  }
}

TEST_F(RenderCli, OptionsReachTheRenderAsSinglePrecisionNumbers) {
  LensParameters lens;
  // Values such as 0.35 and 1.7 have no exact binary form. The program must arrive at the same
  // floats as these literals, or the samples may differ.
  lens.alpha = 0.35f;
  lens.magnification = 1.7f;
  lens.bh_x = 0.4f;
  lens.bh_y = 0.3f;
  lens.output_height = 33;
  const std::string output = folder_ / "out.bmp";
  const RenderRun run =
      render("--alpha 0.35 --magnification=1.7 --bh-x 0.4 --bh-y=0.3 --height 33 '" +
                 folder_ / "sun.png" + "' '" + output + "'",
             folder_);
  ASSERT_EQ(run.status, 0) << run.err;
  // Without --quiet the success line is standard error's whole text. It gives the size as width x
  // height: 33 rows and the 44 columns that follow from them.
  EXPECT_EQ(run.err, "vastrel-render: wrote " + output + " (44 x 33)\n");
  EXPECT_EQ(test_support::samples_of(loaded(output)),
            test_support::samples_of(expected_still(folder_ / "sun.png", lens)));
  // Past the panel's ranges is allowed: a negative strength, a centre
  // outside the picture.
  EXPECT_EQ(render("--alpha -0.5 --bh-x -2 --height 1 '" + folder_ / "sun.png" + "' '" +
                       folder_ / "tiny.jpg" + "'",
                   folder_)
                .status,
            0);
}

// A locale whose decimal separator is a comma changes nothing: the values
// are written with a point, as in the usage text.
TEST_F(RenderCli, ValuesAreReadWithAPointWhateverTheLocale) {
  // localedef compiles the locale into the scratch folder and LOCPATH makes glibc look there, so
  // no German locale has to be installed. If it cannot be made, the test is skipped and not
  // failed.
  const std::string locales = folder_ / "locales";
  const test_support::CommandResult made = test_support::run_command(
      "mkdir -p '" + locales + "' && localedef --no-warnings=ascii -i de_DE " + "-f UTF-8 '" +
      locales + "/de_DE.UTF-8' 2>&1");
  if (made.status != 0) GTEST_SKIP() << "no German locale can be made: " << made.output;
  // glibc's setlocale keeps its copy of LOCPATH, which LeakSanitizer would
  // report at exit.
  const std::string german = "LOCPATH='" + locales +
                             "' LC_ALL=de_DE.UTF-8 ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                             "detect_leaks=0";
  // Asks the system under the very environment the program will get. If the locale did not load,
  // the C locale would apply and the test would pass without proving anything.
  if (test_support::run_command(german + " locale decimal_point").output != ",\n") {
    GTEST_SKIP() << "the German locale does not load";
  }
  LensParameters lens;
  lens.alpha = 0.35f;
  lens.bh_x = 0.4f;
  lens.output_height = 33;
  const std::string output = folder_ / "german.bmp";
  // A parser that follows the locale, as strtof does, would stop at the point and read 0.35 as 0
  // with text left over. Status 0 and equal samples together rule that out.
  const RenderRun run = render("--quiet --alpha 0.35 --bh-x=0.4 --height 33 '" +
                                   folder_ / "sun.png" + "' '" + output + "'",
                               folder_, german);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::samples_of(loaded(output)),
            test_support::samples_of(expected_still(folder_ / "sun.png", lens)));
}

TEST_F(RenderCli, AnyThreadCountGivesTheSamePicture) {
  LensParameters lens;
  lens.output_height = 200;  // enough pixels for the rows to be shared out
  // Computed once and compared with each thread count, so the runs must also agree with one
  // another to the last bit. 200 rows divide evenly neither by 3 nor by 16, so equal shares are
  // impossible there.
  const RasterImage expected = expected_still(folder_ / "sun.png", lens);
  for (const char* threads : {"1", "3", "16"}) {
    const std::string output = folder_ / (std::string("threads") + threads + ".png");
    const RenderRun run = render(std::string("--quiet --height 200 --threads ") + threads + " '" +
                                     folder_ / "sun.png" + "' '" + output + "'",
                                 folder_);
    ASSERT_EQ(run.status, 0) << threads << run.err;
    EXPECT_EQ(test_support::samples_of(loaded(output)), test_support::samples_of(expected))
        << threads;
  }
}

// VASTREL_SIMD picks the kernels for a run; each gives the same picture. A
// name the program does not know is a warning, and the run goes on with the
// best kernels.
TEST_F(RenderCli, VastrelSimdChoosesTheKernelsAndAnUnknownNameIsAWarning) {
  LensParameters lens;
  lens.output_height = 60;
  const RasterImage expected = expected_still(folder_ / "sun.png", lens);
  // The best level depends on the machine, so the expected warning is put together at run time.
  // The program runs on the same machine and must name the same level.
  const std::string best = simd_level_name(FrameRenderer::best_simd_level());
  struct Case {
    const char* value;
    std::string err;
  };
  // An empty value counts as no choice and gives no warning. The unknown name must produce the
  // whole line, and it does so although the run has --quiet.
  const Case cases[] = {
      {"portable", ""},
      {"sse2", ""},
      {"", ""},
      {"fastest", "vastrel-render: VASTREL_SIMD=fastest is none of portable, sse2, avx2, avx512; "
                  "computing with " +
                      best + "\n"},
  };
  for (const Case& c : cases) {
    const std::string output = folder_ / "simd.png";
    const RenderRun run =
        render("--quiet --height 60 '" + folder_ / "sun.png" + "' '" + output + "'", folder_,
               std::string("VASTREL_SIMD=") + c.value);
    ASSERT_EQ(run.status, 0) << c.value << run.err;
    EXPECT_EQ(run.err, c.err) << c.value;
    EXPECT_EQ(test_support::samples_of(loaded(output)), test_support::samples_of(expected))
        << c.value;
  }
}

TEST_F(RenderCli, JpegOutputIsTheStillWithinQuality95) {
  LensParameters lens;
  lens.output_height = 48;
  // The upper-case .JPG must choose the JPEG writer as .jpg does.
  const std::string output = folder_ / "out.JPG";
  ASSERT_EQ(
      render("--quiet --height 48 '" + folder_ / "sun.jpg" + "' '" + output + "'", folder_).status,
      0);
  const test_support::Difference d =
      test_support::difference(test_support::samples_of(loaded(output)),
                               test_support::samples_of(expected_still(folder_ / "sun.jpg", lens)));
  // JPEG does not keep samples exactly, so the check is on the mean difference, at most 2.0, and
  // not on equality.
  EXPECT_LE(d.mean, 2.0);
}

// `arguments` and `error` are strings because they hold scratch folder paths known only at run
// time. `error` leaves out the "vastrel-render: " in front and the newline, which the loop adds.
struct Failure {
  const char* name;
  std::string arguments;
  int status;
  std::string error;  // standard error's first line, whole
};

// A failure is one line on standard error; wrong usage is its line and then
// the usage text, exactly as --help prints it.
TEST_F(RenderCli, FailuresGiveOneClearLineAndStatus1WrongUsageGivesUsageAnd2) {
  // The extension selects the BMP reader, which then refuses the content: a BMP file starts with
  // the letters BM, not BA.
  test_support::write_file(folder_ / "broken.bmp", Bytes{'B', 'A', 0, 0});
  // The space at the end lets the quoted path be repeated or followed by another argument; png +
  // png + png gives three files.
  const std::string png = "'" + folder_ / "sun.png" + "' ";
  // Status 1 is for files that cannot be read or written, status 2 for arguments refused
  // beforehand. Height 50000 lies inside the range the message names, yet its picture does not
  // fit: about 66,667 columns x 50,000 rows x 3 is some ten billion samples, more than a 32-bit
  // count holds. Distance 20:1 starts within bounds but ends below 3.
  const Failure cases[] = {
      {"missing source", "'" + folder_ / "none.png" + "' '" + folder_ / "o.png" + "'", 1,
       "cannot open " + folder_ / "none.png" + ": No such file or directory"},
      {"no reader", "'" + folder_ / "raw.rgb" + "' '" + folder_ / "o.png" + "'", 1,
       "no reader for the extension of " + folder_ / "raw.rgb" +
           " (.bmp .psd .jpg .JPG .png), and FFmpeg finds no movie in it"},
      {"reader refused", "'" + folder_ / "broken.bmp" + "' '" + folder_ / "o.png" + "'", 1,
       "could not read the picture in " + folder_ / "broken.bmp"},
      {"no writer", png + "'" + folder_ / "o.psd" + "'", 1,
       "no writer for the extension of " + folder_ / "o.psd" +
           " (.bmp .jpg .png, or .BMP .JPG .PNG)"},
      {"cannot write", png + "'" + folder_ / "no/folder/o.png" + "'", 1,
       "cannot write " + folder_ / "no/folder/o.png" + ": No such file or directory"},
      {"nothing given", "", 2, "SOURCE and OUTPUT are both needed"},
      {"one file", png, 2, "SOURCE and OUTPUT are both needed"},
      {"three files", png + png + png, 2,
       "one SOURCE and one OUTPUT only; '" + folder_ / "sun.png" + "' is extra"},
      {"unknown option", "--strength 1 " + png + "o.png", 2, "unknown option '--strength'"},
      {"a flag with a value", "--quiet=yes " + png + "o.png", 2, "unknown option '--quiet=yes'"},
      {"value missing", png + "o.png --alpha", 2, "--alpha needs a value"},
      {"not a number", "--alpha x " + png + "o.png", 2, "--alpha needs a finite number, not 'x'"},
      {"trailing text", "--bh-x 0.5px " + png + "o.png", 2,
       "--bh-x needs a finite number, not '0.5px'"},
      {"infinite", "--bh-y inf " + png + "o.png", 2, "--bh-y needs a finite number, not 'inf'"},
      {"not a number nan", "--alpha nan " + png + "o.png", 2,
       "--alpha needs a finite number, not 'nan'"},
      {"magnification zero", "--magnification 0 " + png + "o.png", 2,
       "--magnification needs a finite number above 0, not '0'"},
      {"height zero", "--height 0 " + png + "o.png", 2,
       "--height needs a whole number from 1 to 536870911 whose picture fits, not '0'"},
      {"height fraction", "--height 4.5 " + png + "o.png", 2,
       "--height needs a whole number from 1 to 536870911 whose picture fits, not '4.5'"},
      {"height beyond data model", "--height 50000 " + png + "o.png", 2,
       "--height needs a whole number from 1 to 536870911 whose picture fits, not '50000'"},
      {"unknown lens", "--lens kerr " + png + "o.png", 2,
       "--lens is sis, point-mass or schwarzschild, not 'kerr'"},
      {"distance inside the photon sphere's reach", "--distance 2 " + png + "o.png", 2,
       "--distance needs Schwarzschild radii at least 3 and at most 10000, not '2'"},
      {"distance moving too near", "--animation --animate distance=20:1 " + png + "o.avi", 2,
       "--animate distance=20:1: a distance must lie from 3 to 10000"},
      {"no threads", "--threads 0 " + png + "o.png", 2,
       "--threads needs a whole number from 1 to 1024, not '0'"},
      {"threads not a count", "--threads all " + png + "o.png", 2,
       "--threads needs a whole number from 1 to 1024, not 'all'"},
  };
  const std::string usage = render("--help", folder_).out;
  // rfind with position 0 matches at the start alone, so this is a prefix test. It must hold
  // before the loop: with an empty usage text the status 2 cases would accept an error without any
  // usage after it.
  ASSERT_EQ(usage.rfind("usage: ", 0), 0u) << usage;
  for (const Failure& c : cases) {
    const RenderRun run = render(c.arguments, folder_);
    EXPECT_EQ(run.status, c.status) << c.name;
    const std::string line = "vastrel-render: " + c.error + "\n";
    // The whole of standard error is compared, so an extra line, or usage text after a status 1
    // failure, also fails the case.
    EXPECT_EQ(run.err, c.status == 1 ? line : line + usage) << c.name;
  }
  // No refused run may leave an output file behind, not even an empty one.
  EXPECT_FALSE(test_support::file_exists(folder_ / "o.psd"));
  EXPECT_FALSE(test_support::file_exists(folder_ / "o.png"));
  // The readers' own lines still go to standard output.
  EXPECT_EQ(render("'" + folder_ / "broken.bmp" + "' '" + folder_ / "o.png" + "'", folder_).out,
            "BA -1\nThis file is not 24bit BITMAP file.\n");
}

// A still that the disk does not take: the writer's own report, then the
// line with the system's reason, and the old file as it was.
TEST_F(RenderCli, AFailedWriteSaysWhy) {
  const std::string output = folder_ / "full.bmp";
  test_support::write_file(output, Bytes{'o', 'l', 'd'});
  // ulimit -f 8 allows files of eight blocks, a few kilobytes, while the default 640 x 480 still
  // needs 921,600 bytes as BMP. Ignoring XFSZ matters: otherwise the signal would kill the program
  // at the limit, whereas now the write fails with "File too large" and the program can report it.
  const RenderRun run = render("--quiet '" + folder_ / "sun.png" + "' '" + output + "'", folder_,
                               "trap '' XFSZ; ulimit -f 8;");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("vastrel-render: writing " + output +
                         " failed: File too large; any file there is unchanged\n"),
            std::string::npos)
      << run.err;
  // The extra parentheses keep the commas inside the braces from being taken as macro arguments.
  EXPECT_EQ(test_support::read_file(output), (Bytes{'o', 'l', 'd'}));
}

// FFmpeg's libraries (some 160 shared objects with theirs) load with the
// first movie, not at start: the dynamic linker's own report tells.
TEST_F(RenderCli, AStillRunsWithoutFfmpegsLibrariesAndAMovieLoadsThem) {
  const std::string files = " '" + folder_ / "sun.png" + "' ";
  const RenderRun still = render("--quiet --height 30" + files + "'" + folder_ / "out.bmp" + "'",
                                 folder_, "LD_DEBUG=libs");
  ASSERT_EQ(still.status, 0) << still.err;
  // Shows that the linker's report really arrived. Without it the two searches for absent
  // libraries below would succeed on empty text.
  EXPECT_NE(still.err.find("calling init:"), std::string::npos) << "no report from the linker";
  EXPECT_EQ(still.err.find("libavcodec.so"), std::string::npos);
  EXPECT_EQ(still.err.find("libavformat.so"), std::string::npos);

  // The same source with --animation, so the libraries must now appear. A tenth of a second at 30
  // rows keeps the movie tiny.
  const RenderRun movie = render("--quiet --height 30 --animation --duration 0.1 --codec mjpeg" +
                                     files + "'" + folder_ / "out.avi" + "'",
                                 folder_, "LD_DEBUG=libs");
  ASSERT_EQ(movie.status, 0) << movie.err;
  EXPECT_NE(movie.err.find("libavcodec.so"), std::string::npos);
  EXPECT_NE(movie.err.find("libavformat.so"), std::string::npos);
}

TEST_F(RenderCli, HelpGoesToStandardOutputWithStatus0) {
  const RenderRun run = render("--help", folder_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("usage: ", 0), 0u);
  EXPECT_NE(run.out.find("--magnification"), std::string::npos);
  EXPECT_EQ(run.err, "");
}

TEST_F(RenderCli, ProgressBarOnlyWhenStandardErrorIsATerminal) {
  const std::string files = "'" + folder_ / "sun.png" + "' '" + folder_ / "p.png" + "'";
  // render() sends standard error to a file, so the bar must be missing although --quiet is not
  // given.
  EXPECT_EQ(render(files, folder_).err.find("rendering ["), std::string::npos);
  // script(1) gives the program a terminal.
  const test_support::CommandResult on_terminal =
      test_support::run_command(std::string("script -qec \"'") + VASTREL_RENDER_PROGRAM +
                                "' --height 30 " + files + "\" /dev/null");
  // With -e, script hands on the program's own status, so this asserts the render and not just the
  // wrapper. The terminal session itself comes back as the command's output.
  ASSERT_EQ(on_terminal.status, 0) << on_terminal.output;
  EXPECT_NE(on_terminal.output.find("rendering ["), std::string::npos);
  EXPECT_NE(on_terminal.output.find("100%"), std::string::npos);
  // The same terminal with --quiet added, so the option alone has to suppress the bar.
  const test_support::CommandResult quiet =
      test_support::run_command(std::string("script -qec \"'") + VASTREL_RENDER_PROGRAM +
                                "' --quiet --height 30 " + files + "\" /dev/null");
  EXPECT_EQ(quiet.output.find("rendering ["), std::string::npos);
}

// One rule for every failed still: the readers' and writers' own lines,
// libpng's, libjpeg's and the notices the desktop program shows as boxes,
// on standard output; on standard error exactly the one line that says what
// failed.
TEST_F(RenderCli, AFailedStillSaysWhyInOneLineOnStandardError) {
  struct Case {
    const char* name;
    std::string arguments;
    std::string environment;
    const char* out;  // standard output, exactly
    const char* err;  // the start of standard error's only line
  };
  // A PSD file begins with 8BPS, so forty letters A are refused at the signature.
  test_support::write_file(folder_ / "not.psd", Bytes(40, 'A'));
  const Bytes png = test_support::read_file(folder_ / "sun.png");
  // The PNG signature (8 bytes) and the IHDR chunk (25) end at byte 33. Forty bytes therefore stop
  // inside the length and type of the next chunk, before any picture data.
  test_support::write_file(folder_ / "cut.png", Bytes(png.begin(), png.begin() + 40));
  // FF D8 is the marker that starts a JPEG; the file ends directly after it, so libjpeg first
  // warns of the early end and then finds no image.
  test_support::write_file(folder_ / "empty.jpg", Bytes{0xFF, 0xD8});
  const std::string sun = "--quiet '" + folder_ / "sun.png" + "' ";
  // The cases that use this limit give no --height: a much smaller picture might compress to less
  // than eight blocks, and the write would then succeed.
  const std::string full = "trap '' XFSZ; ulimit -f 8;";
  // Standard output is compared exactly, the spelling Msssage included, so a change to one of
  // these printed lines has to be made here as well.
  const std::vector<Case> cases = {
      {"no PSD", "'" + folder_ / "not.psd" + "' '" + folder_ / "o.png" + "'", "",
       "Msssage <std::string>: This file is not a psd file.\n",
       "vastrel-render: could not read the picture in "},
      {"PNG cut in its headers", "'" + folder_ / "cut.png" + "' '" + folder_ / "o.png" + "'", "",
       "PNG: the file ends early\n", "vastrel-render: could not read the picture in "},
      {"JPEG without a picture", "'" + folder_ / "empty.jpg" + "' '" + folder_ / "o.png" + "'", "",
       "JPEG: Premature end of JPEG file\nJPEG: JPEG datastream contains no image\n",
       "vastrel-render: could not read the picture in "},
      {"JPEG the disk does not take", sun + "'" + folder_ / "o.jpg" + "'", full,
       "JPEG: Output file write error --- out of disk space?\n", "vastrel-render: writing "},
      {"PNG the disk does not take", sun + "'" + folder_ / "o.png" + "'", full,
       "PNG: Write Error\n", "vastrel-render: writing "},
      {"BMP the disk does not take", sun + "'" + folder_ / "o.bmp" + "'", full,
       "Msssage <std::string>: BITMAPINFOHEADER write error 03\n", "vastrel-render: writing "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderRun run = render(c.arguments, folder_, c.environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    // The prefix check leaves the rest of the line open because it holds a path; counting one
    // newline makes sure that nothing follows it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

}  // namespace
}  // namespace vastrel

#endif
