/*
 * Checks the path from an output pixel to a packed byte: a pixel is mapped to a source position,
 * the source is sampled there into a float accumulation buffer, and that buffer is clamped and
 * packed into an image. Deflection passes write over whatever the buffer already holds, so callers
 * clear it first and run strengths in order, and several tests depend on a pixel keeping its value
 * between passes. Expected values come from hand-worked numbers, from an independent model's
 * hashes and from a mapping rewritten inside the supersampling test. Many comparisons are exact,
 * so the single-precision rounding steps are part of the contract.
 */
#include "lens/deflection.h"

#include "test_pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vastrel {
namespace {

// The synthetic source of tests/tools/lens_reference.py.
using test_support::pattern_image;

// 64-bit FNV-1a: xor the byte in, then multiply, with the product wrapping modulo 2^64. The result
// depends on byte order, so swapped channels or shifted rows change it.
std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

const auto no_progress = [](std::int32_t) {};

TEST(MapOutputPixel, NoLensNoZoomKeepsTheGridButForSinglePrecision) {
  struct Case {
    int k, i;
    float strength;
    float x, y;
  };
  // Floats between 256 and 512 lie 2^-15 apart, so this is about 320.00003. The exact comparison
  // below demands that neighbour and rejects 320 itself.
  const float just_above_320 = std::nextafter(320.0f, 1000.0f);
  const Case cases[] = {
      {0, 0, 0.0f, 0.0f, 0.0f},
      {1, 1, 0.0f, 1.0f, 1.0f},
      {320, 240, 0.0f, just_above_320, 240.0f},
  };
  for (const Case& c : cases) {
    const SourcePoint p =
        map_output_pixel(c.k, c.i, 480, 480, FrameLens{c.strength, 1.0f, 0.66f, 0.5f});
    EXPECT_EQ(p.x, c.x) << c.k << "," << c.i;
    EXPECT_EQ(p.y, c.y) << c.k << "," << c.i;
  }
}

TEST(MapOutputPixel, LensPullsTowardTheCentreAndFlipsInsideTheRing) {
  const SourcePoint corner = map_output_pixel(0, 0, 480, 480, FrameLens{0.2f, 1.0f, 0.66f, 0.5f});
  // Worked by hand: the corner is (-0.66, -0.5) from the lens, distance 0.82801. Moving 0.2 along
  // the unit vector gives (0.15942, 0.12077), and times 480 that is (76.52, 57.97).
  EXPECT_NEAR(corner.x, 76.52085, 1e-4);
  EXPECT_NEAR(corner.y, 57.97034, 1e-4);
  // Just left of the centre, inside the Einstein ring: the far side.
  const SourcePoint inner =
      map_output_pixel(316, 240, 480, 480, FrameLens{0.2f, 1.0f, 0.66f, 0.5f});
  // The lens centre is at column 316.8. Pixel 316 is only 0.0017 to its left in plane units, and
  // the 0.2 shift carries it to 0.8583, which times 480 is 412, on the right-hand side.
  EXPECT_NEAR(inner.x, 412.00003, 1e-4);
  // The row is not exactly 240 because a tiny rounding error in the vertical offset grows when it
  // is divided by the very short distance to the centre.
  EXPECT_NEAR(inner.y, 239.99850, 1e-4);
}

TEST(MapOutputPixel, PointOnTheLensCentreIsNotDisplaced) {
  // With H = 256 the plane coordinates of pixel (128, 128) are 0.5 exactly,
  // so a lens centred there leaves a distance below the minimum radius.
  const SourcePoint p = map_output_pixel(128, 128, 256, 300, FrameLens{0.7f, 1.0f, 0.5f, 0.5f});
  // Plane coordinate 0.5 times the source height 300 gives 150 on both axes; the horizontal axis
  // is scaled by the height too. Normalising a zero distance would otherwise spoil both values.
  EXPECT_EQ(p.x, 150.0f);
  EXPECT_EQ(p.y, 150.0f);
}

TEST(DeflectFrame, StrengthZeroLeavesLeftColumnAndBottomRowBlack) {
  RasterImage source(640, 480, 3);
  source.fill_channel(200, 0);
  source.fill_channel(100, 1);
  source.fill_channel(50, 2);
  std::vector<float> accumulation(640 * 480 * 3, 0.0f);
  deflect_frame(source, accumulation.data(), 640, 480, FrameLens{0.0f, 1.0f, 0.66f, 0.5f},
                no_progress);
  RasterImage output(640, 480, 3);
  pack_frame(accumulation.data(), output, false);
  // At strength 0 this pixel maps to x = 0, and a position counts as inside only when it is
  // strictly greater than 0. The cleared 0 therefore stays, as it does for row 0 below.
  EXPECT_EQ(output.buffer()[output.index_of(0, 100, 0)], 0);
  EXPECT_EQ(output.buffer()[output.index_of(100, 0, 1)], 0);
  EXPECT_EQ(output.buffer()[output.index_of(1, 1, 0)], 200);
  EXPECT_EQ(output.buffer()[output.index_of(1, 1, 1)], 100);
  EXPECT_EQ(output.buffer()[output.index_of(1, 1, 2)], 50);
}

TEST(DeflectFrame, SampleJustRightOfAWholeNumberComesOutOneLower) {
  // Pixel (320, 240) reads X = 320.00003: a darker right neighbour pulls the
  // truncated blend one below the sample itself.
  RasterImage source(640, 480, 3);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) source.buffer()[source.index_of(x, y, 0)] = x <= 320 ? 200 : 0;
  }
  std::vector<float> accumulation(640 * 480 * 3, 0.0f);
  deflect_frame(source, accumulation.data(), 640, 480, FrameLens{0.0f, 1.0f, 0.66f, 0.5f},
                no_progress);
  // The blend is 200 * (1 - 0.00003) + 0 * 0.00003, about 199.99, and truncation makes it 199.
  // Rounding to nearest would give 200 and fail here.
  EXPECT_EQ(accumulation[(240 * 640 + 320) * 3 + 0], 199.0f);
}

