// PNG writing cost by zlib level and row filter: each picture named on the
// command line (any file the program reads) is compressed in memory with
// each pair, and the median time of a few runs and the size are printed
// against libpng's defaults (level 6, every filter tried on every row).
// Usage: png_options_bench PICTURE...
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "formats/picture_files.h"
#include "image/raster_image.h"

namespace {

constexpr int kRuns = 5;

struct Filter {
  const char* name;
  int flags;  // 0: libpng's default choice
};

const Filter kFilters[] = {
    {"default", 0},        {"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},
    {"up", PNG_FILTER_UP}, {"paeth", PNG_FILTER_PAETH}, {"sub+up", PNG_FILTER_SUB | PNG_FILTER_UP},
};
const int kLevels[] = {1, 2, 3, 4, 6};

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flush(png_structp) {}

// The bytes of `image` as a PNG with this level and filter choice; empty on
// a libpng error.
std::vector<unsigned char> encode(const vastrel::RasterImage& image, int level, int filters) {
  std::vector<unsigned char> out;
  out.reserve(static_cast<std::size_t>(image.length()) + 4096);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height()));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append, flush);
  png_set_IHDR(png, info, image.width(), image.height(), 8,
               image.channels() == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (level != Z_DEFAULT_COMPRESSION) png_set_compression_level(png, level);
  if (filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  const std::size_t row_bytes = static_cast<std::size_t>(image.width()) * image.channels();
  for (int i = 0; i < image.height(); ++i) {
    rows[i] = const_cast<png_bytep>(image.buffer()) + row_bytes * (image.height() - 1 - i);
  }
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

double median_seconds(const vastrel::RasterImage& image, int level, int filters,
                      std::size_t* bytes) {
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    *bytes = encode(image, level, filters).size();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[kRuns / 2];
}

}  // namespace

int main(int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    vastrel::RasterImage image;
    if (vastrel::read_picture_file(image, argv[a], 3) != vastrel::LoadOutcome::Loaded) {
      std::printf("%s: not read\n", argv[a]);
      return 1;
    }
    std::size_t today = 0;
    const double today_seconds = median_seconds(image, Z_DEFAULT_COMPRESSION, 0, &today);
    std::printf("%s, %d x %d: today %zu bytes, %.3f s (median of %d)\n", argv[a], image.width(),
                image.height(), today, today_seconds, kRuns);
    std::printf("  level  filter    bytes      size   time      speed\n");
    for (int level : kLevels) {
      for (const Filter& filter : kFilters) {
        std::size_t bytes = 0;
        const double seconds = median_seconds(image, level, filter.flags, &bytes);
        std::printf("  %5d  %-8s %10zu  %5.1f %%  %.3f s  %5.2f x\n", level, filter.name, bytes,
                    100.0 * bytes / today, seconds, today_seconds / seconds);
      }
    }
  }
  return 0;
}
