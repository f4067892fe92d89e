#include "lens/frame_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lens/deflection.h"
#include "lens/frame_buffers.h"

#include "test_faults.h"

namespace vastrel {
namespace {

// The callback receives a row number; most tests have no use for it and pass this one, which
// ignores it.
const auto no_progress = [](std::int32_t) {};

RasterImage noise_source(int width, int height, int channels, std::mt19937& random) {
  RasterImage image(width, height, channels);
  std::uniform_int_distribution<int> sample(0, 255);
  for (int i = 0; i < image.length(); ++i)
    image.buffer()[i] = static_cast<std::uint8_t>(sample(random));
  return image;
}

struct Case {
  std::string name;
  int source_width, source_height, channels;
  int height;
  float magnification, bh_x, bh_y;
  std::vector<float> strengths;  // one frame each, in this order
  LensModel model = LensModel::Sis;
  float distance = kDefaultDistance;
};

FrameLens lens_of(const Case& c, float strength) {
  return {strength, c.magnification, c.bh_x, c.bh_y, c.model, c.distance};
}

// The cases again through every other lens model, at distances from the
// nearest allowed to far.
std::vector<Case> with_every_model(const std::vector<Case>& cases) {
  std::vector<Case> all = cases;
  const float distances[] = {kMinDistance, 7.5f, kDefaultDistance, 150.0f, kMaxDistance};
  int n = 0;
  for (std::int32_t m = 1; m < lens_model_count(); ++m) {
    for (Case c : cases) {
      c.model = lens_model_rows()[m].model;
      c.distance = distances[n++ % 5];
      c.name += std::string(", ") + lens_model_rows()[m].name + " at " + std::to_string(c.distance);
      all.push_back(c);
    }
  }
  return all;
}

// Floats print with the stream's default six significant digits, so a centre of 0.3076923191547394
// appears as 0.307692. To repeat a failing fixed case exactly, take its values from the table by
// name.
std::string describe(const Case& c) {
  std::ostringstream text;
  text << c.name << ": source " << c.source_width << "x" << c.source_height << "x" << c.channels
       << ", H " << c.height << ", m " << c.magnification << ", centre (" << c.bh_x << ", "
       << c.bh_y << "), strengths";
  for (float s : c.strengths) text << " " << s;
  return text.str();
}

std::vector<Case> fixed_cases() {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  return {
      {"defaults", 640, 480, 3, 480, 1.0f, 0.66f, 0.5f, {0.2f}},
      {"animation steps", 320, 240, 3, 200, 1.0f, 0.66f, 0.5f, {0.02f, 0.04f, 0.06f, 0.08f}},
      {"grey", 120, 90, 1, 100, 0.8f, 0.7f, 0.4f, {0.3f, 0.5f}},
      {"grey with alpha", 97, 61, 2, 61, 1.3f, 0.2f, 0.9f, {0.25f}},
      {"four channels", 50, 61, 4, 37, 0.37f, 0.21f, 0.83f, {0.55f, 0.6f}},
      {"one pixel source", 1, 1, 3, 20, 0.5f, 0.66f, 0.5f, {0.1f, 1.0f}},
      {"two pixel source", 2, 1, 3, 25, 0.02f, 0.66f, 0.5f, {1.0f}},
      {"one pixel grey", 1, 1, 1, 17, 0.02f, 0.5f, 0.5f, {0.0f, 0.01f}},
      {"two pixel column", 1, 2, 4, 9, 0.05f, 0.3f, 0.6f, {0.4f}},
      {"height 1", 64, 48, 3, 1, 1.0f, 0.66f, 0.5f, {0.2f, 0.0f}},
      {"height 2", 64, 48, 3, 2, 1.0f, 0.0f, 0.0f, {0.2f}},
      {"height 3", 64, 48, 1, 3, 0.9f, 1.33f, 1.0f, {1.0f}},
      {"height 7", 33, 20, 3, 7, 0.8f, 0.5f, 0.5f, {0.05f, 0.1f, 0.15f}},
      {"height 13, on the centre",
       33,
       20,
       3,
       13,
       1.0f,
       0.3076923191547394f,
       0.6153846383094788f,
       {0.3f, 0.6f}},
      {"height 256, on the centre", 300, 300, 3, 256, 1.0f, 0.5f, 0.5f, {0.7f, 0.0f, -0.7f}},
      {"height 200, on the centre", 200, 150, 4, 200, 1.0f, 0.32f, 0.48f, {0.05f, 1.0f}},
      {"rows wholly outside", 90, 70, 3, 120, 1.0f, 0.66f, 0.5f, {0.1f, 5.0f, 40.0f, 0.2f}},
      {"negative strength", 90, 70, 3, 48, 1.0f, 0.66f, 0.5f, {-0.3f, -2.0f}},
      {"strength beyond finite", 40, 30, 3, 256, 1.0f, 0.5f, 0.5f, {inf, 0.2f, -inf, nan}},
      {"strong zoom in", 64, 48, 3, 123, 40.0f, 0.6f, 0.45f, {0.001f, 0.01f}},
      {"magnification below the panel", 64, 48, 3, 95, 0.005f, 0.66f, 0.5f, {0.9f}},
      {"negative magnification", 64, 48, 3, 95, -0.7f, 0.66f, 0.5f, {0.2f}},
      {"centre off the picture", 64, 48, 3, 95, 1.0f, -0.5f, 2.0f, {0.5f, 3.0f}},
      {"width 641", 700, 500, 3, 481, 1.0f, 0.66f, 0.5f, {0.2f, 0.21f}},
      {"empty source", 0, 0, 3, 40, 1.0f, 0.66f, 0.5f, {0.2f}},
  };
}

// Parameters drawn across the control panel's ranges and somewhat beyond.
std::vector<Case> random_cases(std::mt19937& random, int count) {
  std::uniform_real_distribution<float> alpha(-0.2f, 1.4f);
  std::uniform_real_distribution<float> magnification(0.01f, 1.6f);
  std::uniform_real_distribution<float> bh_x(-0.2f, 1.5f);
  std::uniform_real_distribution<float> bh_y(-0.2f, 1.2f);
  std::uniform_int_distribution<int> height(1, 170);
  std::uniform_int_distribution<int> source_side(1, 160);
  std::uniform_int_distribution<int> channels(1, 4);
  std::uniform_int_distribution<int> frames(1, 4);
  std::vector<Case> cases;
  for (int n = 0; n < count; ++n) {
    Case c{"random " + std::to_string(n),
           source_side(random),
           source_side(random),
           channels(random),
           height(random),
           magnification(random),
           bh_x(random),
           bh_y(random),
           {}};
    // An animation: the strength grows in equal steps up to alpha.
    const float last = alpha(random);
    const int frame_count = frames(random);
    for (int f = 1; f <= frame_count; ++f) c.strengths.push_back(last * f / frame_count);
    cases.push_back(c);
  }
  return cases;
}

std::vector<SimdLevel> levels_here() {
  std::vector<SimdLevel> levels;
  for (SimdLevel level :
       {SimdLevel::Portable, SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512}) {
    if (FrameRenderer::supports(level)) levels.push_back(level);
  }
  return levels;
}

// hardware_concurrency may return 0 when it cannot tell, which leaves just 1 and 3. A machine with
// 8 threads gives 1, 3 and 8; one with 3 or fewer adds nothing, so no count is tested twice.
std::vector<int> thread_counts() {
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<int> counts{1, 3};
  if (hardware > 3) counts.push_back(hardware);
  return counts;
}

// Runs the case through the reference and through a renderer side by side,
// with separate deflect and pack calls and with render_frame, and compares
// the accumulation buffers after every frame and the packed pictures, both
// channel orders. Returns an empty string when all agree.
std::string compare_case(const Case& c, const RasterImage& source, FrameRenderer& renderer) {
  const int width = output_width_for(c.height);
  const std::size_t samples = static_cast<std::size_t>(width) * c.height * 3;
  // Start from values no frame writes (fractions, negatives, above 255):
  // pixels that stay outside keep them, and the packs must clamp them alike.
  std::vector<float> expected(samples);
  std::mt19937 junk(static_cast<unsigned>(samples));
  std::uniform_real_distribution<float> value(-100.0f, 400.0f);
  for (float& v : expected) v = value(junk);
  std::vector<float> actual = expected;
  std::vector<float> fused = expected;
  RasterImage expected_picture(width, c.height, 3);
  RasterImage actual_picture(width, c.height, 3);
  RasterImage fused_picture(width, c.height, 3);
  for (std::size_t f = 0; f < c.strengths.size(); ++f) {
    const float strength = c.strengths[f];
    deflect_frame(source, expected.data(), width, c.height, lens_of(c, strength), no_progress);
    renderer.deflect_frame(source, actual.data(), width, c.height, lens_of(c, strength),
                           no_progress);
    if (std::memcmp(expected.data(), actual.data(), samples * sizeof(float)) != 0) {
      for (std::size_t n = 0; n < samples; ++n) {
        if (std::memcmp(&expected[n], &actual[n], sizeof(float)) != 0) {
          const std::size_t pixel = n / 3;
          std::ostringstream text;
          text << "frame " << f << ": accumulation differs at column " << pixel % width << ", row "
               << pixel / width << ", channel " << n % 3 << ": " << expected[n] << " expected, "
               << actual[n] << " computed";
          return text.str();
        }
      }
    }
    const bool reverse = f % 2 == 1;
    pack_frame(expected.data(), expected_picture, reverse);
    renderer.pack_frame(actual.data(), actual_picture, reverse);
    if (std::memcmp(expected.data(), actual.data(), samples * sizeof(float)) != 0) {
      return "frame " + std::to_string(f) + ": accumulation differs after packing";
    }
    if (std::memcmp(expected_picture.buffer(), actual_picture.buffer(), samples) != 0) {
      return "frame " + std::to_string(f) + ": packed bytes differ";
    }
    renderer.render_frame(source, fused.data(), fused_picture, lens_of(c, strength), reverse,
                          no_progress);
    if (std::memcmp(expected.data(), fused.data(), samples * sizeof(float)) != 0) {
      return "frame " + std::to_string(f) + ": accumulation differs after render_frame";
    }
    if (std::memcmp(expected_picture.buffer(), fused_picture.buffer(), samples) != 0) {
      return "frame " + std::to_string(f) + ": bytes of render_frame differ";
    }
  }

  // In place: the output is its own accumulation, read in the order every
  // frame of the job packs it. The reference's buffer starts as the
  // picture's bytes do.
  const bool reverse = c.strengths.size() % 2 == 0;
  RasterImage in_place(width, c.height, 3);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t n = 0; n < samples; ++n)
    in_place.buffer()[n] = static_cast<std::uint8_t>(byte(junk));
  std::vector<float> reference(samples);
  for (std::size_t n = 0; n < samples; ++n) {
    const std::size_t channel = n % 3;
    const std::size_t from = reverse ? n - channel + (2 - channel) : n;
    reference[n] = in_place.buffer()[from];
  }
  for (std::size_t f = 0; f < c.strengths.size(); ++f) {
    const float strength = c.strengths[f];
    deflect_frame(source, reference.data(), width, c.height, lens_of(c, strength), no_progress);
    pack_frame(reference.data(), expected_picture, reverse);
    if (!renderer.render_frame(source, nullptr, in_place, lens_of(c, strength), reverse,
                               no_progress)) {
      return "frame " + std::to_string(f) + ": render_frame in place failed";
    }
    if (std::memcmp(expected_picture.buffer(), in_place.buffer(), samples) != 0) {
      return "frame " + std::to_string(f) + ": bytes of render_frame in place differ";
    }
  }
  return "";
}

TEST(FrameRenderer, GivesTheReferenceBytesFrameAfterFrame) {
  std::mt19937 random(20261220);
  std::vector<Case> cases = fixed_cases();
  for (Case& c : random_cases(random, 60)) cases.push_back(c);
  cases = with_every_model(cases);
  const std::vector<SimdLevel> levels = levels_here();
  ASSERT_FALSE(levels.empty());
  for (const Case& c : cases) {
    RasterImage source = c.source_width > 0
                             ? noise_source(c.source_width, c.source_height, c.channels, random)
                             : RasterImage();
    for (int threads : thread_counts()) {
      FrameRenderer renderer(threads);
      for (SimdLevel level : levels) {
        ASSERT_TRUE(renderer.force_simd_level(level));
        // Through the texel table, and sampling the source where it lies as
        // for sources too large to copy. Only the pack differs between
        // levels there, so one level is enough for that.
        for (const bool direct : {false, true}) {
          if (direct && level != levels.back()) continue;
          renderer.sample_directly_above(direct ? 0 : kMaxTexelCopyPixels);
          const std::string fault = compare_case(c, source, renderer);
          EXPECT_EQ(fault, "") << describe(c) << "; " << simd_level_name(level) << ", " << threads
                               << " threads" << (direct ? ", sampled where it lies" : "");
        }
      }
    }
  }
}

// The widest and tallest pictures the readers accept (715827882 x 1 or
// 1 x 715827882 with three channels, 536870911 x 1 with four) and the
// widest and tallest grey ones the picture type holds (2^31 - 1 samples),
// rendered at lens settings that reach far into them. Only the pages the
// lens reads are touched, so each takes a few megabytes of memory for its
// 2 GiB of address space. Under the sanitizers any position or length that
// overflows 32 bits on the way fails the test.
TEST(FrameRenderer, SourcesAtTheReadersLimitsGiveTheReferenceBytes) {
  struct Extreme {
    const char* name;
    std::int32_t width, height, channels;
  };
  const Extreme extremes[] = {
      {"widest of three channels", 715827882, 1, 3},
      {"tallest of three channels", 1, 715827882, 3},
      {"widest of four channels", 536870911, 1, 4},
      {"widest grey", 2147483647, 1, 1},
      {"tallest grey", 1, 2147483647, 1},
  };
  // A power of two, so that the middle row lies exactly on v = 0.5.
  const int height = 512, width = output_width_for(height);
  for (const Extreme& e : extremes) {
    SCOPED_TRACE(e.name);
    RasterImage source;
    // Not filled: untouched pages stay free.
    ASSERT_TRUE(source.create(e.width, e.height, e.channels));
    ASSERT_EQ(source.length(), std::int64_t{e.width} * e.height * e.channels);
    // A wide picture is one source height high, so a zoom out by its width
    // spreads the middle row's columns over it. A tall one is one source
    // height wide at the lens scale of 1 / height: column 0 lies on u = 0,
    // and a weak lens far to the right moves it just inside.
    const bool wide = e.width > e.height;
    const float magnification = wide ? static_cast<float>(0.75 / e.width) : 1.0f;
    const float bh_x = wide ? 0.66f : 1000.0f;
    const float strength = wide ? 0.0f : 1e-10f;
    // Samples the lens reads, and only those, get distinct values.
    int inside = 0;
    std::int64_t farthest = 0;
    for (int i = 0; i < height; ++i) {
      for (int k = 0; k < width; ++k) {
        const SourcePoint p = map_output_pixel(k, i, height, e.height,
                                               FrameLens{strength, magnification, bh_x, 0.5f});
        if (!(p.x > 0.0f && p.x < static_cast<float>(e.width) && p.y > 0.0f &&
              p.y < static_cast<float>(e.height))) {
          continue;
        }
        ++inside;
        const std::int64_t x = static_cast<std::int64_t>(p.x), y = static_cast<std::int64_t>(p.y);
        farthest = std::max(farthest, wide ? x : y);
        for (std::int64_t cy = y; cy <= std::min<std::int64_t>(y + 1, e.height - 1); ++cy) {
          for (std::int64_t cx = x; cx <= std::min<std::int64_t>(x + 1, e.width - 1); ++cx) {
            for (int c = 0; c < e.channels; ++c) {
              source.buffer()[(cx + cy * e.width) * e.channels + c] =
                  static_cast<std::uint8_t>(37 * k + 91 * i + 53 * c + 1);
            }
          }
        }
      }
    }
    ASSERT_GT(inside, 100) << "the lens settings no longer reach into the picture";
    EXPECT_GT(farthest, std::int64_t{9} * (wide ? e.width : e.height) / 10);

    std::vector<float> expected(static_cast<std::size_t>(width) * height * 3, 0.0f);
    RasterImage expected_picture(width, height, 3);
    deflect_frame(source, expected.data(), width, height,
                  FrameLens{strength, magnification, bh_x, 0.5f}, no_progress);
    pack_frame(expected.data(), expected_picture, false);
    for (int threads : {1, 4}) {
      FrameRenderer renderer(threads);
      for (SimdLevel level : levels_here()) {
        ASSERT_TRUE(renderer.force_simd_level(level));
        std::vector<float> accumulation(expected.size(), 0.0f);
        RasterImage picture(width, height, 3);
        renderer.render_frame(source, accumulation.data(), picture,
                              FrameLens{strength, magnification, bh_x, 0.5f}, false, no_progress);
        EXPECT_EQ(0, std::memcmp(expected_picture.buffer(), picture.buffer(),
                                 static_cast<std::size_t>(picture.length())))
            << simd_level_name(level) << ", " << threads << " threads";
      }
    }
  }
}

// A source just above the copy limit (4800 x 3600, 52 MB) renders within
// 60 MB more, in a child process: its texel table alone would take 69 MB.
TEST(FrameRenderer, LargeSourcesRenderWithoutATexelCopy) {
  const int source_width = 4800, source_height = 3600;
  ASSERT_GT(std::int64_t{source_width} * source_height, kMaxTexelCopyPixels);
  std::mt19937 random(7);
  const RasterImage source = noise_source(source_width, source_height, 3, random);
  const int height = 480, width = output_width_for(height);
  RasterImage expected(width, height, 3);
  {
    std::vector<float> accumulation(static_cast<std::size_t>(width) * height * 3, 0.0f);
    deflect_frame(source, accumulation.data(), width, height, FrameLens{0.2f, 1.0f, 0.66f, 0.5f},
                  no_progress);
    pack_frame(accumulation.data(), expected, false);
  }
  constexpr std::size_t kCap = std::size_t{60} << 20;
  const int status = test_support::run_with_allocation_cap(kCap, [&] {
    try {
      FrameRenderer renderer(2);
      std::vector<float> accumulation(static_cast<std::size_t>(width) * height * 3, 0.0f);
      RasterImage picture(width, height, 3);
      renderer.render_frame(source, accumulation.data(), picture,
                            FrameLens{0.2f, 1.0f, 0.66f, 0.5f}, false, no_progress);
      return std::memcmp(picture.buffer(), expected.buffer(),
                         static_cast<std::size_t>(picture.length())) == 0
                 ? 0
                 : 1;
    } catch (const std::bad_alloc&) {
      return 2;
    }
  });
  EXPECT_EQ(status, 0) << "1: other bytes than the reference, 2 or 90: allocated past the cap";
}

TEST(FrameRenderer, CentreCasesReallyHoldAnUndisplacedPixel) {
  // The "on the centre" cases above are only worth their name if a pixel of
  // theirs lies within the minimum radius.
  struct Centre {
    int height, column, row;
    float bh_x, bh_y;
  };
  const Centre centres[] = {
      {13, 4, 8, 0.3076923191547394f, 0.6153846383094788f},
      {256, 128, 128, 0.5f, 0.5f},
      {200, 64, 96, 0.32f, 0.48f},
  };
  for (const Centre& c : centres) {
    const SourcePoint still =
        map_output_pixel(c.column, c.row, c.height, 100, FrameLens{0.0f, 1.0f, c.bh_x, c.bh_y});
    const SourcePoint lensed =
        map_output_pixel(c.column, c.row, c.height, 100, FrameLens{0.6f, 1.0f, c.bh_x, c.bh_y});
    EXPECT_EQ(still.x, lensed.x) << c.height;
    EXPECT_EQ(still.y, lensed.y) << c.height;
  }
}

TEST(FrameRenderer, AnnouncesEveryRowInOrderOnTheCallingThreadBeforeComputingIt) {
  RasterImage source(800, 600, 3);
  source.fill_channel(90, 0);
  const int height = 300, width = output_width_for(height);
  // At strength 0 and magnification 1 every pixel but the left column and
  // the bottom row is inside, so each of those rows changes when computed.
  const float untouched = -1.0f;
  for (int threads : thread_counts()) {
    FrameRenderer renderer(threads);
    std::vector<float> accumulation(static_cast<std::size_t>(width) * height * 3, untouched);
    std::vector<int> rows;
    bool computed_too_early = false;
    bool other_thread = false;
    const std::thread::id caller = std::this_thread::get_id();
    auto record = [&](std::int32_t row) {
      if (std::this_thread::get_id() != caller) other_thread = true;
      const float* first_inside = &accumulation[(static_cast<std::size_t>(row) * width + 1) * 3];
      if (row > 0 && *first_inside != untouched) computed_too_early = true;
      rows.push_back(row);
    };
    renderer.deflect_frame(source, accumulation.data(), width, height,
                           FrameLens{0.0f, 1.0f, 0.66f, 0.5f}, record);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(height)) << threads;
    for (int i = 0; i < height; ++i) ASSERT_EQ(rows[i], i) << threads;
    EXPECT_FALSE(other_thread) << threads;
    EXPECT_FALSE(computed_too_early) << threads;
    EXPECT_EQ(accumulation[(static_cast<std::size_t>(height - 1) * width + 1) * 3], 90.0f);
  }
}