TEST(DeflectFrame, EmptySourceGivesBlack) {
  RasterImage source;
  std::vector<float> accumulation(133 * 100 * 3, 0.0f);
  deflect_frame(source, accumulation.data(), 133, 100, FrameLens{0.2f, 1.0f, 0.66f, 0.5f},
                no_progress);
  RasterImage output(133, 100, 3);
  pack_frame(accumulation.data(), output, false);
  for (int i = 0; i < output.length(); ++i) ASSERT_EQ(output.buffer()[i], 0) << i;
}

TEST(DeflectFrame, CallsBeforeRowOncePerRowInOrder) {
  RasterImage source = pattern_image(20, 15, 3);
  std::vector<float> accumulation(13 * 10 * 3, 0.0f);
  std::vector<int> rows;
  auto record = [&rows](std::int32_t row) { rows.push_back(row); };
  deflect_frame(source, accumulation.data(), 13, 10, FrameLens{0.2f, 1.0f, 0.66f, 0.5f}, record);
  // Stops the test on a wrong count, since the loop below indexes ten entries.
  ASSERT_EQ(rows.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rows[i], i);
}

TEST(DeflectFrame, PixelThatLeavesThePictureKeepsItsEarlierColour) {
  RasterImage source = pattern_image(64, 48, 3);
  const int k = 31, i = 24;  // close to the lens centre at (0.66, 0.5)
  // Control: without a lens the same pixel has a source position right of the left edge, so the
  // first pass can colour it.
  ASSERT_TRUE(map_output_pixel(k, i, 48, 48, FrameLens{0.0f, 1.0f, 0.66f, 0.5f}).x > 0.0f);
  // Column 31 is just left of the centre, so strength 3 throws it about 3 plane units right:
  // (0.646 + 3) * 48 is about 175, far past the width of 64.
  const SourcePoint gone = map_output_pixel(k, i, 48, 48, FrameLens{3.0f, 1.0f, 0.66f, 0.5f});
  ASSERT_TRUE(gone.x <= 0.0f || gone.x >= 64.0f || gone.y <= 0.0f || gone.y >= 48.0f);

  std::vector<float> accumulation(64 * 48 * 3, 0.0f);
  deflect_frame(source, accumulation.data(), 64, 48, FrameLens{0.0f, 1.0f, 0.66f, 0.5f},
                no_progress);
  // Copied out because the second pass works on the same buffer, which is deliberately not cleared
  // in between.
  const std::vector<float> first(accumulation.begin() + (i * 64 + k) * 3,
                                 accumulation.begin() + (i * 64 + k) * 3 + 3);
  // A black pixel would make the final comparison pass even if the second pass had wiped it.
  ASSERT_GT(first[0] + first[1] + first[2], 0.0f);
  deflect_frame(source, accumulation.data(), 64, 48, FrameLens{3.0f, 1.0f, 0.66f, 0.5f},
                no_progress);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(accumulation[(i * 64 + k) * 3 + c], first[c]);
}

