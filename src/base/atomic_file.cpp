#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace vastrel {
namespace {

constexpr int kNameAttempts = 100;

// A short name, so that a long target name still leaves room for it.
std::string temporary_name(unsigned attempt) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761u +
                       static_cast<unsigned long>(std::time(nullptr)) + attempt * 40503u;
  std::string name = ".vastrel-";
  for (int i = 0; i < 8; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    name += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
  }
  return name + ".tmp";
}

// The folder the kernel puts `path` in: up to its last '/', or the current
// folder. A '/' is never part of a multibyte character.
std::string kernel_folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool AtomicFile::open(const char* target) {
  discard();
  std::string resolved = target;
  mode_t mode = 0666;  // reduced by the umask, as for a new file
  bool keep_mode = false;
  struct stat info {};
  if (lstat(target, &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      // Write through the link, as opening it would, and keep the link.
      char real[PATH_MAX];
      if (!realpath(target, real)) return false;
      resolved = real;
      if (stat(real, &info) != 0) return false;
    }
    if (!S_ISREG(info.st_mode)) {
      errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
      return false;
    }
    // Judged as opening it would be: with the effective ids and capabilities.
    if (faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0) return false;
    mode = info.st_mode & 07777;
    keep_mode = true;
  } else if (errno != ENOENT) {
    return false;
  }

  folder_fd_ = ::open(kernel_folder_of(resolved).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) return false;
  for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = temporary_name(attempt);
    const int fd = openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int saved = errno;
      discard();
      errno = saved;
      return false;
    }
    if (keep_mode) fchmod(fd, mode);
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
      const int saved = errno;
      ::close(fd);
      unlinkat(folder_fd_, name.c_str(), 0);
      discard();
      errno = saved;
      return false;
    }
    target_ = resolved;
    temporary_ = name;
    return true;
  }
  discard();
  errno = EEXIST;
  return false;
}

bool AtomicFile::commit() {
  if (!stream_) return false;
  bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
  ok = ok && fsync(fileno(stream_)) == 0;
  ok = std::fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  ok = ok && renameat(folder_fd_, temporary_.c_str(), AT_FDCWD, target_.c_str()) == 0;
  if (!ok) unlinkat(folder_fd_, temporary_.c_str(), 0);
  temporary_.clear();
  discard();
  return ok;
}

void AtomicFile::discard() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temporary_.empty()) {
    unlinkat(folder_fd_, temporary_.c_str(), 0);
    temporary_.clear();
  }
  if (folder_fd_ >= 0) {
    ::close(folder_fd_);
    folder_fd_ = -1;
  }
}

}  // namespace vastrel
