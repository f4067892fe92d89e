/*
 * Decides from the arguments whether the program should start or only print a text, and holds the
 * two texts. The scan only reads argv, so the options it passes over are still there for Qt and
 * GLUT to take.
 */
#include "app/command_line.h"

#include <cstring>

namespace vastrel {

StartRequest start_request(int argc, char** argv) {
  // argv[0] is skipped as the program's own name; with nothing after it the loop never runs and
  // the answer is Run.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      return StartRequest::Help;
    }
    if (std::strcmp(argv[i], "--version") == 0) return StartRequest::Version;
  }
  return StartRequest::Run;
}

void print_help(std::FILE* stream) {
  std::fputs("usage: vastrel [--lensed] [Qt and GLUT options]\n"
             "       vastrel --help | --version\n"
             "Shows a picture through the gravitational lens of a black hole. The control\n"
             "panel loads the picture, places the lens and sets its strength, a zoom and the\n"
             "output height; it saves a deformed still or renders an AVI movie. The preview\n"
             "shows the source picture or the lensed view.\n"
             "\n"
             "options:\n"
             "  --lensed   start with the preview in the lensed view\n"
             "  --help     this text\n"
             "  --version  the program's version\n"
             "\n"
             "In the preview: L switches between the source picture and the lensed view,\n"
             "R draws the Einstein ring, a left click or a drag puts the lens centre under\n"
             "the pointer (lensed view), a right click opens a menu with these choices.\n"
             "vastrel-render makes the same stills and movies from the command line.\n",
             stream);
}

// The literals are joined at compile time, so VASTREL_VERSION must itself be a string literal;
// fputs adds no newline.
void print_version(std::FILE* stream) { std::fputs("vastrel " VASTREL_VERSION "\n", stream); }

}  // namespace vastrel
