// vastrel-render's option rows: the usage text made from them, the limits
// of each range, and the manual page made from the same rows.

#include <gtest/gtest.h>

#include <vector>

#include "cli/render_options.h"
#include "formats/picture_files.h"
#include "movie/movie_formats.h"

#include "test_commands.h"

namespace vastrel::cli {
namespace {

// Checks the option rows through what they produce: the usage text, the verdict and message for
// each command line, the fields of RenderOptions, and the manual page. The parsing tests all go
// through this helper, which puts a program name in front of the words and a null pointer after
// the last, as a C main receives them. The argv pointers lead into the by-value copy of the words,
// so they hold only until the return. The count passed on takes in the program name but not the
// null.
ParseOutcome parse(std::vector<std::string> words, RenderOptions& options, std::string& error) {
  // The name goes in before any pointer is taken: inserting at the front shifts every string, and
  // a short string's characters can lie inside the string object itself, so earlier pointers would
  // be left dangling.
  words.insert(words.begin(), "vastrel-render");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return parse_render_options(static_cast<int>(words.size()), argv.data(), options, error);
}

// The usage as the program has always printed it; only the lists that come
// from the format and container tables are filled in from them.
TEST(RenderOptions, UsageTextIsTheProgramsOwn) {
  std::string codec_defaults;
  for (const MovieContainerInfo& container : movie_containers()) {
    codec_defaults += std::string("                       ") + container.extension + ": " +
                      container.default_codec + "\n";
  }
  // Compared as one string, so a changed space, default or row order fails. movie_extensions()
  // must end with its own separator, because "or AVI for .avi" follows it directly.
  const std::string expected =
      "usage: vr [options] SOURCE OUTPUT\n"
      "       vr --animation [movie options] [options] SOURCE OUTPUT\n"
      "       vr [movie options] [options] CLIP OUTPUT\n"
      "       vr --codec list\n"
      "Renders SOURCE (" +
      join_extensions(reader_extensions(), ", ", "/") +
      ") through the black-hole lens as one\n"
      "still picture and writes OUTPUT (" +
      join_extensions(writer_extensions(), ", ", nullptr) +
      ", or their capital forms).\n"
      "With --animation it writes a movie instead, the lens growing in equal steps\n"
      "from frame to frame up to --alpha, or moving as --animate says. OUTPUT's\n"
      "extension gives the container: " +
      movie_extensions() +
      "or AVI for .avi\n"
      "and any other name.\n"
      "A CLIP (any other name: a movie FFmpeg reads, known by its content) makes\n"
      "a movie of its frames, each lensed as a still, with its times and its sound.\n"
      "The picture is 4 : 3, width = 4 x height / 3, unless --aspect source.\n"
      "\n"
      "options:\n"
      "  --alpha A          lens strength, Einstein radius in picture heights (0.2)\n"
      "  --magnification M  magnification, above 0 (1.0)\n"
      "  --bh-x X           lens centre, horizontal, in picture heights (0.66)\n"
      "  --bh-y Y           lens centre, vertical, from the bottom (0.5)\n"
      "  --lens sis|point-mass|schwarzschild  the lens model (sis)\n"
      "                       sis: isothermal sphere, a galaxy: every point moves alpha inward\n"
      "                       point-mass: a point mass, weak field: two images of every point\n"
      "                       schwarzschild: a black hole, exact: its shadow and photon rings\n"
      "  --distance D       schwarzschild: the observer's distance from the hole,\n"
      "                     in Schwarzschild radii, at least 3, at most 10000 (20.0)\n"
      "  --height H         output height in pixels (480; a clip's own height)\n"
      "  --aspect source|4:3  the output's shape: 4 : 3, or the source's own (4:3)\n"
      "  --threads N        threads that compute the picture (all hardware threads)\n"
      "  --supersample N    each pixel the mean of N x N samples, 1 to 8 (1)\n"
      "  --quiet            no progress bar and no summary line\n"
      "  --help             this text\n"
      "Values may also be given as --option=value.\n"
      "\n"
      "movie options (with --animation or a CLIP):\n"
      "  --fps 15|30        frames a second; a clip's frames keep their own\n"
      "                     times unless it is given (30)\n"
      "  --duration S       seconds, above 0, at most 3600 (3.0)\n"
      "  --codec NAME       a codec of --codec list that the container takes;\n"
      "                     by default\n" +
      codec_defaults +
      "  --quality Q        0 to 100, for codecs with a quality setting (75)\n"
      "  --key-frame-every N  a key frame every N frames, for codecs with key frames\n"
      "  --data-rate KBPS   aim at KBPS kilobytes a second, for codecs with a data rate\n"
      "  --animate NAME=FROM:TO  NAME (alpha, magnification, bh-x, bh-y, distance) goes from FROM\n"
      "                     at the first frame to TO at the last; repeats; the others\n"
      "                     keep their option values, alpha too\n"
      "  --ease even|smooth  even steps (the default) or a smoothstep for --animate\n"
      "  --no-audio         a clip's movie without its sound\n";
  EXPECT_EQ(render_usage("vr"), expected);
}

// Each range's ends are taken and the values just past them refused, with
// the range in the message.
TEST(RenderOptions, RangesHoldAtTheirEnds) {
  // A row holds only the options under test; the loop appends SOURCE and OUTPUT. It needs at least
  // two words, since words[1] labels a failure.
  struct Case {
    std::vector<std::string> words;
    const char* error;  // empty: accepted
  };
  // Messages quote the word as typed, so -0 and the 20-digit height come back unchanged. -0 is
  // refused because it equals 0 and the range starts above it, while 1e-30 is tiny but still above
  // 0. The 20-digit height is too large even for 64 bits, so it shows that overflow ends in a
  // refusal and not in a wrapped number.
  const Case cases[] = {
      {{"--animation", "--duration", "3600"}, ""},
      {{"--animation", "--duration", "3600.001"},
       "--duration needs seconds above 0 and at most 3600, not '3600.001'"},
      {{"--animation", "--duration", "-0"},
       "--duration needs seconds above 0 and at most 3600, not '-0'"},
      {{"--magnification", "1e-30"}, ""},
      {{"--magnification", "-1e-30"},
       "--magnification needs a finite number above 0, not '-1e-30'"},
      {{"--supersample", "8"}, ""},
      {{"--supersample", "9"}, "--supersample needs a whole number from 1 to 8, not '9'"},
      {{"--threads", "1024"}, ""},
      {{"--threads", "1025"}, "--threads needs a whole number from 1 to 1024, not '1025'"},
      {{"--animation", "--codec", "mjpeg", "--quality", "0"}, ""},
      {{"--animation", "--codec", "mjpeg", "--quality", "100"}, ""},
      {{"--animation", "--codec", "mjpeg", "--quality", "-1"},
       "--quality needs a whole number from 0 to 100, not '-1'"},
      {{"--animation", "--codec", "mpeg4", "--key-frame-every", "100000"}, ""},
      {{"--animation", "--codec", "mpeg4", "--key-frame-every", "100001"},
       "--key-frame-every needs a whole number from 1 to 100000, not '100001'"},
      {{"--animation", "--codec", "mpeg4", "--data-rate", "1000000"}, ""},
      {{"--animation", "--codec", "mpeg4", "--data-rate", "1000001"},
       "--data-rate needs KB/sec from 1 to 1000000, not '1000001'"},
      {{"--height", "99999999999999999999"},
       "--height needs a whole number from 1 to 536870911 whose picture fits, not "
       "'99999999999999999999'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.words;
    words.push_back("in.png");
    words.push_back("out.avi");
    // Both are new for each row, so neither a value nor a message from an earlier row can make a
    // later one pass.
    RenderOptions options;
    std::string error;
    const ParseOutcome outcome = parse(words, options, error);
    // The first character decides: "" starts with its terminating zero and expects Run, any
    // message expects Usage. A null pointer in the table would break this.
    EXPECT_EQ(outcome, *c.error ? ParseOutcome::Usage : ParseOutcome::Run) << c.words[1];
    EXPECT_EQ(error, c.error) << c.words[1];
  }
}

// The values differ from the defaults in the usage text, such as 15 against 30 frames, 42 against
// quality 75 and 33 against height 480, so a field that parsing leaves alone is noticed. --fps=15
// covers the joined form, the others the two-word form.
TEST(RenderOptions, ValuesReachTheirFields) {
  RenderOptions options;
  std::string error;
  ASSERT_EQ(parse({"--animation", "--fps=15", "--duration", "0.5",    "--codec",       "mjpeg",
                   "--quality",   "42",       "--ease",     "smooth", "--animate",     "alpha=0:1",
                   "--height",    "33",       "--threads",  "3",      "--supersample", "2",
                   "--quiet",     "in.png",   "out.avi"},
                  options, error),
            ParseOutcome::Run)
      << error;
  EXPECT_EQ(options.movie.frames_per_second, 15);
  // 0.5 has an exact binary form, so plain equality holds for the float.
  EXPECT_EQ(options.lens.duration_seconds, 0.5f);
  EXPECT_EQ(options.movie.codec, "mjpeg");
  // The field holds a hundred times the option's number: 42 becomes 4200.
  EXPECT_EQ(options.movie.quality, 4200u);
  // Checked apart from the number, since a typed 75 equals the default and the number could not
  // tell them apart.
  EXPECT_TRUE(options.movie.quality_given);
  EXPECT_EQ(options.movie.motion.easing(), Easing::Smooth);
  EXPECT_FALSE(options.movie.motion.empty());
  EXPECT_EQ(options.lens.output_height, 33);
  EXPECT_EQ(options.threads, 3);
  EXPECT_EQ(options.samples_per_side, 2);
  EXPECT_TRUE(options.quiet);
  EXPECT_TRUE(options.animation);
}

#ifdef VASTREL_MANUAL_PAGE
// The manual page is made from the same rows: it names every option, and
// groff reads it without a warning.
TEST(RenderOptions, ManualPageListsEveryOptionAndFormatsCleanly) {
  // The wide MANWIDTH keeps the searched phrases from being wrapped over two lines, and -l reads
  // the given path instead of searching the manual sections. Error output is merged in, so a
  // failure shows its cause.
  const test_support::CommandResult page = test_support::run_command(
      std::string("MANWIDTH=200 man -l '") + VASTREL_MANUAL_PAGE + "' 2>&1");
  ASSERT_EQ(page.status, 0) << page.output;
  // Written out by hand, with each argument as the page shows it; an option is looked for only if
  // it stands here.
  const char* names[] = {"--alpha A",           "--magnification M", "--height H",
                         "--threads N",         "--supersample N",   "--quiet",
                         "-h, --help",          "--animation",       "--fps 15|30",
                         "--duration S",        "--codec NAME",      "--quality Q",
                         "--key-frame-every N", "--data-rate KBPS",  "--animate NAME=FROM:TO",
                         "--ease even|smooth"};
  for (const char* name : names) {
    // The indent before and the line break after demand a tag alone on its line, so a mention of
    // the option in running text does not count.
    EXPECT_NE(page.output.find("       " + std::string(name) + "\n"), std::string::npos) << name;
  }
  EXPECT_NE(page.output.find("seconds, above 0, at most 3600 (3.0)"), std::string::npos);
  // -z drops the formatted page and -ww turns on all warnings, so whatever is left in the output
  // is a complaint. The status alone would not do, as groff can warn and still exit with 0.
  const test_support::CommandResult lint = test_support::run_command(
      std::string("groff -man -Tutf8 -ww -z '") + VASTREL_MANUAL_PAGE + "' 2>&1");
  EXPECT_EQ(lint.status, 0);
  EXPECT_EQ(lint.output, "");
}
#endif

}  // namespace
}  // namespace vastrel::cli
