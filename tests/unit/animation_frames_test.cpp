/*
 * Checks the arithmetic and the loop that turn one source picture into a series of lensed frames,
 * and the way lens parameters move over those frames. The loop tests hand run_animation_frames
 * three hooks, copy out the packed bytes, then rebuild the same frames with deflect_frame and
 * pack_frame on a second accumulation buffer and compare the two byte for byte. Both buffers have
 * to be carried from frame to frame uncleared, since a pixel whose source point falls outside the
 * picture keeps the colour it had. Float results are compared exactly, so a change of precision in
 * the code under test shows up as a failure.
 */
#include "lens/animation_frames.h"

#include <gtest/gtest.h>

#include "lens/frame_renderer.h"
#include "lens/lens_motion.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace vastrel {
namespace {

// The count is the whole part of rate times duration, with the product taken in double. The row 30
// × 0.7f depends on it: the double product is just below 21 and is cut to 20, while a product
// rounded to single precision would be exactly 21.
TEST(AnimationFrames, FrameCountAndLoopFollowTheDoubleProduct) {
  struct Case {
    std::int32_t fps;
    float duration;
    std::int32_t frames;
  };
  // A duration of zero or less gives no frames at all, rather than a negative count.
  const Case cases[] = {
      {30, 3.0f, 90}, {15, 0.1f, 1},  // 1.5000000223...
      {30, 0.7f, 20},                 // 20.99999964..., not 21
      {15, 3.0f, 45}, {30, 10.0f, 300}, {30, 0.0f, 0}, {30, -1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps) + " x " + std::to_string(c.duration));
    EXPECT_EQ(animation_frame_count(c.fps, c.duration), c.frames);
    // The loop's own test agrees: frames 1..F and no more.
    if (c.frames >= 1) {
      EXPECT_TRUE(animation_has_frame(c.frames, c.fps, c.duration));
    }
    // For the rows with a count of 0 this asks about frame 1, so the loop must refuse even its
    // first frame.
    EXPECT_FALSE(animation_has_frame(c.frames + 1, c.fps, c.duration));
  }
}

// The strength is alpha × n / (fps × duration), with one rounding at the end. At 30 × 3.0 the
// divisor is 90, so frame 45 has half of 0.2, which is 0.1 or 0x3dcccccd.
TEST(AnimationFrames, StrengthGrowsInEqualStepsRoundedToSinglePrecision) {
  // 30 × 3.0: alpha × n / 90 in double, then rounded to single precision;
  // the last frame is exactly alpha. Values as bit patterns.
  struct Case {
    std::int32_t n;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {1, 0x3b11a2b4}, {2, 0x3b91a2b4}, {45, 0x3dcccccd}, {89, 0x3e4a8642}, {90, 0x3e4ccccd},
  };
  for (const Case& c : cases) {
    const float strength = animation_strength(c.n, 0.2f, 30, 3.0f);
    std::uint32_t bits = 0;
    // Copying the bytes is the defined way to look at a float's bits. A difference in the last
    // place then fails with two distinct integers, where printed decimals might look alike.
    std::memcpy(&bits, &strength, sizeof bits);
    EXPECT_EQ(bits, c.bits) << c.n;
  }
  EXPECT_EQ(animation_strength(90, 0.2f, 30, 3.0f), 0.2f);
  // 15 × 0.1: one frame at alpha / 1.5000000223517418, the product in double.
  EXPECT_EQ(animation_strength(1, 0.2f, 15, 0.1f), 0.13333334f);
  // Frame 7 of 90 at alpha 0.3: in single precision throughout it would be
  // 0.023333335.
  EXPECT_EQ(animation_strength(7, 0.3f, 30, 3.0f), 0.023333333432674408f);
  // The same formula in floats lands on a neighbouring value. This shows that frame 7 at alpha 0.3
  // really tells the two ways of computing apart; without it the check above could pass for
  // either.
  const float single = (7.0f * 0.3f) / (30.0f * 3.0f);
  EXPECT_NE(animation_strength(7, 0.3f, 30, 3.0f), single);
}

// A small picture and lens where frames can be told apart.
struct Scene {
  RasterImage source{40, 30, 3};
  LensParameters lens;
  std::int32_t fps = 30;
  Scene() {
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x) {
        std::uint8_t* p = source.buffer() + source.index_of(x, y, 0);
        // Red rises by 5 a column to 205 and green by 7 a row to 223. Neither wraps around in a
        // byte, so a colour tells which part of the source it came from.
        p[0] = static_cast<std::uint8_t>(10 + 5 * x);  // red
        p[1] = static_cast<std::uint8_t>(20 + 7 * y);  // green
        p[2] = 200;                                    // blue
      }
    }
    lens.output_height = 30;
    // A strong lens close to the left edge pushes some source points out of the picture as it
    // grows. The tests on kept pixels need that, and they assert that such pixels exist.
    lens.alpha = 0.9f;
    lens.bh_x = 0.05f;
    lens.duration_seconds = 0.1f;  // 3.0000000447 frames: 3
  }
};

