#pragma once

// Files for the tests: whole files as bytes, in-memory streams, and scratch
// folders that clean up after themselves.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace vastrel::test_support {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// A whole file as text bytes, for comparing against std::string.
inline std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_whole_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const fs::path& path) {
  const std::string bytes = read_whole_file(path);
  return Bytes(bytes.begin(), bytes.end());
}

inline void write_file(const fs::path& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

inline bool file_exists(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file) std::fclose(file);
  return file != nullptr;
}

// A stream holding exactly these bytes, positioned at the start.
inline std::FILE* stream_of(const Bytes& bytes) {
  std::FILE* file = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
}

// Everything a stream holds.
inline Bytes contents_of(std::FILE* file) {
  std::fflush(file);
  Bytes bytes;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  return bytes;
}

// The names in a folder, exactly as bytes.
inline std::set<std::string> names_in_folder(const fs::path& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

// Gives the owner every right on `folder` and on the folders below it, so
// that a test that took rights away does not leave undeletable files behind.
inline void make_removable(const fs::path& folder) {
  std::error_code ignored;
  if (!fs::is_directory(fs::symlink_status(folder, ignored))) return;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    make_removable(it->path());
  }
}

// A fresh folder under the system's temporary folder, removed with all its
// content at the end of the scope.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "vastrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    make_removable(path_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const fs::path& path() const { return path_; }
  // A string, which the tests splice into shell commands as readily as they
  // pass it where a path is taken.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// One scratch folder for the whole test process, for tests whose files may
// outlive a single test; it is made again if a test removed it.
inline fs::path scratch_folder() {
  static const ScratchFolder folder;
  fs::create_directories(folder.path());
  return folder.path();
}

}  // namespace vastrel::test_support
