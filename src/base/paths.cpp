#include "base/paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "base/path_split.h"

namespace vastrel {
namespace {

// Rewrites `path` from its pieces; a result that does not fit leaves it as it
// was, with a line on standard output.
PathBuffer& rebuild_path(PathBuffer& path, const std::string& rebuilt) {
  if (!path.assign(rebuilt.c_str())) {
    std::printf("Path too long (%zu bytes, at most %zu), left as it was: %s\n", rebuilt.size(),
                PathBuffer::kCapacity - 1, path.c_str());
  }
  return path;
}

}  // namespace

PathBuffer& replace_extension(PathBuffer& path, const char* extension) {
  const PathSplit split = split_path(path.c_str());
  return rebuild_path(path, std::string(path.c_str(), split.extension) + "." + extension);
}

PathBuffer& insert_name_suffix(PathBuffer& path, const char* suffix) {
  const PathSplit split = split_path(path.c_str());
  return rebuild_path(path, std::string(path.c_str(), split.extension) + suffix +
                                std::string(path.c_str() + split.extension));
}

void folder_of(const char* path, PathBuffer& out) {
  // The folder of a path is never longer than the path.
  out.assign(drive_and_folder_of(path).c_str());
}

void program_folder(PathBuffer& out) {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
    out.clear();
    return;
  }
  path[length] = '\0';
  folder_of(path, out);
}

const char* const kSamplePictureName = "starfield.png";

std::string load_start_folder_for(const std::string& program_folder) {
  const auto holds_sample = [](const std::string& folder) {
    return access((folder + kSamplePictureName).c_str(), F_OK) == 0;
  };
  if (program_folder.empty() || holds_sample(program_folder)) return program_folder;
  // bin/ -> share/vastrel/, named without the "..".
  std::string prefix = program_folder.substr(0, program_folder.size() - 1);
  const std::size_t slash = prefix.rfind('/');
  if (slash == std::string::npos) return program_folder;
  const std::string installed = prefix.substr(0, slash + 1) + "share/vastrel/";
  return holds_sample(installed) ? installed : program_folder;
}

bool resolve_symbolic_links(std::string path, std::string* resolved) {
  for (int hops = 0; hops < 40; ++hops) {
    char link[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), link, sizeof link);
    if (length < 0) {
      if (errno != EINVAL && errno != ENOENT) return false;
      *resolved = path;  // not a link: the name itself
      return true;
    }
    if (static_cast<std::size_t>(length) >= sizeof link) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string target(link, static_cast<std::size_t>(length));
    if (target.front() == '/') {
      path = target;
    } else {
      const std::size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
  errno = ELOOP;
  return false;
}

}  // namespace vastrel
