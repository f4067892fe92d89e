#pragma once

#include <cstdint>

#include "lens/frame_kernels.h"

namespace vastrel {

// When a geometry's table of q (one 1 / r a pixel) is made and read. The
// first frame of a geometry computes q, as a still needs nothing more; the
// second computes and stores it; the ones after read it. The table only
// saves work: when its memory is refused, frames compute q, with the same
// bytes, and the table is tried again two frames on.
class QTableSchedule {
 public:
  void restart() { frames_ = 0; }
  kernels::QUse q_use() const {
    return frames_ <= 0   ? kernels::kComputeQ
           : frames_ == 1 ? kernels::kComputeAndStoreQ
                          : kernels::kReadQ;
  }
  void table_refused() { frames_ = -1; }
  void frame_done() {
    if (frames_ < 2) ++frames_;
  }

 private:
  int frames_ = 0;  // frames of this geometry, counted up to 2
};

// The column tables are padded to a whole number of SIMD groups.
inline std::int32_t padded_columns(std::int32_t width) {
  return (width + kernels::kColumnGroup - 1) / kernels::kColumnGroup * kernels::kColumnGroup;
}

}  // namespace vastrel
