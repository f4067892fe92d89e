// Each lens model's frame at height 1920 beside the isothermal one's, on one
// thread and on all: the animation frame (in place, the q table read) and
// the still (one frame of its geometry), with each model's cost as a ratio
// to sis. Also what a change of distance costs (the Schwarzschild profile
// built again), against the 16 ms of a display frame.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_pictures.h"
#include "lens/frame_renderer.h"
#include "lens/radial_rule.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median of `runs` timings of `work`.
template <typename Work>
double median_seconds(int runs, Work work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    work(i);
    times.push_back(seconds_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  using namespace vastrel;
  const RasterImage source = bench::photo_like_source(2560, 1920);
  const int height = 1920;
  RasterImage frame(output_width_for(height), height, 3);
  const auto no_progress = [](std::int32_t) {};
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const LensModel models[] = {LensModel::Sis, LensModel::PointMass, LensModel::Schwarzschild};

  std::printf("lens models, frame at height 1920 from a 2560 x 1920 source (median ms)\n");
  std::printf("%-14s %8s %10s %10s %10s %10s\n", "model", "threads", "animation", "x sis", "still",
              "x sis");
  for (int threads : {1, all}) {
    double sis_animation = 0.0, sis_still = 0.0;
    for (LensModel model : models) {
      FrameRenderer renderer(threads);
      // Frames of one geometry, the strength growing: as an animation runs.
      const double animation = median_seconds(threads == 1 ? 7 : 15, [&](int i) {
        const FrameLens lens{0.2f + 0.001f * i, 1.0f, 0.66f, 0.5f, model, kDefaultDistance};
        renderer.render_frame(source, nullptr, frame, lens, true, no_progress);
      });
      // A still: a fresh renderer's first frame, its profile already made.
      const double still = median_seconds(5, [&](int i) {
        FrameRenderer fresh(threads);
        const FrameLens lens{0.2f, 1.0f, 0.66f + 0.001f * i, 0.5f, model, kDefaultDistance};
        fresh.render_frame(source, nullptr, frame, lens, false, no_progress);
      });
      if (model == LensModel::Sis) {
        sis_animation = animation;
        sis_still = still;
      }
      std::printf("%-14s %8d %10.1f %10.2f %10.1f %10.2f\n", lens_model_row(model).name, threads,
                  animation * 1e3, animation / sis_animation, still * 1e3, still / sis_still);
    }
  }

  std::printf("\nschwarzschild profile for a new distance (median ms)\n");
  for (float distance : {kMinDistance, kDefaultDistance, 100.0f, 1000.0f, kMaxDistance}) {
    const double build = median_seconds(5, [&](int i) {
      LensTables tables;
      RadialRule rule;
      tables.rule_for({0.2f, 1.0f, 0.66f, 0.5f, LensModel::Schwarzschild, distance + 0.01f * i},
                      &rule);
    });
    std::printf("  distance %-8g %8.1f\n", distance, build * 1e3);
  }
  return 0;
}
