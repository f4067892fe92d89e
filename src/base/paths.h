#pragma once

// Path-buffer operations on names: the output names the program proposes,
// and the folders its dialogs start in.

#include "base/path_buffer.h"

namespace vastrel {

// sun.bmp with "avi" becomes sun.avi; a name without extension gains one.
// sun.bmp with "_n" becomes sun_n.bmp. A result that does not fit leaves the
// path as it was, with a line on standard output.
PathBuffer& replace_extension(PathBuffer& path, const char* extension);
PathBuffer& insert_name_suffix(PathBuffer& path, const char* suffix);

// The drive and folder of `path`, separator included.
void folder_of(const char* path, PathBuffer& out);
// The folder of the running program; empty when it cannot be told.
void program_folder(PathBuffer& out);

}  // namespace vastrel
