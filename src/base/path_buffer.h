#pragma once

#include <climits>
#include <cstddef>
#include <cstring>

namespace vastrel {

// A path buffer: a zero-terminated path in the locale's multibyte encoding,
// holding up to PATH_MAX - 1 bytes. A path that does not fit is refused,
// never cut.
class PathBuffer {
 public:
  static constexpr std::size_t kCapacity = PATH_MAX;

  const char* c_str() const { return text_; }
  bool empty() const { return text_[0] == '\0'; }
  std::size_t size() const { return std::strlen(text_); }
  void clear() { text_[0] = '\0'; }

  // Copies `path` in. Returns false, keeping the old content, when it does not
  // fit.
  bool assign(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length >= kCapacity) return false;
    std::memmove(text_, path, length + 1);
    return true;
  }

 private:
  char text_[kCapacity] = {};
};

}  // namespace vastrel