// Like compare_case, for supersampled frames against the reference's.
std::string compare_supersampled(const Case& c, const RasterImage& source, std::int32_t samples,
                                 FrameRenderer& renderer) {
  const int width = output_width_for(c.height);
  const std::size_t values = static_cast<std::size_t>(width) * c.height * 3;
  std::vector<float> expected(values);
  std::mt19937 junk(static_cast<unsigned>(values));
  std::uniform_real_distribution<float> value(-100.0f, 400.0f);
  for (float& v : expected) v = value(junk);
  std::vector<float> actual = expected;
  RasterImage expected_picture(width, c.height, 3);
  RasterImage actual_picture(width, c.height, 3);
  for (std::size_t f = 0; f < c.strengths.size(); ++f) {
    const float strength = c.strengths[f];
    const bool reverse = f % 2 == 1;
    deflect_frame_supersampled(source, expected.data(), width, c.height, lens_of(c, strength),
                               samples, no_progress);
    pack_frame(expected.data(), expected_picture, reverse);
    if (!renderer.render_frame_supersampled(source, actual.data(), actual_picture,
                                            lens_of(c, strength), samples, reverse, no_progress)) {
      return "frame " + std::to_string(f) + ": no memory";
    }
    for (std::size_t n = 0; n < values; ++n) {
      if (std::memcmp(&expected[n], &actual[n], sizeof(float)) != 0) {
        const std::size_t pixel = n / 3;
        std::ostringstream text;
        text << "frame " << f << ": accumulation differs at column " << pixel % width << ", row "
             << pixel / width << ", channel " << n % 3 << ": " << expected[n] << " expected, "
             << actual[n] << " computed";
        return text.str();
      }
    }
    if (std::memcmp(expected_picture.buffer(), actual_picture.buffer(), values) != 0) {
      return "frame " + std::to_string(f) + ": packed bytes differ";
    }
  }
  return "";
}

