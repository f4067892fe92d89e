// The reference lens render against FrameRenderer, on the same inputs in one
// run: a still frame (the first frame of a job, tables built inside the
// timing) and an animation frame (a later frame of the same job), at output
// heights 480 and 1920, on one thread, on eight and on every hardware thread.
// A frame is deflect_frame followed by pack_frame, or for the fast path also
// render_frame, which packs each row as soon as it is computed (the "fused"
// rows). Prints output megapixels
// per second, the ratio to the reference, and how well the threads scale
// (speed-up over one thread divided by the thread count, counted up to
// eight). Each figure is the best of several repetitions. Then supersampled
// frames (render_frame_supersampled) at N = 2, 4 and 8 samples a side,
// against N = 1 on the same threads and SIMD level: their cost over N²
// times the N = 1 frame's. Last, the 1920-high animation frame in place on
// every hardware thread against its least memory traffic: the bytes it must
// read (the q table, the texel table once, the picture) and write (the
// picture), moved by a copy of half as many bytes on as many threads in the
// same run.
//
//   frame_renderer_bench [--quick] [--frames-only] [--simd portable|sse2|avx2|avx512]
// (--frames-only: no supersampled frames)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/worker_pool.h"
#include "bench_pictures.h"
#include "lens/deflection.h"
#include "lens/frame_renderer.h"
#include "lens/q_table_schedule.h"

