// The render part of the lensed view, without a display: how long
// LensedPicture::refresh takes when one setting has changed, as it does for
// every step of a bar or a drag. A 1600 × 1200 source, output heights 480 and
// 1920; a change of strength (the lens mapping's tables are kept) and a change
// of the lens centre (they are made again). Each figure is the fastest, the
// median and the slowest of the repetitions: on a machine shared with other
// work the median and the slowest show what the others cost.
//
//   lensed_picture_bench [--quick]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/lensed_picture.h"
#include "bench_pictures.h"
#include "lens/lens_parameters.h"

namespace {

using vastrel::LensedPicture;
using vastrel::LensParameters;
using vastrel::RasterImage;
using Clock = std::chrono::steady_clock;

using vastrel::bench::photo_like_source;

struct Timing {
  double fastest_ms;
  double median_ms;
  double slowest_ms;
};

Timing timing_of(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front() * 1e3, seconds[seconds.size() / 2] * 1e3, seconds.back() * 1e3};
}

// Refreshes after `change` flips one setting between two values.
template <typename Change>
Timing refreshes(LensedPicture& lensed, const RasterImage& source, LensParameters& lens,
                 int repetitions, Change change) {
  std::vector<double> seconds;
  for (int i = 0; i < repetitions; ++i) {
    change(lens, i % 2 == 0);
    const Clock::time_point start = Clock::now();
    lensed.refresh(source, lens);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return timing_of(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const RasterImage source = photo_like_source(1600, 1200);
  std::printf("lensed picture: refresh after one change, 1600 x 1200 source\n"
              "(fastest / median / slowest, ms)\n");
  std::printf("  %-7s %-26s %-26s\n", "height", "strength changed", "lens centre changed");
  for (const int height : {480, 1920}) {
    LensedPicture lensed;
    LensParameters lens;
    lens.output_height = height;
    lensed.refresh(source, lens);  // buffers, threads and the source's texels made once
    const int repetitions = quick ? 5 : (height > 1000 ? 41 : 201);
    const Timing strength =
        refreshes(lensed, source, lens, repetitions,
                  [](LensParameters& l, bool up) { l.alpha = up ? 0.22f : 0.2f; });
    const Timing centre =
        refreshes(lensed, source, lens, repetitions,
                  [](LensParameters& l, bool up) { l.bh_x = up ? 0.67f : 0.66f; });
    std::printf("  %-7d %6.2f / %6.2f / %6.2f     %6.2f / %6.2f / %6.2f\n", height,
                strength.fastest_ms, strength.median_ms, strength.slowest_ms, centre.fastest_ms,
                centre.median_ms, centre.slowest_ms);
  }
  return 0;
}