TEST(FrameRenderer, SupersampledFramesGiveTheReferenceBytesFrameAfterFrame) {
  std::mt19937 random(20261221);
  std::vector<Case> cases = fixed_cases();
  for (Case& c : random_cases(random, 12)) cases.push_back(c);
  // Four frames of one geometry: computing q, storing it, reading it twice.
  cases.push_back({"animation of one geometry",
                   160,
                   120,
                   3,
                   90,
                   1.0f,
                   0.6f,
                   0.45f,
                   {0.05f, 0.1f, 0.15f, 0.2f}});
  cases = with_every_model(cases);
  const std::vector<SimdLevel> levels = levels_here();
  for (const Case& c : cases) {
    if (c.height > 256) continue;  // the reference takes long at 481 with 9 samples a pixel
    RasterImage source = c.source_width > 0
                             ? noise_source(c.source_width, c.source_height, c.channels, random)
                             : RasterImage();
    for (int threads : {1, 3}) {
      FrameRenderer renderer(threads);
      for (SimdLevel level : levels) {
        ASSERT_TRUE(renderer.force_simd_level(level));
        for (std::int32_t samples : {2, 3}) {
          const std::string fault = compare_supersampled(c, source, samples, renderer);
          EXPECT_EQ(fault, "") << describe(c) << "; " << samples << " samples, "
                               << simd_level_name(level) << ", " << threads << " threads";
        }
      }
      // A source sampled where it lies, as the largest are.
      renderer.sample_directly_above(0);
      const std::string fault = compare_supersampled(c, source, 2, renderer);
      EXPECT_EQ(fault, "") << describe(c) << "; 2 samples, sampled directly, " << threads
                           << " threads";
      renderer.sample_directly_above(kMaxTexelCopyPixels);
    }
  }
}

