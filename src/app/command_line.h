#pragma once

// What the desktop program's own command line asks before any window opens:
// its help text or its version, printed instead of starting the program.

#include <cstdio>

namespace vastrel {

enum class StartRequest { Run, Help, Version };

// --help (or -h) asks for the help text, --version for the version; the
// first of them on the line counts. Anything else is left for --lensed, Qt
// and GLUT.
StartRequest start_request(int argc, char** argv);

void print_help(std::FILE* stream);
void print_version(std::FILE* stream);

}  // namespace vastrel