namespace {

using vastrel::FrameRenderer;
using vastrel::RasterImage;
using Clock = std::chrono::steady_clock;

constexpr float kMagnification = 1.0f;
constexpr float kBhX = 0.66f;
constexpr float kBhY = 0.5f;
constexpr float kAlpha = 0.2f;
constexpr int kAnimationFrames = 90;

// The SIMD level every renderer of the run computes with.
vastrel::SimdLevel simd_level = FrameRenderer::best_simd_level();

void use_level(FrameRenderer& renderer) { renderer.force_simd_level(simd_level); }

using vastrel::bench::photo_like_source;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest repetition: on a machine shared with other work, the time
// least disturbed by it.
double best(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

struct Frame {
  int width, height;
  std::vector<float> accumulation;
  RasterImage output;
  Frame(int h)
      : width(vastrel::output_width_for(h)),
        height(h),
        accumulation(static_cast<std::size_t>(width) * h * 3, 0.0f),
        output(width, h, 3) {}
  double megapixels() const { return static_cast<double>(width) * height / 1e6; }
};

float animation_strength(int n) { return kAlpha * n / kAnimationFrames; }

const auto no_progress = [](std::int32_t) {};

// Seconds per frame of the reference path.
double time_reference(const RasterImage& source, Frame& frame, int repetitions) {
  std::vector<double> times;
  for (int r = 0; r < repetitions; ++r) {
    const Clock::time_point start = Clock::now();
    vastrel::deflect_frame(source, frame.accumulation.data(), frame.width, frame.height,
                           vastrel::FrameLens{animation_strength(r + 1), kMagnification, kBhX,
                                              kBhY},
                           no_progress);
    vastrel::pack_frame(frame.accumulation.data(), frame.output, true);
    times.push_back(seconds_since(start));
  }
  return best(times);
}

// Seconds for a supersampled frame: a still (the first of a fresh
// renderer) or an animation frame (frames 3, 4, ... of one renderer, whose
// q table is filled by frame 2). N = 1 is render_frame itself.
double time_supersampled(const RasterImage& source, Frame& frame, int threads, bool still,
                         int samples, int repetitions) {
  std::vector<double> times;
  FrameRenderer animation(threads);
  use_level(animation);
  for (int r = 0; r < repetitions + (still ? 0 : 2); ++r) {
    FrameRenderer fresh(threads);
    use_level(fresh);
    FrameRenderer& renderer = still ? fresh : animation;
    const Clock::time_point start = Clock::now();
    renderer.render_frame_supersampled(source, frame.accumulation.data(), frame.output,
                                       vastrel::FrameLens{still ? kAlpha
                                                                : animation_strength(1 + r % 90),
                                                          kMagnification, kBhX, kBhY},
                                       samples, !still, no_progress);
    if (still || r >= 2) times.push_back(seconds_since(start));
  }
  return best(times);
}

void fast_frame(FrameRenderer& renderer, const RasterImage& source, Frame& frame, float strength,
                bool reverse, bool fused) {
  if (fused) {
    renderer.render_frame(source, frame.accumulation.data(), frame.output,
                          vastrel::FrameLens{strength, kMagnification, kBhX, kBhY}, reverse,
                          no_progress);
    return;
  }
  renderer.deflect_frame(source, frame.accumulation.data(), frame.width, frame.height,
                         vastrel::FrameLens{strength, kMagnification, kBhX, kBhY}, no_progress);
  renderer.pack_frame(frame.accumulation.data(), frame.output, reverse);
}

// Seconds for the first frame of a fresh renderer: the still picture's cost.
double time_still(const RasterImage& source, Frame& frame, int threads, bool fused,
                  int repetitions) {
  std::vector<double> times;
  for (int r = 0; r < repetitions; ++r) {
    FrameRenderer renderer(threads);  // its threads start outside the timing
    use_level(renderer);
    const Clock::time_point start = Clock::now();
    fast_frame(renderer, source, frame, kAlpha, false, fused);
    times.push_back(seconds_since(start));
  }
  return best(times);
}

// Seconds per frame for frames 3, 4, ... of an animation job (the q table is
// filled by frame 2).
double time_animation(const RasterImage& source, Frame& frame, int threads, bool fused,
                      int repetitions) {
  FrameRenderer renderer(threads);
  use_level(renderer);
  fast_frame(renderer, source, frame, animation_strength(1), true, fused);
  fast_frame(renderer, source, frame, animation_strength(2), true, fused);
  std::vector<double> times;
  for (int r = 0; r < repetitions; ++r) {
    const Clock::time_point start = Clock::now();
    fast_frame(renderer, source, frame, animation_strength(3 + r % 87), true, fused);
    times.push_back(seconds_since(start));
  }
  return best(times);
}

// Seconds for copying `bytes` bytes between two buffers on `threads`
// threads, each its own slice: the best of `repetitions`.
double time_copy(std::size_t bytes, int threads, int repetitions) {
  std::vector<unsigned char> from(bytes, 1), to(bytes, 0);
  vastrel::WorkerPool pool(threads);
  const int slices = pool.size();
  const std::size_t slice = (bytes + slices - 1) / slices;
  std::vector<double> times;
  for (int r = 0; r < repetitions; ++r) {
    const Clock::time_point start = Clock::now();
    pool.run([&](int index) {
      const std::size_t first = std::min(bytes, slice * index);
      const std::size_t last = std::min(bytes, first + slice);
      std::memcpy(to.data() + first, from.data() + first, last - first);
    });
    times.push_back(seconds_since(start));
  }
  return best(times);
}

// The 1920-high animation frame, in place on every hardware thread, against
// a copy that moves as many bytes as the frame must.
void print_traffic_floor(const RasterImage& source, int threads, int repetitions) {
  Frame frame(1920);
  const double frame_seconds = time_animation(source, frame, threads, true, repetitions);
  const std::size_t stride = static_cast<std::size_t>(vastrel::padded_columns(frame.width));
  const std::size_t q_table = stride * frame.height * sizeof(float);
  const std::size_t texels =
      static_cast<std::size_t>(source.width() + 1) * (source.height() + 1) * sizeof(std::uint32_t);
  const std::size_t picture = static_cast<std::size_t>(frame.width) * frame.height * 3;
  const std::size_t traffic = q_table + texels + 2 * picture;
  const double copy_seconds = time_copy(traffic / 2, threads, repetitions);
  std::printf("\n1920 animation+ frame on %d threads against its least memory traffic\n", threads);
  std::printf("  reads q table %.1f MB + texels %.1f MB + picture %.1f MB, writes picture "
              "%.1f MB: %.1f MB\n",
              q_table / 1e6, texels / 1e6, picture / 1e6, picture / 1e6, traffic / 1e6);
  std::printf("  frame %.2f ms, copy of %.1f MB (as many bytes moved) %.2f ms: ratio %.2f\n",
              frame_seconds * 1e3, traffic / 2e6, copy_seconds * 1e3, frame_seconds / copy_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  bool frames_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--frames-only") == 0) {
      frames_only = true;
    } else if (std::strcmp(argv[i], "--simd") == 0 && i + 1 < argc) {
      const char* name = argv[++i];
      bool known = false;
      for (vastrel::SimdLevel level : {vastrel::SimdLevel::Portable, vastrel::SimdLevel::Sse2,
                                       vastrel::SimdLevel::Avx2, vastrel::SimdLevel::Avx512}) {
        if (std::strcmp(name, vastrel::simd_level_name(level)) == 0) {
          known = true;
          simd_level = level;
        }
      }
      if (!known || !FrameRenderer::supports(simd_level)) {
        std::fprintf(stderr, "SIMD level '%s' is not known or not run by this processor\n", name);
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--frames-only] [--simd portable|sse2|avx2|avx512]\n",
                   argv[0]);
      return 2;
    }
  }
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<int> thread_counts{1};
  if (hardware >= 8) thread_counts.push_back(8);
  if (hardware > 1 && hardware != 8) thread_counts.push_back(hardware);