// A dark pixel (the shadow) is black in every frame, whatever the frame
// before left there; a pixel whose point leaves the picture keeps it.
TEST(FrameRenderer, TheShadowIsBlackInEveryFrame) {
  RasterImage white(64, 48, 3), grey(48, 48, 3);
  std::memset(white.buffer(), 255, static_cast<std::size_t>(white.length()));
  std::memset(grey.buffer(), 128, static_cast<std::size_t>(grey.length()));
  const int height = 48, width = output_width_for(height);
  RasterImage picture(width, height, 3);
  FrameRenderer renderer(1);
  const FrameLens plain{0.0f, 1.0f, 0.5f, 0.5f};
  ASSERT_TRUE(renderer.render_frame(white, nullptr, picture, plain, false, no_progress));
  const FrameLens hole{0.3f, 1.0f, 0.5f, 0.5f, LensModel::Schwarzschild, kDefaultDistance};
  ASSERT_TRUE(renderer.render_frame(grey, nullptr, picture, hole, false, no_progress));
  const auto at = [&](int column) {
    return map_output_pixel(column, 24, height, grey.height(), hole);
  };
  // Column 32 lies at 0.17 from the centre, inside the shadow (about
  // 0.48 × 0.3); column 8 shows a point of the picture; column 63 one
  // beyond its right edge.
  ASSERT_TRUE(at(32).dark);
  ASSERT_FALSE(at(8).dark);
  ASSERT_TRUE(!at(63).dark && at(63).x >= 48.0f);
  EXPECT_EQ(picture.buffer()[picture.index_of(32, 24, 0)], 0);
  EXPECT_EQ(picture.buffer()[picture.index_of(8, 24, 1)], 128);
  EXPECT_EQ(picture.buffer()[picture.index_of(63, 24, 2)], 255);
}

