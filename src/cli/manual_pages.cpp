// Writes the manual pages, vastrel-render.1 and vastrel.1, in groff's man
// macros. vastrel-render's options come from the same rows as its parser and
// its usage text, so the page cannot drift from the program. Run at build
// time:
//
//   vastrel-manual-pages VASTREL-RENDER.1 VASTREL.1

#include <cstdio>
#include <string>
#include <vector>

#include "cli/option_rows.h"
#include "cli/render_options.h"
#include "formats/picture_files.h"

namespace {

using vastrel::cli::OptionGroup;
using vastrel::cli::OptionRow;

// Text as groff reads it: a backslash and a minus escaped (a plain '-' is a
// hyphen, which breaks options copied from the page), and a line that would
// start with a control character guarded.
std::string escaped(const std::string& text) {
  // Goes through the text once; line_start says whether the next character opens a line. "--fps"
  // becomes "\-\-fps", and a line that begins ".avi" becomes "\&.avi", where \& prints nothing but
  // keeps groff from reading the dot as a request. Pass plain text only: markup would have its
  // backslashes turned into \e and show up on the page, and so would text that was escaped
  // already.
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    // True again only after a newline, so a dot or a quote inside a line stays as it is.
    line_start = c == '\n';
  }
  return out;
}

// Escapes first and adds the font changes afterwards, since escaped() would turn them into visible
// text. \fR goes back to roman, not to the font before, so these two do not nest.
std::string bold(const std::string& text) { return "\\fB" + escaped(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + escaped(text) + "\\fR"; }

// "--fps 15|30" with the name and each allowed value in bold, a value to
// fill in in italics.
std::string label(const OptionRow& row) {
  std::string text = bold(row.name);
  // The alias goes in front: the row of --help gives "-h, --help", with both names in bold.
  if (row.alias) text = bold(row.alias) + ", " + text;
  if (row.kind == vastrel::cli::ValueKind::Choice) {
    std::string choices;
    for (const vastrel::cli::OptionChoice& choice : row.choices()) {
      if (!choices.empty()) choices += "|";
      choices += bold(choice.text);
    }
    text += " " + choices;
  } else if (row.value_name) {
    text += " " + italic(row.value_name);
  }
  return text;
}

// Writes one entry for each row of the group, in the table's order. A row's help comes first as a
// filled paragraph, then its more_lines as a list, where it has one.
std::string option_entries(OptionGroup group) {
  std::string text;
  for (const OptionRow& row : vastrel::cli::render_option_rows()) {
    if (row.group != group) continue;
    const std::vector<std::string> lines = vastrel::cli::option_help_lines(row);
    // option_help_lines puts the more_lines at its end, indented by two spaces. Their number is
    // taken here so that the loop can stop before them; they are printed further down from
    // more_lines itself, without that indent.
    const std::size_t listed = row.more_lines ? row.more_lines().size() : 0;
    std::string help;
    // Adding listed to i, instead of subtracting it from the size, keeps the unsigned arithmetic
    // from wrapping. With two help lines and five listed ones, i takes the values 0 and 1. The
    // lines are joined by spaces because groff breaks the paragraph to its own width.
    for (std::size_t i = 0; i + listed < lines.size(); ++i) {
      if (!help.empty()) help += " ";
      help += lines[i];
    }
    // .TP takes the next line as the entry's tag, so the label must stay on one line and the help
    // must begin on the line after it.
    text += ".TP\n" + label(row) + "\n" + escaped(help) + "\n";
    if (listed > 0) {
      // .nf stops the filling, so that each listed line keeps a line of its own, and .RS indents
      // the list under its entry. .fi and .RE undo both before the next entry starts.
      text += ".RS\n.nf\n";
      for (const std::string& line : row.more_lines()) text += escaped(line) + "\n";
      text += ".fi\n.RE\n";
    }
  }
  return text;
}

// VASTREL_VERSION has to be a string literal, as it is joined to its neighbours by the
// preprocessed text alone. The date field is left empty, so the page's bytes do not depend on the
// day of the build.
std::string title(const char* name) {
  return std::string(".TH ") + name + " 1 \"\" \"Vastrel " VASTREL_VERSION "\" \"User Commands\"\n";
}

// Both pages use this section, so its wording is kept in one place. It ends with a newline because
// the .SH that follows it must begin a line.
std::string environment() {
  return ".SH ENVIRONMENT\n"
         ".TP\n.B VASTREL_SIMD\n" +
         escaped("portable, sse2, avx2 or avx512: compute with those kernels instead of the best "
                 "the processor has; the bytes are the same. A name that is none of these, or "
                 "kernels the processor cannot run, give a warning on standard error, and the "
                 "best kernels are used.") +
         "\n";
}

// Puts together literals that already hold groff markup, prose that goes through escaped(), and
// text from the option and extension tables. New text has to take one of these ways: a plain '-'
// in a literal would print as a hyphen, and markup inside escaped() would print as it is typed.
std::string render_page() {
  using vastrel::cli::join_extensions;
  // These come from the same format tables that main.cpp quotes in its errors, so a new reader or
  // writer reaches the page with the next build.
  const std::string readers = join_extensions(vastrel::reader_extensions(), ", ", "/");
  const std::string writers = join_extensions(vastrel::writer_extensions(), ", ", nullptr);
  // Options appear only through the option_entries calls below, one for each group: Picture and
  // Mode share a section, and Movie has its own. A new OptionGroup needs its own call here, or its
  // rows are left out of the page.
  return title("VASTREL-RENDER") +
         ".SH NAME\n"
         "vastrel-render \\- render a picture through the lens of a black hole\n"
         ".SH SYNOPSIS\n"
         ".B vastrel-render\n"
         "[\\fIoptions\\fR] \\fISOURCE\\fR \\fIOUTPUT\\fR\n"
         ".br\n"
         ".B vastrel-render \\-\\-animation\n"
         "[\\fImovie options\\fR] [\\fIoptions\\fR] \\fISOURCE\\fR \\fIOUTPUT\\fR\n"
         ".br\n"
         ".B vastrel-render\n"
         "[\\fImovie options\\fR] [\\fIoptions\\fR] \\fICLIP\\fR \\fIOUTPUT\\fR\n"
         ".br\n"
         ".B vastrel-render \\-\\-codec list\n"
         ".SH DESCRIPTION\n" +
         escaped("Renders SOURCE (" + readers +
                 ") through the black-hole lens as one still picture and writes OUTPUT (" +
                 writers + ", or their capital forms). The picture is 4 : 3, width = 4 x " +
                 "height / 3. An existing OUTPUT is replaced only by a complete new file.") +
         "\n.PP\n" +
         escaped("With --animation it writes a movie instead, the lens growing in equal steps "
                 "from frame to frame up to --alpha, or moving as --animate says. OUTPUT's "
                 "extension gives the container: " +
                 vastrel::cli::movie_extensions() +
                 "or AVI for .avi and any other name. --codec list shows the codecs this "
                 "machine's FFmpeg offers and the containers that take each.") +
         "\n.PP\n" +
         escaped(
             "A CLIP, a SOURCE of any other name, is a movie that FFmpeg's libraries read, "
             "known by its content. Each of its frames is lensed exactly as the still of "
             "that frame, from black: a pixel whose source point falls outside the frame is "
             "black. The movie keeps the clip's frame times (unless --fps is given), its "
             "height (unless --height is given) and its sound (unless --no-audio): copied where "
             "the container takes its codec, encoded again where not, and in AVI as 16-bit "
             "PCM at the clip's rate; GIF and WebP hold none.") +
         "\n.PP\n" +
         escaped("Values may also be given as --option=value. They are read as the nearest "
                 "single-precision number, with a decimal point whatever the locale.") +
         "\n.SH OPTIONS\n" + option_entries(OptionGroup::Picture) +
         option_entries(OptionGroup::Mode) +
         ".SH MOVIE OPTIONS\n"
         "These need \\fB\\-\\-animation\\fR or a \\fICLIP\\fR.\n" +
         option_entries(OptionGroup::Movie) +
         ".SH EXIT STATUS\n"
         ".TP\n0\nThe picture or the movie was written.\n"
         ".TP\n1\n" +
         escaped("SOURCE could not be read, OUTPUT could not be written, or the render failed: "
                 "one line on standard error says why, and any file that was there is unchanged.") +
         "\n.TP\n2\nWrong usage: a line that says what is wrong, then the usage text.\n"
         ".PP\n" +
         escaped("SIGINT, SIGTERM and SIGHUP remove the files not yet complete and end the "
                 "program as the signal says; a new movie is first finished with the frames it "
                 "has.") +
         "\n" + environment() +
         ".SH SEE ALSO\n"
         ".BR vastrel (1),\n"
         ".BR ffprobe (1)\n";
}

// Unlike render_page, this text is written by hand and reads no table. A change to the desktop
// program's options, keys or file formats has to be made here as well.
std::string desktop_page() {
  return title("VASTREL") +
         ".SH NAME\n"
         "vastrel \\- show a picture through the gravitational lens of a black hole\n"
         ".SH SYNOPSIS\n"
         ".B vastrel\n"
         "[\\fB\\-\\-lensed\\fR]\n"
         ".br\n"
         ".B vastrel\n"
         "\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n"
         ".SH DESCRIPTION\n" +
         escaped("Vastrel loads a picture (BMP, PNG, JPEG or PSD) and shows it in a preview "
                 "window. The control panel places the lens, sets its strength, a zoom, the "
                 "output height and an animation's length and frame rate; it saves one deformed "
                 "still (BMP, JPEG or PNG) or renders an animation in which the lens grows frame "
                 "by frame into an AVI movie, with a codec chosen in a dialog.") +
         "\n.PP\n" +
         escaped("The load dialog's second filter offers movies. With a clip loaded, the "
                 "preview shows its first frame, the still is its first frame lensed, and the "
                 "animation lenses every frame of the clip into the AVI movie, at the clip's "
                 "own frame rate.") +
         "\n.PP\n" +
         escaped("The lens is a singular isothermal sphere: every point of the output shows the "
                 "source point reached by moving a fixed distance, the strength, toward the lens "
                 "centre, so that an Einstein ring of that radius forms around it. The output is "
                 "always 4 : 3.") +
         "\n.SH OPTIONS\n"
         ".TP\n\\fB\\-\\-lensed\\fR\n"
         "Start with the preview in the lensed view.\n"
         ".TP\n\\fB\\-\\-help\\fR, \\fB\\-h\\fR\n"
         "Print a short help text and exit, opening no window.\n"
         ".TP\n\\fB\\-\\-version\\fR\n"
         "Print the version and exit, opening no window.\n"
         ".PP\n"
         "Qt's and GLUT's own options (such as \\fB\\-display\\fR) are passed on to them.\n"
         ".SH THE PREVIEW\n"
         ".TP\n.B L\n" +
         escaped("Switches between the source picture and the lensed view: the still that the "
                 "current settings would save, following the bars as they move.") +
         "\n.TP\n.B R\n"
         "Draws the Einstein ring over the lensed view (never into a saved picture).\n"
         ".TP\nA left click or a drag\n"
         "Puts the lens centre under the pointer, in the lensed view.\n"
         ".TP\nA right click\n"
         "Opens a menu with the same choices.\n" +
         environment() +
         ".SH SEE ALSO\n"
         ".BR vastrel\\-render (1)\n";
}

// Returns false after one line on standard error. The file is truncated when it is opened, so a
// failed write leaves a partial page at path.
bool write_page(const char* path, const std::string& page) {
  std::FILE* file = std::fopen(path, "w");
  if (!file) {
    std::perror(path);
    return false;
  }
  const bool written = std::fwrite(page.data(), 1, page.size(), file) == page.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result counts too: buffered data may reach the disk only now, and a full disk can first show
  // here.
  if (std::fclose(file) != 0 || !written) {
    std::perror(path);
    return false;
  }
  return true;
}

}  // namespace

// The order of the two arguments decides which page goes where; the names themselves are not
// checked.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s VASTREL-RENDER.1 VASTREL.1\n", argv[0]);
    return 2;
  }
  // The second page is written only if the first one was. Either failure gives status 1, so that a
  // build step running this program can stop.
  return write_page(argv[1], render_page()) && write_page(argv[2], desktop_page()) ? 0 : 1;
}
