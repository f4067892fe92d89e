// Writes the sample source picture that the build places next to the
// program: a star field over a coordinate grid, 4 : 3, as PNG. The grid makes
// the lens's pull visible at a glance, the stars show the Einstein ring.
//
//   make_sample_picture <output.png>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "formats/png.h"
#include "image/raster_image.h"

namespace {

using vastrel::RasterImage;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kGridSpacing = 40;
constexpr int kMajorGridEvery = 4;  // every fourth line is brighter
constexpr int kStarCount = 1400;

// A small deterministic generator, so every build writes the same bytes.
class Random {
 public:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  double unit() { return next() / 4294967296.0; }

 private:
  std::uint32_t state_ = 0x5eed1e55u;
};

struct Colour {
  double r, g, b;
};

void add(RasterImage& image, int x, int y, Colour colour, double amount) {
  if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return;
  std::uint8_t* pixel = image.buffer() + image.index_of(x, y, 0);
  const double channel[3] = {colour.r, colour.g, colour.b};
  for (int c = 0; c < 3; ++c) {
    const double value = pixel[c] + channel[c] * amount;
    pixel[c] = static_cast<std::uint8_t>(value > 255.0 ? 255.0 : value);
  }
}

void paint_background(RasterImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const double up = static_cast<double>(y) / image.height();
    for (int x = 0; x < image.width(); ++x) {
      std::uint8_t* pixel = image.buffer() + image.index_of(x, y, 0);
      pixel[0] = static_cast<std::uint8_t>(4 + 8 * up);
      pixel[1] = static_cast<std::uint8_t>(6 + 8 * up);
      pixel[2] = static_cast<std::uint8_t>(22 + 18 * up);
    }
  }
}

void paint_grid(RasterImage& image) {
  const Colour minor{30, 55, 95};
  const Colour major{70, 110, 170};
  for (int x = 0; x < image.width(); x += kGridSpacing) {
    const bool is_major = (x / kGridSpacing) % kMajorGridEvery == 0;
    for (int y = 0; y < image.height(); ++y) add(image, x, y, is_major ? major : minor, 1.0);
  }
  for (int y = 0; y < image.height(); y += kGridSpacing) {
    const bool is_major = (y / kGridSpacing) % kMajorGridEvery == 0;
    for (int x = 0; x < image.width(); ++x) {
      if (x % kGridSpacing != 0) add(image, x, y, is_major ? major : minor, 1.0);
    }
  }
}

// A star is a point with a soft glow whose size grows with its brightness.
void paint_star(RasterImage& image, double cx, double cy, double brightness, Colour colour) {
  const double radius = 0.6 + 2.2 * brightness * brightness * brightness;
  const int reach = static_cast<int>(std::ceil(radius * 2.5));
  for (int y = static_cast<int>(cy) - reach; y <= static_cast<int>(cy) + reach; ++y) {
    for (int x = static_cast<int>(cx) - reach; x <= static_cast<int>(cx) + reach; ++x) {
      const double dx = x + 0.5 - cx;
      const double dy = y + 0.5 - cy;
      const double falloff = std::exp(-(dx * dx + dy * dy) / (2 * radius * radius));
      add(image, x, y, colour, brightness * falloff);
    }
  }
}

void paint_stars(RasterImage& image) {
  const Colour tints[] = {
      {255, 255, 255}, {200, 220, 255}, {170, 200, 255}, {255, 240, 200}, {255, 200, 150},
  };
  Random random;
  for (int i = 0; i < kStarCount; ++i) {
    const double x = random.unit() * image.width();
    const double y = random.unit() * image.height();
    // Many faint stars, a few bright ones.
    const double brightness = 0.15 + 0.85 * std::pow(random.unit(), 4.0);
    const Colour tint = tints[random.next() % (sizeof tints / sizeof tints[0])];
    paint_star(image, x, y, brightness, tint);
  }
}

// A small elliptical galaxy just beside the default lens centre, so that the
// default lens draws it out into an arc of the Einstein ring.
void paint_galaxy(RasterImage& image) {
  const double cx = 338.0, cy = 252.0;
  const double major = 16.0, minor = 9.0;
  const double angle = 0.5;
  const double ca = std::cos(angle), sa = std::sin(angle);
  const Colour glow{255, 215, 160};
  for (int y = static_cast<int>(cy - 3 * major); y <= static_cast<int>(cy + 3 * major); ++y) {
    for (int x = static_cast<int>(cx - 3 * major); x <= static_cast<int>(cx + 3 * major); ++x) {
      const double dx = x + 0.5 - cx;
      const double dy = y + 0.5 - cy;
      const double along = (dx * ca + dy * sa) / major;
      const double across = (-dx * sa + dy * ca) / minor;
      const double d2 = along * along + across * across;
      add(image, x, y, glow, 0.9 * std::exp(-2.0 * d2) + 0.35 * std::exp(-0.5 * d2));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_picture <output.png>\n");
    return 2;
  }
  RasterImage image;
  if (!image.create(kWidth, kHeight, 3, RasterImage::Samples::Cleared)) {
    std::fprintf(stderr, "make_sample_picture: not enough memory for the picture\n");
    return 1;
  }
  paint_background(image);
  paint_grid(image);
  paint_stars(image);
  paint_galaxy(image);

  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = vastrel::write_png(image, file);
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "make_sample_picture: could not write %s\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
