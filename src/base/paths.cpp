/*
 * Edits names in a PathBuffer and looks up folders on the file system. The name edits cut the path
 * at split_path's offsets, build the result in a separate string and copy it back only if it fits.
 * The folder lookups fall back step by step: from the sample's folder to the program's, and from
 * xdg-user-dir's answer to the home folder. Link resolution works on text and readlink alone,
 * opening nothing.
 */
#include "base/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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
  // The old dot goes with the old extension, so `extension` comes without one: a.tar.gz with "avi"
  // becomes a.tar.avi.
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
  // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
  // counts as failure and the zero is written below.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
    out.clear();
    return;
  }
  path[length] = '\0';
  folder_of(path, out);
}

namespace {

// The sample picture's file name.
constexpr const char* kSamplePictureName = "starfield.png";

}  // namespace

std::string load_start_folder_for(const std::string& program_folder) {
  const auto holds_sample = [](const std::string& folder) {
    return access((folder + kSamplePictureName).c_str(), F_OK) == 0;
  };
  if (program_folder.empty() || holds_sample(program_folder)) return program_folder;
  // bin/ -> share/vastrel/, named without the "..".
  std::string prefix = program_folder.substr(0, program_folder.size() - 1);
  // With the last separator dropped, /opt/app/bin/ becomes /opt/app/bin; its last slash, at 8,
  // leaves /opt/app/ to extend. The last folder need not be called bin.
  const std::size_t slash = prefix.rfind('/');
  if (slash == std::string::npos) return program_folder;
  const std::string installed = prefix.substr(0, slash + 1) + "share/vastrel/";
  return holds_sample(installed) ? installed : program_folder;
}

bool folder_exists(const std::string& folder) {
  struct stat status;
  return !folder.empty() && stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool folder_is_writable(const std::string& folder) {
  // Making an entry in a folder takes search permission as well as write permission.
  return folder_exists(folder) && access(folder.c_str(), W_OK | X_OK) == 0;
}

namespace {

std::string with_separator(std::string folder) {
  // An empty folder stays empty; a slash added to it would name the root.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The first line xdg-user-dir prints for PICTURES; empty when it cannot be
// run or fails. Run directly, through no shell, with its error output gone.
std::string xdg_pictures_folder() {
  int pipe_ends[2];
  // Close-on-exec keeps the pipe's own ends out of the child; the copy dup2 makes as its standard
  // output stays open.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "xdg-user-dir";
  char which[] = "PICTURES";
  char* arguments[] = {program, which, nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, program, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the write end, read would not report the end of the output.
  close(pipe_ends[1]);
  std::string output;
  if (spawned == 0) {
    char chunk[512];
    ssize_t got = 0;
    while (output.size() < PATH_MAX &&
           ((got = read(pipe_ends[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))) {
      if (got > 0) output.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // Closed before the wait, so that a child with more to print than was read cannot block on a
  // full pipe while this process waits for it.
  close(pipe_ends[0]);
  if (spawned != 0) return {};
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return output.substr(0, output.find('\n'));
}

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

}  // namespace

std::string user_pictures_folder() {
  const std::string pictures = xdg_pictures_folder();
  if (folder_exists(pictures)) return with_separator(pictures);
  return with_separator(home_folder());
}

bool resolve_symbolic_links(std::string path, std::string* resolved) {
  // The last round must find a name that is no link, so 39 links in a row resolve and a 40th ends
  // in ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    char link[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), link, sizeof link);
    if (length < 0) {
      // EINVAL means the name exists but is no link, ENOENT that nothing is there yet; both end
      // the search successfully.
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
      // A relative target counts from the folder of the link: /a/b pointing to c gives /a/c.
      const std::size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
  errno = ELOOP;
  return false;
}

}  // namespace vastrel
