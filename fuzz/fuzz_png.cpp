// libFuzzer target for read_png, against libpng reading the same file alone.
//
// libpng is not instrumented, so the fuzzer cannot see which chunks it gets
// past; a mutation of a critical chunk almost always dies on its CRC. The
// custom mutator below makes every chunk's CRC right again after mutating, so
// that the mutations reach the chunk handlers and the image data.

#include <zlib.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/png.h"
#include "fuzz_input.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

void fix_chunk_crcs(std::uint8_t* data, std::size_t size) {
  std::size_t at = 8;  // after the signature
  while (at + 12 <= size) {
    const std::uint32_t length = vastrel::fuzz::big_endian(data, size, at, 4, 0);
    if (length > size - at - 12) break;
    const std::size_t crc_at = at + 8 + length;
    const uLong crc = crc32(0, data + at + 4, static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i) data[crc_at + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at = crc_at + 4;
  }
}

// What `read` prints on standard output, caught in a memory file.
template <typename Read>
bool printed_while(Read read, std::string* printed) {
  std::fflush(stdout);
  const int caught = memfd_create("vastrel-fuzz-stdout", MFD_CLOEXEC);
  const int saved = dup(STDOUT_FILENO);
  if (caught < 0 || saved < 0) std::abort();
  dup2(caught, STDOUT_FILENO);
  const bool result = read();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  const off_t length = lseek(caught, 0, SEEK_END);
  printed->assign(static_cast<std::size_t>(length), '\0');
  if (length > 0 && pread(caught, &(*printed)[0], static_cast<std::size_t>(length), 0) != length) {
    std::abort();
  }
  close(caught);
  return result;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, max_size);
  // Now and then a CRC is left wrong, so that the reader meets those too.
  if (seed % 16 != 0) fix_chunk_crcs(data, size);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vastrel;
  // libpng insists on IHDR as the first chunk, right after the signature.
  const std::uint32_t width = fuzz::big_endian(data, size, 16, 4, 0);
  const std::uint32_t height = fuzz::big_endian(data, size, 20, 4, 0);
  if (fuzz::picture_too_large(width, height, 4)) return -1;
  // Read twice: read_png, which reads plain files' image data itself, and
  // libpng alone. They must agree on the result, every sample and every
  // line printed.
  fuzz::InputStream stream(data, size);
  fuzz::InputStream again(data, size);
  if (!stream.get() || !again.get()) return 0;
  RasterImage image;
  image.clear(3);
  RasterImage by_libpng;
  by_libpng.clear(3);
  std::string printed;
  std::string printed_by_libpng;
  const bool read = printed_while([&] { return read_png(image, stream.get()); }, &printed);
  const bool read_by_libpng =
      printed_while([&] { return read_png_through_libpng(by_libpng, again.get()); },
                    &printed_by_libpng);
  if (read != read_by_libpng || printed != printed_by_libpng ||
      image.width() != by_libpng.width() || image.height() != by_libpng.height() ||
      image.channels() != by_libpng.channels() ||
      (image.length() > 0 && std::memcmp(image.buffer(), by_libpng.buffer(),
                                         static_cast<std::size_t>(image.length())) != 0)) {
    __builtin_trap();
  }
  fuzz::forget_window_system_state();
  return 0;
}
