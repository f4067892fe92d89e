// One still frame (deflect + pack) of the reference lens mapping, reported in
// output megapixels per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "lens/deflection.h"

namespace {

using vastrel::RasterImage;

RasterImage gradient_source(int width, int height) {
  RasterImage image(width, height, 3);
  std::uint8_t* samples = image.buffer();
  // The cast keeps the low byte, and the shifted term changes every 512 samples, so the ramp's
  // blocks differ: sample 0 is 0, sample 512 is 3584 ^ 1, stored as 1.
  for (int i = 0; i < image.length(); ++i)
    samples[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
  return image;
}

void StillFrameReference(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  const int width = vastrel::output_width_for(height);
  const RasterImage source = gradient_source(1024, 768);
  RasterImage output(width, height, 3);
  // Three floats a pixel, handed from deflect_frame to pack_frame; allocated before the loop, so
  // its cost stays out of the timing.
  std::vector<float> accumulation(static_cast<std::size_t>(width) * height * 3, 0.0f);
  const auto no_progress = [](std::int32_t) {};
  for (auto _ : state) {
    vastrel::deflect_frame(source, accumulation.data(), width, height,
                           vastrel::FrameLens{0.2f, 1.0f, 0.66f, 0.5f}, no_progress);
    vastrel::pack_frame(accumulation.data(), output, false);
    // Nothing here reads the picture, so this keeps the compiler from dropping the work that fills
    // it.
    benchmark::DoNotOptimize(output.buffer());
  }
  // The total over all iterations; kIsRate divides it by the measured time.
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(width) * height * state.iterations() / 1e6,
                         benchmark::Counter::kIsRate);
}
// Each Arg is an output height, read through state.range(0).
BENCHMARK(StillFrameReference)->Arg(480)->Arg(1920)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