TEST(AnimationFrames, RunsEachFrameOnceWithHooksInOrderAndPacksBlueGreenRed) {
  Scene scene;
  const std::int32_t width = output_width_for(scene.lens.output_height);
  const std::int32_t height = scene.lens.output_height;
  // Three floats a pixel, owned by the caller and zeroed here, because a pixel that has not yet
  // had a source point inside the picture shows whatever the buffer started with.
  std::vector<float> accumulation(static_cast<std::size_t>(width) * height * 3, 0.0f);
  RasterImage output(width, height, 3);
  std::vector<std::string> events;
  std::vector<std::vector<std::uint8_t>> frames;
  const auto start = [&](std::int32_t n, std::int32_t count) {
    events.push_back("frame " + std::to_string(n) + "/" + std::to_string(count));
  };
  int rows = 0;
  const auto row = [&](std::int32_t) { ++rows; };
  const auto finish = [&](const RasterImage& frame) {
    // The bytes are copied at once, as one output image serves the whole run.
    frames.emplace_back(frame.buffer(), frame.buffer() + frame.length());
    // True lets the loop go on; false would end it with AnimationEnd::Stopped.
    return true;
  };
  const std::int32_t count = animation_frame_count(scene.fps, scene.lens.duration_seconds);
  EXPECT_EQ(run_animation_frames(scene.source, scene.lens, scene.fps, count, accumulation.data(),
                                 output, {start, row, finish}),
            AnimationEnd::Complete);
  EXPECT_EQ(events, (std::vector<std::string>{"frame 1/3", "frame 2/3", "frame 3/3"}));
  // The row hook runs once for each output row of each frame.
  EXPECT_EQ(rows, 3 * height);
  ASSERT_EQ(frames.size(), 3u);

  // Frame n is the scalar mapping at its strength, carried on from frame
  // n - 1 where the source point falls outside, packed blue-green-red.
  std::vector<float> expected(accumulation.size(), 0.0f);
  RasterImage packed(width, height, 3);
  int kept_pixels = 0;
  for (int n = 1; n <= 3; ++n) {
    const float strength = animation_strength(n, scene.lens.alpha, scene.fps, 0.1f);
    const std::vector<float> before = expected;
    // The expected buffer is not cleared between frames, so pixels this call leaves alone still
    // hold frame n - 1, just as in the loop.
    deflect_frame(scene.source, expected.data(), width, height,
                  FrameLens{strength, 1.0f, scene.lens.bh_x, scene.lens.bh_y}, [](std::int32_t) {});
    pack_frame(expected.data(), packed, true);
    EXPECT_EQ(std::memcmp(packed.buffer(), frames[n - 1].data(), frames[n - 1].size()), 0) << n;
    for (std::size_t i = 0; i < expected.size(); i += 3) {
      // Counts pixels whose first two channels are the same as one frame earlier. Those still at
      // the initial zero are left out, since they never received a colour that could be kept.
      if (n > 1 && before[i] != 0.0f && expected[i] == before[i] &&
          expected[i + 1] == before[i + 1]) {
        ++kept_pixels;
      }
    }
  }
  EXPECT_GT(kept_pixels, 0);
  // Blue, green, red: the source's blue channel, 200 everywhere, is first.
  int blue_first = 0;
  // Red is 200 as well in source column 38 (10 + 5 × 38), and pixels that were never coloured are
  // 0. So the test asks for more than half of the pixels, not for one or for all.
  for (std::size_t i = 0; i < frames[2].size(); i += 3) blue_first += frames[2][i] == 200;
  EXPECT_GT(blue_first, static_cast<int>(frames[2].size() / 3 / 2));
}

