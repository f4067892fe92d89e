// libFuzzer target for the clip reader: the input as a file of its own,
// opened by its content, every frame decoded (up to a bound) with its sound
// handed over, as vastrel-render reads a clip.
//
// FFmpeg's libraries are not instrumented, so the fuzzer sees the reader's
// own paths only: opening, the size checks, the display matrix, the times,
// the conversion and the cut-off end. Their crashes and leaks show all the
// same under AddressSanitizer.

#include <fcntl.h>

#include <string>

#include "fuzz_input.h"
#include "movie/clip_reader.h"

namespace {

// Frames decoded an input, at most: a few are enough to reach every path of
// the reader, and a clip of thousands of tiny frames would only measure the
// decoder.
constexpr int kMostFrames = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vastrel;
  fuzz::InputStream stream(data, size);
  if (!stream.get()) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fileno(stream.get()));
  ClipReader reader;
  // The frames' pixels at the picture readers' bound: 1024 x 1024.
  reader.limit_pixels(fuzz::kMaxFuzzSamples);
  if (!reader.open(path.c_str(), 1)) return 0;
  std::size_t sound_bytes = 0;
  const auto take_sound = [&](AVPacket*) {
    ++sound_bytes;
    return true;
  };
  ClipReader::AudioSink sink(take_sound);
  reader.set_audio_sink(&sink);
  RasterImage frame;
  std::int64_t pts = 0;
  for (int n = 0; n < kMostFrames; ++n) {
    if (reader.next_frame(frame, &pts) != ClipReader::Next::Frame) break;
  }
  return 0;
}