  const RasterImage source = photo_like_source(1600, 1200);
  std::printf("source 1600x1200x3, magnification %.2f, centre (%.2f, %.2f), strength %.2f\n",
              kMagnification, kBhX, kBhY, kAlpha);
  std::printf("SIMD level %s (best here: %s), %d hardware threads\n",
              vastrel::simd_level_name(simd_level),
              vastrel::simd_level_name(FrameRenderer::best_simd_level()), hardware);
  std::printf("frame: reference, still or animation with deflect_frame + pack_frame, "
              "still+ or animation+ with render_frame\n");
  std::printf("%-6s %-10s %-8s %10s %10s %9s %12s\n", "height", "frame", "threads", "ms/frame",
              "Mpixel/s", "x ref", "scaling");

  for (int height : {480, 1920}) {
    Frame frame(height);
    const int reference_reps = quick ? 1 : (height > 1000 ? 5 : 21);
    const int fast_reps = quick ? 3 : (height > 1000 ? 21 : 201);
    const double reference = time_reference(source, frame, reference_reps);
    std::printf("%-6d %-10s %-8d %10.2f %10.1f %9s %12s\n", height, "reference", 1, reference * 1e3,
                frame.megapixels() / reference, "1.00", "");
    for (const char* kind : {"still", "animation", "still+", "animation+"}) {
      const bool still = std::strncmp(kind, "still", 5) == 0;
      const bool fused = kind[std::strlen(kind) - 1] == '+';
      double one_thread = 0.0;
      for (int threads : thread_counts) {
        const double seconds = still ? time_still(source, frame, threads, fused, fast_reps)
                                     : time_animation(source, frame, threads, fused, fast_reps);
        char scaling[32] = "";
        if (threads == 1) {
          one_thread = seconds;
        } else {
          // Against the target of 0.8 × threads, counted up to eight threads.
          const double speedup = one_thread / seconds;
          std::snprintf(scaling, sizeof scaling, "%.2f of %d", speedup / std::min(threads, 8),
                        std::min(threads, 8));
        }
        std::printf("%-6d %-10s %-8d %10.2f %10.1f %9.2f %12s\n", height, kind, threads,
                    seconds * 1e3, frame.megapixels() / seconds, reference / seconds, scaling);
      }
    }
  }

  print_traffic_floor(source, hardware, quick ? 3 : 21);
  if (frames_only) return 0;

  std::printf("\nsupersampled frames, N x N samples a pixel: cost / (N^2 x the N = 1 frame)\n");
  std::printf("%-6s %-10s %-8s %3s %10s %10s\n", "height", "frame", "threads", "N", "ms/frame",
              "/ N^2 x 1");
  for (int height : {480, 1920}) {
    Frame frame(height);
    for (bool still : {true, false}) {
      for (int threads : thread_counts) {
        double one = 0.0;
        for (int samples : {1, 2, 4, 8}) {
          if (height > 1000 && samples == 8 && threads == 1) continue;  // minutes
          const int reps = quick ? 1 : std::max(1, (height > 1000 ? 9 : 41) / (samples * samples));
          const double seconds = time_supersampled(source, frame, threads, still, samples, reps);
          if (samples == 1) one = seconds;
          std::printf("%-6d %-10s %-8d %3d %10.2f %10.2f\n", height, still ? "still" : "animation",
                      threads, samples, seconds * 1e3, seconds / (samples * samples * one));
        }
      }
    }
  }
  return 0;
}
