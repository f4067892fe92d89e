// libFuzzer target for read_bmp, run into a three- and a four-channel picture
// as the load action and the render paths use it.

#include "formats/bmp.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vastrel;
  const std::int32_t width = static_cast<std::int32_t>(fuzz::little_endian(data, size, 18, 4, 0));
  const std::int32_t height = static_cast<std::int32_t>(fuzz::little_endian(data, size, 22, 4, 0));
  if (fuzz::picture_too_large(width, height, 4)) return -1;
  for (int channels : {3, 4}) {
    fuzz::InputStream stream(data, size);
    if (!stream.get()) return 0;
    RasterImage image;
    image.clear(channels);
    read_bmp(image, stream.get());
    fuzz::forget_window_system_state();
  }
  return 0;
}
