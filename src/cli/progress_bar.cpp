/*
 * Turns row counts into a text bar that overwrites itself through a carriage return, until finish
 * completes it and ends the line.
 */
#include "cli/progress_bar.h"

namespace vastrel::cli {
namespace {
constexpr int kBarWidth = 40;
}

void ProgressBar::update(std::int32_t done, std::int32_t total) {
  if (!enabled_ || total <= 0) return;
  // Widened first, since done * 100 can overflow 32 bits. Row 120 of 480 gives 25 percent, 10 of
  // 40 marks.
  const int percent = static_cast<int>(std::int64_t{done} * 100 / total);
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  char bar[kBarWidth + 1];
  const int filled = percent * kBarWidth / 100;
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  std::fprintf(stream_, "\rrendering [%s] %3d%%", bar, percent);
  std::fflush(stream_);
}

void ProgressBar::finish() {
  if (!enabled_ || shown_percent_ < 0) return;
  update(1, 1);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

}  // namespace vastrel::cli
