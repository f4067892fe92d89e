// libFuzzer target for read_jpeg.

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include "formats/jpeg.h"
#include "fuzz_input.h"

namespace {

struct PeekError {
  jpeg_error_mgr manager;
  std::jmp_buf resume;
};

[[noreturn]] void leave_peek(j_common_ptr info) {
  std::longjmp(reinterpret_cast<PeekError*>(info->err)->resume, 1);
}
void keep_quiet(j_common_ptr) {}

// The picture size the frame header claims, or false when libjpeg finds no
// frame header; the reader then meets the same fault itself.
bool claimed_size(const std::uint8_t* data, std::size_t size, std::int64_t* samples) {
  jpeg_decompress_struct info;
  PeekError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = leave_peek;
  error.manager.output_message = keep_quiet;
  jpeg_create_decompress(&info);
  if (setjmp(error.resume)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  *samples = static_cast<std::int64_t>(info.image_width) * info.image_height * info.num_components;
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vastrel;
  std::int64_t samples = 0;
  if (size > 0 && claimed_size(data, size, &samples) && fuzz::picture_too_large(samples, 1, 1)) {
    return -1;
  }
  fuzz::InputStream stream(data, size);
  if (!stream.get()) return 0;
  RasterImage image;
  image.clear(3);
  read_jpeg(image, stream.get());
  fuzz::forget_window_system_state();
  return 0;
}
