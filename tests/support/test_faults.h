#pragma once

// Helpers for the fault tests: a small tmpfs that can be filled up, file
// permissions that hold even for root, a Shift_JIS locale, and a child process
// that may not allocate much.

#include <linux/capability.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_files.h"

#if defined(__SANITIZE_ADDRESS__)
#define VASTREL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VASTREL_TEST_ASAN 1
#endif
#endif
#ifdef VASTREL_TEST_ASAN
// From the sanitizers' allocator interface, which not every compiler ships as
// a header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace vastrel::test_support {

namespace fs = std::filesystem;

// A tmpfs of `bytes` mounted on a scratch folder, unmounted at the end of the
// scope. Mounting needs root (CAP_SYS_ADMIN); `why_not` says what failed.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::size_t bytes) {
    if (!folder_.ok()) {
      why_not_ = "no scratch folder";
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
      why_not_ = std::string("cannot mount a tmpfs (") + std::strerror(errno) + ")";
      return;
    }
    mounted_ = true;
  }
  ~SmallTmpfs() {
    if (mounted_) umount2(folder_.path().c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  fs::path operator/(const std::string& name) const { return folder_ / name; }

  // Fills the file system with one filler file until only `room` bytes are
  // left (rounded to whole pages), so that a write beyond them fails with "no
  // space left".
  void fill(std::size_t room = 0) const {
    const fs::path filler = folder_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    std::vector<char> block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    const off_t full = lseek(fd, 0, SEEK_END);
    if (room > 0 && full > static_cast<off_t>(room)) {
      // Shrinking frees the pages at the end.
      if (ftruncate(fd, full - static_cast<off_t>(room)) != 0) {
      }
    }
    ::close(fd);
  }
  // Makes the file system read-only, for root as for everyone.
  bool remount_read_only() const {
    return mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  // Makes room again.
  void drain() const {
    std::error_code ignored;
    fs::remove(folder_ / "filler", ignored);
  }

 private:
  ScratchFolder folder_;
  bool mounted_ = false;
  std::string why_not_;
};

// Within its scope this thread obeys file permissions even when it runs as
// root: the capabilities that override them are taken out of the effective
// set (they stay permitted and come back at the end of the scope).
// Capabilities belong to the thread, so nothing else in the process changes.
class ObeyFilePermissions {
 public:
  ObeyFilePermissions() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2];
    std::memcpy(reduced, saved_, sizeof reduced);
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~ObeyFilePermissions() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }
  ObeyFilePermissions(const ObeyFilePermissions&) = delete;
  ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;

  // True when permissions now hold: the capabilities were dropped, or the
  // process never had them.
  bool holds() const {
    const std::string probe_dir = (fs::temp_directory_path() / "vastrel-perm-XXXXXX").string();
    std::string name = probe_dir;
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    ::close(fd);
    chmod(name.c_str(), 0);
    const int again = ::open(name.c_str(), O_RDONLY);
    const bool denied = again < 0 && errno == EACCES;
    if (again >= 0) ::close(again);
    unlink(name.c_str());
    return denied;
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// Where a locale comes from: its name, and the folder it was compiled into
// when the machine does not have it installed (empty otherwise).
struct LocaleSource {
  std::string name;
  std::string folder;
};

// Switches LC_ALL for the scope and back. A locale from a folder of its own is
// loaded through LOCPATH, which is cleared again at once so that switching
// back finds the installed locales.
class ScopedLocale {
 public:
  explicit ScopedLocale(const LocaleSource& source) {
    const char* current = std::setlocale(LC_ALL, nullptr);
    saved_ = current ? current : "C";
    if (!source.folder.empty()) setenv("LOCPATH", source.folder.c_str(), 1);
    ok_ = std::setlocale(LC_ALL, source.name.c_str()) != nullptr;
    if (!source.folder.empty()) unsetenv("LOCPATH");
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

// A Shift_JIS locale this process can switch to, or an empty name. An
// installed one is used when the machine has it; otherwise one is compiled
// with localedef into `scratch`.
inline LocaleSource shift_jis_locale(const fs::path& scratch) {
  for (const char* name : {"ja_JP.SJIS", "ja_JP.sjis", "ja_JP.SHIFT_JIS", "ja_JP.shiftjis"}) {
    ScopedLocale probe({name, ""});
    if (probe.ok()) return {name, ""};
  }
  if (!fs::exists("/usr/share/i18n/charmaps/SHIFT_JIS.gz") &&
      !fs::exists("/usr/share/i18n/charmaps/SHIFT_JIS")) {
    return {};
  }
  const fs::path target = scratch / "ja_JP.SJIS";
  const std::string command = "localedef --no-warnings=ascii -i ja_JP -f SHIFT_JIS '" +
                              target.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  const LocaleSource made{"ja_JP.SJIS", scratch.string()};
  ScopedLocale probe(made);
  return probe.ok() ? made : LocaleSource{};
}

// A locale that writes numbers with a decimal comma (de_DE), or an empty
// name: an installed one when the machine has it, otherwise one compiled with
// localedef into `scratch`.
inline LocaleSource decimal_comma_locale(const fs::path& scratch) {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    ScopedLocale probe({name, ""});
    if (probe.ok()) return {name, ""};
  }
  const fs::path target = scratch / "de_DE.UTF-8";
  const std::string command =
      "localedef --no-warnings=ascii -i de_DE -f UTF-8 '" + target.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  const LocaleSource made{"de_DE.UTF-8", scratch.string()};
  ScopedLocale probe(made);
  return probe.ok() ? made : LocaleSource{};
}

// Runs `body` in a child process whose allocations are capped at `cap_bytes`
// beyond what the process already uses, and returns the child's exit status
// (-1 when it died of a signal). Under AddressSanitizer the cap is a hook that
// aborts on any single allocation above `cap_bytes`; otherwise it is the
// address-space limit.
inline int run_with_allocation_cap(std::size_t cap_bytes, const std::function<int()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
#ifdef VASTREL_TEST_ASAN
    static std::size_t cap;
    cap = cap_bytes;
    __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, std::size_t size) {
          if (size > cap) {
            std::fprintf(stderr, "allocation of %zu bytes beyond the cap\n", size);
            _exit(90);
          }
        },
        [](const volatile void*) {});
#else
    std::size_t in_use = 0;
    if (std::FILE* status = std::fopen("/proc/self/statm", "r")) {
      unsigned long pages = 0;
      if (std::fscanf(status, "%lu", &pages) == 1) in_use = pages * sysconf(_SC_PAGESIZE);
      std::fclose(status);
    }
    rlimit limit{in_use + cap_bytes, in_use + cap_bytes};
    setrlimit(RLIMIT_AS, &limit);
#endif
    const int status = body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vastrel::test_support
