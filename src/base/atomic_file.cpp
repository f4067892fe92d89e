#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "base/interruption.h"
#include "base/paths.h"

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
  std::string resolved;
  // Written through any link, as opening it would, and the link kept.
  if (!resolve_symbolic_links(target, &resolved)) return false;
  mode_t mode = 0666;  // reduced by the umask, as for a new file
  bool keep_mode = false;
  struct stat info {};
  if (stat(resolved.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
      return false;
    }
    // Judged as opening it would be: with the effective ids and capabilities.
    if (faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0) return false;
    // The replacement is a new file of ours: set-user-id and set-group-id
    // are dropped, as editors drop them, so that no program of another's
    // becomes one that runs as us.
    mode = info.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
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
      // A folder that takes no new file (not writable, or sticky and not
      // ours) may still hold a file we can write: then it is written in
      // place, as opening it would.
      if (keep_mode && (saved == EACCES || saved == EPERM)) return open_in_place(resolved);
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
    temporary_slot_ = register_temporary(folder_fd_, name.c_str());
    return true;
  }
  discard();
  errno = EEXIST;
  return false;
}

bool AtomicFile::open_in_place(const std::string& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  stream_ = fdopen(fd, "wb");
  if (!stream_) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  target_ = target;
  in_place_ = true;
  return true;
}

bool AtomicFile::commit() {
  if (!stream_) return false;
  // The first failure's errno is what the caller reports.
  int failure = 0;
  const auto note = [&failure](bool ok) {
    if (!ok && failure == 0) failure = errno != 0 ? errno : EIO;
    return ok;
  };
  errno = 0;
  bool ok = note(std::fflush(stream_) == 0 && !std::ferror(stream_));
  ok = ok && note(fsync(fileno(stream_)) == 0);
  ok = note(std::fclose(stream_) == 0) && ok;
  stream_ = nullptr;
  if (!in_place_) {
    ok = ok && note(renameat(folder_fd_, temporary_.c_str(), AT_FDCWD, target_.c_str()) == 0);
    if (!ok) unlinkat(folder_fd_, temporary_.c_str(), 0);
    temporary_.clear();
  }
  discard();
  if (!ok) errno = failure;
  return ok;
}

void AtomicFile::discard() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  // Removed before it is taken off the signal handlers' list: a signal in
  // between then finds the name gone, instead of leaving the file behind.
  if (!temporary_.empty()) {
    unlinkat(folder_fd_, temporary_.c_str(), 0);
    temporary_.clear();
  }
  unregister_temporary(temporary_slot_);
  temporary_slot_ = -1;
  in_place_ = false;
  if (folder_fd_ >= 0) {
    ::close(folder_fd_);
    folder_fd_ = -1;
  }
}

void start_writeback(std::FILE* stream) {
  if (std::fflush(stream) != 0) return;  // the stream's error stays for the writer to see
#if defined(__linux__)
  // Offset and length 0: every page of the file written so far.
  sync_file_range(fileno(stream), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

}  // namespace vastrel
