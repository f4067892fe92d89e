// libFuzzer target for read_png.

#include "formats/png.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vastrel;
  // libpng insists on IHDR as the first chunk, right after the signature.
  const std::uint32_t width = fuzz::big_endian(data, size, 16, 4, 0);
  const std::uint32_t height = fuzz::big_endian(data, size, 20, 4, 0);
  if (fuzz::picture_too_large(width, height, 4)) return -1;
  fuzz::InputStream stream(data, size);
  if (!stream.get()) return 0;
  RasterImage image;
  image.create(0, 0, 3);
  read_png(image, stream.get());
  fuzz::forget_window_system_state();
  return 0;
}
