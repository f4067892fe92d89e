// libFuzzer target for read_psd, run into a three- and a four-channel picture.

#include "formats/psd.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vastrel;
  // The header's missing bytes read as 255, as the reader reads them.
  const std::uint32_t height = fuzz::big_endian(data, size, 14, 4, 0xFFFFFFFFu);
  const std::uint32_t width = fuzz::big_endian(data, size, 18, 4, 0xFFFFFFFFu);
  if (fuzz::picture_too_large(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                              4)) {
    return -1;
  }
  for (int channels : {3, 4}) {
    fuzz::InputStream stream(data, size);
    if (!stream.get()) return 0;
    RasterImage image;
    image.clear(channels);
    read_psd(image, stream.get());
    fuzz::forget_window_system_state();
  }
  return 0;
}
