#pragma once

// Splitting a path into drive, folder, name and extension, character by
// character in the locale's multibyte encoding: the second byte of a
// double-byte character (表 in Shift_JIS ends in the byte of '\') is never
// taken for a separator, a dot or a colon.

#include <cstddef>
#include <string>

namespace vastrel {

// Byte offsets into the path. The pieces follow one another without gaps:
//   drive     [0, folder)        "C:" when the second character is ':'
//   folder    [folder, name)     up to and including the last '\' or '/'
//   name      [name, extension)  up to the last '.' after the folder
//   extension [extension, end)   from that '.', or empty
struct PathSplit {
  std::size_t folder = 0;
  std::size_t name = 0;
  std::size_t extension = 0;
  std::size_t end = 0;
};

PathSplit split_path(const char* path);

// The pieces as texts.
std::string drive_and_folder_of(const char* path);
std::string name_and_extension_of(const char* path);
std::string extension_of(const char* path);

}  // namespace vastrel
