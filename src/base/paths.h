#pragma once

// Path-buffer operations on names: the output names the program proposes,
// and the folders its dialogs start in.

#include <string>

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

// Where the load dialog starts for a program in `program_folder` (separator
// included): that folder when it holds the sample picture, as in the build;
// for an installed program without it, the sample's installed folder
// share/vastrel/ beside bin/, when that holds it; else the program's folder.
std::string load_start_folder_for(const std::string& program_folder);
bool folder_exists(const std::string& folder);
// Whether a new file can be made in `folder` (it exists and this process may
// write there).
bool folder_is_writable(const std::string& folder);
// The user's pictures folder, separator included: what `xdg-user-dir
// PICTURES` prints when that is a folder, else the home folder ($HOME, else
// the password database's); empty when neither can be had.
std::string user_pictures_folder();

// Follows symbolic links from `path` to the name that opening it would
// create or write: the file behind the links, which need not exist yet (a
// dangling link names the file to create). False, with errno set, for a
// loop of links or a name beyond the path limit.
bool resolve_symbolic_links(std::string path, std::string* resolved);

}  // namespace vastrel
