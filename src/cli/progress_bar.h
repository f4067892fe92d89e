#pragma once

#include <cstdint>
#include <cstdio>

namespace vastrel::cli {

// A one-line bar on a terminal, redrawn only when its percentage changes.
// Draws nothing when disabled.
class ProgressBar {
 public:
  ProgressBar(std::FILE* stream, bool enabled) : stream_(stream), enabled_(enabled) {}
  void update(std::int32_t done, std::int32_t total);
  // Ends the line the bar is drawn on.
  void finish();

 private:
  std::FILE* stream_;
  bool enabled_;
  int shown_percent_ = -1;
};

}  // namespace vastrel::cli