TEST(PackFrame, StillIsRedGreenBlueAnimationBlueGreenRedAndClampsAt255) {
  // Covers both conversions: 300 is clamped to 255, while 1.9 and 254.99 lose their fractions and
  // become 1 and 254.
  std::vector<float> accumulation{10.0f, 20.0f, 300.0f, 1.9f, 254.99f, 0.0f};
  RasterImage still(2, 1, 3);
  pack_frame(accumulation.data(), still, false);
  const std::vector<int> rgb{10, 20, 255, 1, 254, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(still.buffer()[i], rgb[i]) << i;
  EXPECT_EQ(accumulation[2], 255.0f);  // the clamped value is stored back
  RasterImage frame(2, 1, 3);
  // Packs the same buffer again, now holding the stored 255, with the first and third channel of
  // each pixel exchanged.
  pack_frame(accumulation.data(), frame, true);
  const std::vector<int> bgr{255, 20, 10, 0, 254, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(frame.buffer()[i], bgr[i]) << i;
}

TEST(DeflectFrame, GreySourceFeedsAllThreeChannels) {
  RasterImage grey(40, 30, 1);
  grey.fill_channel(123, 0);
  RasterImage grey_alpha(40, 30, 2);
  grey_alpha.fill_channel(123, 0);
  grey_alpha.fill_channel(7, 1);
  for (const RasterImage* source : {&grey, &grey_alpha}) {
    std::vector<float> accumulation(40 * 30 * 3, 0.0f);
    deflect_frame(*source, accumulation.data(), 40, 30, FrameLens{0.1f, 1.0f, 0.66f, 0.5f},
                  no_progress);
    // Pixel (10, 15) maps to about (13, 15), well inside the source. The picture is uniform, so
    // blending cannot alter 123, and any trace of the alpha value 7 would show.
    const float* pixel = &accumulation[(15 * 40 + 10) * 3];
    EXPECT_EQ(pixel[0], 123.0f);
    EXPECT_EQ(pixel[1], 123.0f);
    EXPECT_EQ(pixel[2], 123.0f);
  }
}

// Hashes of the packed output computed by the independent model in
// tests/tools/lens_reference.py, case for case.
TEST(DeflectFrame, MatchesTheIndependentModel) {
  struct Case {
    int source_width, source_height, channels, height;
    float magnification, bh_x, bh_y;
    // Passes run in this order over one accumulation buffer, so a case with several strengths also
    // covers pixels carried over from earlier passes.
    std::vector<float> strengths;
    bool reverse;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {64, 48, 3, 48, 1.0f, 0.66f, 0.5f, {0.2f}, false, 0x968bd65b59a8965full},
      {64, 48, 3, 48, 1.0f, 0.66f, 0.5f, {0.0f}, false, 0x381bb7e0cc4c5781ull},
      {50, 61, 4, 37, 0.37f, 0.21f, 0.83f, {0.55f}, false, 0xaebf87177d0f763eull},
      {40, 30, 1, 41, 2.5f, 1.1f, 0.1f, {0.9f}, false, 0x3f5348b644268038ull},
      {33, 20, 3, 30, 0.8f, 0.5f, 0.5f, {0.05f, 0.1f, 0.15f}, true, 0xbed7f3160ae88632ull},
      {2, 1, 3, 25, 0.02f, 0.66f, 0.5f, {1.0f}, false, 0x8011c6d3b8f7b641ull},
  };
  for (const Case& c : cases) {
    RasterImage source = pattern_image(c.source_width, c.source_height, c.channels);
    const int width = output_width_for(c.height);
    // Cleared once per case, outside the strength loop; clearing it per pass would lose the
    // carried-over pixels the hash includes.
    std::vector<float> accumulation(static_cast<std::size_t>(width) * c.height * 3, 0.0f);
    RasterImage output(width, c.height, 3);
    for (float strength : c.strengths) {
      deflect_frame(source, accumulation.data(), width, c.height,
                    FrameLens{strength, c.magnification, c.bh_x, c.bh_y}, no_progress);
    }
    pack_frame(accumulation.data(), output, c.reverse);
    EXPECT_EQ(fnv1a(output.buffer(), output.length()), c.hash)
        << c.source_width << "x" << c.source_height << "x" << c.channels << " H=" << c.height;
  }
}

// Two by two samples, worked out here from the mapping's steps rather than
// through the library's: each sample a quarter pixel from the pixel's
// position in both directions, mapped, sampled bilinearly, and the four
// whole-number values averaged, rounded to nearest.
TEST(DeflectFrameSupersampled, TwoByTwoIsTheRoundedMeanOfFourMappedSamples) {
  const RasterImage source = pattern_image(64, 48, 3);
  const int height = 48, width = output_width_for(height);
  const float magnification = 0.6f, bh_x = 0.66f, bh_y = 0.5f, strength = 0.2f;
  const auto sample_at = [&](double column, double row, int channel, bool* inside) {
    // The reciprocal is rounded to single precision before use, and so are q and the offsets
    // below. Keeping them in double could move a sample enough to change a truncated value.
    const double s = static_cast<float>(1.0 / 48.0);
    // The zoom leaves the point (0.633, 0.5) fixed, which is not the lens centre. Column 20 gives
    // 0.4167, and at magnification 0.6 it moves out to about 0.2724.
    const double u = (column * s - 0.633) / magnification + 0.633;
    const double v = (row * s - 0.5) / magnification + 0.5;
    const double dx = u - bh_x, dy = v - bh_y;
    const double q = static_cast<float>(1.0 / std::sqrt(dx * dx + dy * dy));
    const double shown_u = u - (q * static_cast<float>(dx)) * strength;
    // Only the vertical coordinate is narrowed to single precision before the shift; u stays
    // double.
    const double shown_v = static_cast<float>(v) - (q * static_cast<float>(dy)) * strength;
    const float x = static_cast<float>(48.0 * shown_u);
    const float y = static_cast<float>(48.0 * shown_v);
    *inside = x > 0.0f && x < 64.0f && y > 0.0f && y < 48.0f;
    // An outside sample counts as 0 only because the buffer starts cleared. With other earlier
    // contents the expected sum would have to use those.
    return *inside ? source.sample_bilinear(x, y, channel) : 0;
  };
  std::vector<float> accumulation(static_cast<std::size_t>(width) * height * 3, 0.0f);
  deflect_frame_supersampled(source, accumulation.data(), width, height,
                             FrameLens{strength, magnification, bh_x, bh_y}, 2, no_progress);
  struct Pixel {
    int column, row;
    int inside;  // how many of the four samples fall inside the source
  };
  // Zoomed out, the source's edge crosses the output: pixels on it have
  // samples inside and outside (those count with the cleared 0). Inside:
  // plain ground and the inner image by the centre.
  const Pixel pixels[] = {{20, 20, 4}, {31, 25, 4}, {45, 30, 4},
                          {26, 4, 2},  {39, 4, 1},  {19, 5, 3}};
  for (const Pixel& p : pixels) {
    for (int c = 0; c < 3; ++c) {
      int sum = 0, inside = 0;
      for (double dy : {-0.25, 0.25}) {
        for (double dx : {-0.25, 0.25}) {
          bool in = false;
          sum += sample_at(p.column + dx, p.row + dy, c, &in);
          inside += in;
        }
      }
      // Pins the geometry, so that the edge pixels keep mixing inside and outside samples if the
      // constants above change.
      EXPECT_EQ(inside, p.inside) << p.column << "," << p.row;
      // Adding 2 before the integer division rounds to nearest with halves going up: a sum of 10
      // gives 3, a sum of 9 gives 2.
      const float expected = static_cast<float>((sum + 2) / 4);
      EXPECT_EQ(accumulation[(static_cast<std::size_t>(p.row) * width + p.column) * 3 + c],
                expected)
          << p.column << "," << p.row << " channel " << c;
    }
  }
}

TEST(DeflectFrameSupersampled, OneSampleIsDeflectFrameAndOutsidePointsKeepThePixel) {
  const RasterImage source = pattern_image(64, 48, 3);
  const int height = 48, width = output_width_for(height);
  const std::size_t values = static_cast<std::size_t>(width) * height * 3;
  // Starting from 7 rather than 0 tells a pixel left untouched apart from one overwritten with
  // black.
  std::vector<float> plain(values, 7.0f), one(values, 7.0f);
  // The buffers are not reset between strengths, so the second round compares the two functions on
  // top of the first round's picture.
  for (float strength : {0.2f, 3.0f}) {
    deflect_frame(source, plain.data(), width, height, FrameLens{strength, 1.0f, 0.66f, 0.5f},
                  no_progress);
    deflect_frame_supersampled(source, one.data(), width, height,
                               FrameLens{strength, 1.0f, 0.66f, 0.5f}, 1, no_progress);
    EXPECT_EQ(plain, one) << strength;
  }
  // At strength 3 every sample of every pixel leaves the picture: three
  // samples a side keep each pixel's value of the frame before, exactly.
  std::vector<float> before = one;
  deflect_frame_supersampled(source, one.data(), width, height, FrameLens{3.0f, 1.0f, 0.66f, 0.5f},
                             3, no_progress);
  EXPECT_EQ(one, before);
}

TEST(OutputWidth, IsFourThirdsTruncated) {
  EXPECT_EQ(output_width_for(480), 640);
  // 481 * 4 / 3 is 641.33 and 100 * 4 / 3 is 133.33; both drop the fraction.
  EXPECT_EQ(output_width_for(481), 641);
  EXPECT_EQ(output_width_for(100), 133);
}

}  // namespace
}  // namespace vastrel
