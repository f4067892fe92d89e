/*
 * Finds where a path's pieces begin in a single left-to-right scan, measuring characters with
 * mbrlen in the current locale, and lets the three text helpers copy their pieces out by those
 * offsets.
 */
#include "base/path_split.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace vastrel {

PathSplit split_path(const char* path) {
  PathSplit split;
  const std::size_t length = std::strlen(path);
  std::mbstate_t state{};
  std::size_t last_separator_end = 0;  // just past the last '\' or '/'
  std::size_t last_dot = std::string::npos;
  std::size_t drive_end = 0;
  std::size_t index = 0;
  int character = 0;
  while (index < length) {
    std::size_t size = std::mbrlen(path + index, length - index, &state);
    if (size == static_cast<std::size_t>(-1) || size == static_cast<std::size_t>(-2) || size == 0) {
      // Not a character of the locale: take the byte alone and start afresh.
      state = std::mbstate_t{};
      size = 1;
    }
    if (size == 1) {
      const char c = path[index];
      // This counts characters, not bytes: after a two-byte first character the colon sits at byte
      // 2 and drive_end becomes 3.
      if (character == 1 && c == ':') drive_end = index + 1;
      if (c == '\\' || c == '/') {
        last_separator_end = index + 1;
        last_dot = std::string::npos;  // a dot in the folder starts no extension
      } else if (c == '.') {
        last_dot = index;
      }
    }
    index += size;
    ++character;
  }
  split.folder = drive_end;
  split.name = last_separator_end > split.folder ? last_separator_end : split.folder;
  // C:a.b/c.txt gives 2, 6, 7 and 11. The comparison matters for .:x, whose only dot, at 0, lies
  // before the name at 2, so its extension is empty. A name such as .rc is all extension.
  split.extension = last_dot != std::string::npos && last_dot >= split.name ? last_dot : length;
  split.end = length;
  return split;
}

std::string drive_and_folder_of(const char* path) {
  const PathSplit split = split_path(path);
  return std::string(path, split.name);
}

std::string name_and_extension_of(const char* path) {
  const PathSplit split = split_path(path);
  return std::string(path + split.name, split.end - split.name);
}

std::string extension_of(const char* path) {
  const PathSplit split = split_path(path);
  return std::string(path + split.extension, split.end - split.extension);
}

}  // namespace vastrel
