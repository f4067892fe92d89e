#pragma once

// write_movie: arrays from any Python iterable into the movies vastrel-render
// writes, AVI through the program's movie writer and the other containers
// through MovieWriter, with the command line's codec rules and messages.

#include <pybind11/pybind11.h>

#include <string>

#include "python/keyword_options.h"

namespace vastrel::python {

namespace py = pybind11;

// Writes every array of `frames` (H × W × 3, all of one size) as a movie at
// `path`. Raises ValueError for bad keywords or frames, OSError when the
// file cannot be written, KeyboardInterrupt between frames; a movie stopped
// so keeps the frames before, and a file it would replace is left as it was.
void write_movie(const std::string& path, const py::handle& frames, const KeywordValues& keywords);

}  // namespace vastrel::python