TEST(FrameRenderer, OneSampleIsThePlainFrameAndEightAreTheReferences) {
  std::mt19937 random(7);
  const RasterImage source = noise_source(200, 150, 3, random);
  const int height = 120, width = output_width_for(height);
  const std::size_t values = static_cast<std::size_t>(width) * height * 3;
  FrameRenderer renderer(3);
  std::vector<float> plain(values, 0.0f), one(values, 0.0f);
  RasterImage plain_picture(width, height, 3), one_picture(width, height, 3);
  for (float strength : {0.1f, 0.2f, 0.3f}) {
    ASSERT_TRUE(renderer.render_frame(source, plain.data(), plain_picture,
                                      FrameLens{strength, 1.0f, 0.66f, 0.5f}, true, no_progress));
    ASSERT_TRUE(renderer.render_frame_supersampled(source, one.data(), one_picture,
                                                   FrameLens{strength, 1.0f, 0.66f, 0.5f}, 1, true,
                                                   no_progress));
    EXPECT_EQ(std::memcmp(plain_picture.buffer(), one_picture.buffer(), values), 0) << strength;
  }
  // The largest count, where the sums reach 64 × 255.
  RasterImage white(50, 40, 3);
  std::memset(white.buffer(), 255, static_cast<std::size_t>(white.length()));
  std::vector<float> expected(values, 0.0f), actual(values, 0.0f);
  RasterImage expected_picture(width, height, 3), actual_picture(width, height, 3);
  for (const RasterImage* picture : {&source, static_cast<const RasterImage*>(&white)}) {
    deflect_frame_supersampled(*picture, expected.data(), width, height,
                               FrameLens{0.25f, 0.9f, 0.5f, 0.5f}, kMaxSamplesPerSide, no_progress);
    pack_frame(expected.data(), expected_picture, false);
    ASSERT_TRUE(renderer.render_frame_supersampled(*picture, actual.data(), actual_picture,
                                                   FrameLens{0.25f, 0.9f, 0.5f, 0.5f},
                                                   kMaxSamplesPerSide, false, no_progress));
    EXPECT_EQ(std::memcmp(expected_picture.buffer(), actual_picture.buffer(), values), 0);
  }
  EXPECT_EQ(actual_picture.buffer()[actual_picture.index_of(60, 60, 0)], 255);
}

// Renders on several threads at once (the Python module's) each hold
// buffers; the count of bytes held must see every one of them.
TEST(FrameRenderer, BuffersHeldOnSeveralThreadsAreCountedExactly) {
  const std::int64_t before = FrameBuffers::bytes_held();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20000; ++i) {
        FrameBuffers buffers;
        ASSERT_TRUE(buffers.allocate(4, 3));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(FrameBuffers::bytes_held(), before);
}

}  // namespace
}  // namespace vastrel