TEST(AnimationFrames, APixelThatLeavesThePictureKeepsItsColourFromTheFrameBefore) {
  Scene scene;
  const std::int32_t width = output_width_for(scene.lens.output_height);
  const std::int32_t height = scene.lens.output_height;
  // A pixel whose source point is inside at frame 1 and outside at frame 2.
  int column = -1, line = -1;
  const float s1 = animation_strength(1, scene.lens.alpha, scene.fps, 0.1f);
  const float s2 = animation_strength(2, scene.lens.alpha, scene.fps, 0.1f);
  // Both bounds are strict: a point at exactly 0 or at exactly the width counts as outside.
  const auto inside = [&](SourcePoint p) {
    return p.x > 0.0f && p.x < scene.source.width() && p.y > 0.0f && p.y < scene.source.height();
  };
  // Both loops test column, so the search ends at the first match. A column still at -1 afterwards
  // means that there was none.
  for (int i = 0; i < height && column < 0; ++i) {
    for (int k = 0; k < width && column < 0; ++k) {
      const SourcePoint first = map_output_pixel(k, i, height, scene.source.height(),
                                                 FrameLens{s1, 1.0f, scene.lens.bh_x, 0.5f});
      const SourcePoint second = map_output_pixel(k, i, height, scene.source.height(),
                                                  FrameLens{s2, 1.0f, scene.lens.bh_x, 0.5f});
      if (inside(first) && !inside(second)) column = k, line = i;
    }
  }
  ASSERT_GE(column, 0) << "the scene has no such pixel";

  std::vector<float> accumulation(static_cast<std::size_t>(width) * height * 3, 0.0f);
  RasterImage output(width, height, 3);
  std::vector<std::array<std::uint8_t, 3>> pixel;
  const auto start = [](std::int32_t, std::int32_t) {};
  const auto row = [](std::int32_t) {};
  const auto finish = [&](const RasterImage& frame) {
    const std::uint8_t* p = frame.buffer() + frame.index_of(column, line, 0);
    pixel.push_back({p[0], p[1], p[2]});
    // Three frames are asked for, but the false returned after the second must end the run as
    // Stopped.
    return pixel.size() < 2;  // stop after frame 2
  };
  EXPECT_EQ(run_animation_frames(scene.source, scene.lens, scene.fps, 3, accumulation.data(),
                                 output, {start, row, finish}),
            AnimationEnd::Stopped);
  ASSERT_EQ(pixel.size(), 2u);
  // A pixel that was never coloured would be black in both frames and pass the next check for the
  // wrong reason.
  EXPECT_NE(pixel[0], (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(pixel[1], pixel[0]);
}

TEST(AnimationFrames, ParametersAreReadAfreshAtEveryFrame) {
  Scene scene;
  const std::int32_t width = output_width_for(scene.lens.output_height);
  std::vector<float> accumulation(static_cast<std::size_t>(width) * 30 * 3, 0.0f);
  RasterImage output(width, 30, 3);
  int frames = 0;
  const auto start = [](std::int32_t, std::int32_t) {};
  const auto row = [](std::int32_t) {};
  // Halving the rate after frame 1 leaves 1.5 frames: the loop ends after 1.
  const auto finish = [&](const RasterImage&) {
    ++frames;
    // This reaches the loop only because the rate is read again before each frame. 15 × 0.1f is
    // about 1.5, so frame 2 is refused although the count passed in is 3.
    scene.fps = 15;
    return true;
  };
  EXPECT_EQ(run_animation_frames(scene.source, scene.lens, scene.fps, 3, accumulation.data(),
                                 output, {start, row, finish}),
            AnimationEnd::Complete);
  EXPECT_EQ(frames, 1);
}

// Frame n sits at t = (n - 1) / (frames - 1) and the value is (1 - t) × from + t × to. Going from
// 2 to 1, frame 4 of 5 has t = 0.75 and gives 0.5 + 0.75 = 1.25. A single frame has no span to
// divide by and takes the first value.
TEST(LensMotion, FrameValuesGoFromFirstToLastRoundedToSinglePrecision) {
  struct Case {
    const char* what;
    float from, to;
    std::int32_t n, frames;
    Easing easing;
    float value;
  };
  const Case cases[] = {
      {"first", -0.3f, 1.6f, 1, 90, Easing::Even, -0.3f},
      {"last", -0.3f, 1.6f, 90, 90, Easing::Even, 1.6f},
      {"a quarter", 0.0f, 1.0f, 2, 5, Easing::Even, 0.25f},
      {"middle", 0.0f, 1.0f, 3, 5, Easing::Even, 0.5f},
      {"downwards", 2.0f, 1.0f, 4, 5, Easing::Even, 1.25f},
      {"one frame", 0.4f, 0.9f, 1, 1, Easing::Even, 0.4f},
      // t = 0.1: the double 0.9 × 0.1f + 0.1 × 0.3f, 0.1200000025..., is
      // held as the float nearest it.
      {"rounded", 0.1f, 0.3f, 2, 11, Easing::Even, 0.12000000476837158f},
      // Smoothstep 3t² - 2t³ at t = 0.25, 0.5 and 0.75.
      {"smooth, a quarter", 0.0f, 1.0f, 2, 5, Easing::Smooth, 0.15625f},
      {"smooth, middle", 0.0f, 1.0f, 3, 5, Easing::Smooth, 0.5f},
      {"smooth, three quarters", 0.0f, 1.0f, 4, 5, Easing::Smooth, 0.84375f},
      {"smooth, last", -0.3f, 1.6f, 90, 90, Easing::Smooth, 1.6f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(moving_value(c.from, c.to, c.n, c.frames, c.easing), c.value) << c.what;
  }
}

TEST(LensMotion, NamedParametersMoveAndTheOthersKeepTheirValuesAlphaToo) {
  LensParameters fixed;
  fixed.alpha = 0.15f;
  fixed.magnification = 1.5f;
  LensMotion motion;
  ASSERT_TRUE(motion.add({LensQuantity::BhX, -0.3f, 1.6f}));
  // A quantity can be given only one motion. The second is refused and the first stays in force,
  // as the bh_x values below show.
  EXPECT_FALSE(motion.add({LensQuantity::BhX, 0.0f, 1.0f}));
  for (std::int32_t n : {1, 45, 90}) {
    const FrameLens lens = motion.frame_lens(n, 90, fixed);
    EXPECT_EQ(lens.strength, 0.15f) << n;  // held, not growing
    EXPECT_EQ(lens.magnification, 1.5f);
    EXPECT_EQ(lens.bh_y, fixed.bh_y);
    EXPECT_EQ(lens.bh_x, moving_value(-0.3f, 1.6f, n, 90, Easing::Even));
  }
  ASSERT_TRUE(motion.add({LensQuantity::Alpha, 0.0f, 0.4f}));
  ASSERT_TRUE(motion.add({LensQuantity::Magnification, 1.0f, 2.0f}));
  ASSERT_TRUE(motion.add({LensQuantity::BhY, 0.2f, 0.8f}));
  // The easing applies to all motions together. Frame 3 of 5 has t = 0.5, which smoothstep leaves
  // at 0.5, so each value below is the midpoint of its range.
  motion.set_easing(Easing::Smooth);
  const FrameLens middle = motion.frame_lens(3, 5, fixed);
  EXPECT_EQ(middle.strength, 0.2f);
  EXPECT_EQ(middle.magnification, 1.5f);
  // 0.5 × -0.3f + 0.5 × 1.6f is 0.65000000596... in double: the float
  // nearest it lies below.
  EXPECT_EQ(middle.bh_x, 0.6499999761581421f);
  EXPECT_EQ(middle.bh_y, 0.5f);
}

TEST(LensMotion, APassingLensRunsFromOneEinsteinRadiusOutsideEachEdgeOfTheView) {
  struct Case {
    const char* what;
    float alpha, magnification;
    std::int32_t height;
    float from, to;  // the numbers the README gives for --animate bh-x=FROM:TO
  };
  const Case cases[] = {
      // 0.633 + (4/3 - 0.633) + 0.2f, as a float.
      {"the defaults", 0.2f, 1.0f, 480, -0.2f, 1.5333333f},
      // Zoomed out, the view reaches further: 0.633 - 1.266 - 0.3f and
      // 0.633 + 2 × (4/3 - 0.633) + 0.3f.
      {"zoom 0.5", 0.3f, 0.5f, 240, -0.933f, 2.3336666f},
      // 1333 columns of 1000 rows: the right edge at 1.333, not 4/3.
      {"a width cut short", 0.2f, 1.0f, 1000, -0.2f, 1.533f},
  };
  for (const Case& c : cases) {
    LensParameters lens;
    lens.alpha = c.alpha;
    lens.magnification = c.magnification;
    lens.output_height = c.height;
    // The lens starts alpha to the left of the view's left edge and ends alpha to the right of its
    // right edge. Unzoomed at 480 rows the edges are 0 and 640/480, giving -0.2 and 1.5333.
    const QuantityMotion motion = passing_motion(lens);
    EXPECT_EQ(motion.quantity, LensQuantity::BhX) << c.what;
    EXPECT_EQ(motion.from, c.from) << c.what;
    EXPECT_EQ(motion.to, c.to) << c.what;
  }
}

TEST(AnimationFrames, AFrameSourceGivesEachFrameItsLensWithThePixelsThatLeaveKept) {
  Scene scene;
  const std::int32_t width = output_width_for(scene.lens.output_height);
  const std::int32_t height = scene.lens.output_height;
  const std::size_t values = static_cast<std::size_t>(width) * height * 3;
  std::vector<std::vector<std::uint8_t>> frames;
  const auto start = [](std::int32_t, std::int32_t) {};
  const auto row = [](std::int32_t) {};
  const auto finish = [&](const RasterImage& frame) {
    frames.emplace_back(frame.buffer(), frame.buffer() + frame.length());
    return true;
  };
  // The centre slides off to the right while the lens grows: pixels near
  // the left edge see their source points leave the picture.
  const auto sliding = [](std::int32_t n) {
    // The centre goes 0.6, 1.0, 1.4 and the strength 0.3, 0.6, 0.9, so by frame 3 the centre is
    // past the right edge of a 4/3 view.
    return FrameLens{0.3f * n, 1.0f, 0.2f + 0.4f * n, 0.5f};
  };
  std::vector<float> accumulation(values, 0.0f);
  RasterImage output(width, height, 3);
  FrameRenderer renderer(2);
  ASSERT_EQ(run_animation_frames(scene.source, scene.lens, scene.fps, 3, accumulation.data(),
                                 output, {start, row, finish}, renderer, FrameSource{sliding, 1}),
            AnimationEnd::Complete);
  ASSERT_EQ(frames.size(), 3u);
  std::vector<float> expected(values, 0.0f);
  RasterImage packed(width, height, 3);
  for (int n = 1; n <= 3; ++n) {
    const FrameLens lens = sliding(n);
    deflect_frame(scene.source, expected.data(), width, height,
                  FrameLens{lens.strength, lens.magnification, lens.bh_x, lens.bh_y},
                  [](std::int32_t) {});
    pack_frame(expected.data(), packed, true);
    EXPECT_EQ(std::memcmp(packed.buffer(), frames[n - 1].data(), frames[n - 1].size()), 0) << n;
  }
  // And the case is worth its name: pixels inside at frame 2 and outside at
  // frame 3 show frame 2's colour in frame 3.
  int kept = 0;
  for (int i = 0; i < height; ++i) {
    for (int k = 0; k < width; ++k) {
      const auto inside = [&](int n) {
        const FrameLens lens = sliding(n);
        const SourcePoint p =
            map_output_pixel(k, i, height, scene.source.height(),
                             FrameLens{lens.strength, lens.magnification, lens.bh_x, lens.bh_y});
        return p.x > 0.0f && p.x < scene.source.width() && p.y > 0.0f &&
               p.y < scene.source.height();
      };
      // Only pixels that leave the picture between frames 2 and 3 are compared; the others get a
      // new colour.
      if (!inside(2) || inside(3)) continue;
      // Offset of the pixel's first byte: at a width of 40, row 2 and column 5 start at (2 × 40 +
      // 5) × 3 = 255.
      const std::size_t at = (static_cast<std::size_t>(i) * width + k) * 3;
      EXPECT_EQ(std::memcmp(&frames[1][at], &frames[2][at], 3), 0) << k << "," << i;
      ++kept;
    }
  }
  EXPECT_GT(kept, 0);

  // The program's growing lens with one sample: the frames of the plain
  // loop, byte for byte.
  std::vector<std::vector<std::uint8_t>> plain = std::move(frames);
  // A moved-from vector is valid but its contents are unspecified; clear() makes it empty for the
  // hook, which only appends.
  frames.clear();
  // The sliding run's colours are wiped, or they would show through wherever the next run keeps a
  // pixel.
  std::fill(accumulation.begin(), accumulation.end(), 0.0f);
  ASSERT_EQ(run_animation_frames(scene.source, scene.lens, scene.fps, 3, accumulation.data(),
                                 output, {start, row, finish}),
            AnimationEnd::Complete);
  std::vector<std::vector<std::uint8_t>> reference = std::move(frames);
  frames.clear();
  std::fill(accumulation.begin(), accumulation.end(), 0.0f);
  const auto growing = [&](std::int32_t n) { return growing_lens(n, scene.lens, scene.fps); };
  ASSERT_EQ(run_animation_frames(scene.source, scene.lens, scene.fps, 3, accumulation.data(),
                                 output, {start, row, finish}, renderer, FrameSource{growing, 1}),
            AnimationEnd::Complete);
  EXPECT_EQ(frames, reference);
  // Here plain holds the sliding lens's frames. Their difference from the growing ones shows that
  // the frame source decides the picture, so the equality above means something.
  EXPECT_NE(plain, reference);
}

}  // namespace
}  // namespace vastrel
