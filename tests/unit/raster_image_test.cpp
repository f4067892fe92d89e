/*
 * Fixes the rules that code using RasterImage relies on: interleaved samples with the bottom row
 * first, a buffer that create reuses when the length stays the same, and a failed create that
 * changes nothing. It also covers reading from streams, where missing bytes count as 255, and
 * bilinear sampling. An index outside the buffer ends the process, so those cases run as death
 * tests.
 */
#include "image/raster_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <vector>

#include "test_faults.h"

namespace vastrel {
namespace {

// A stream holding exactly these bytes.
std::FILE* stream_of(const std::vector<unsigned char>& bytes) {
  // The rewind is required between writing and reading the same stream, besides going back to the
  // first byte. The caller closes the file, which also deletes it.
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
}

TEST(RasterImage, NewPictureIsAllZeroWithItsShape) {
  RasterImage image(4, 3, 3);
  EXPECT_EQ(image.width(), 4);
  EXPECT_EQ(image.height(), 3);
  EXPECT_EQ(image.channels(), 3);
  ASSERT_EQ(image.length(), 36);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(image.buffer()[i], 0) << i;
}

TEST(RasterImage, CreateWithSameLengthKeepsBufferAndBytes) {
  RasterImage image(640, 480, 3);
  image.buffer()[12345] = 77;
  const std::uint8_t* before = image.buffer();
  // Both shapes have 921600 samples, so no new buffer is needed. Old samples stay, which means
  // that create does not hand out a zeroed picture.
  ASSERT_TRUE(image.create(480, 640, 3));
  EXPECT_EQ(image.width(), 480);
  EXPECT_EQ(image.height(), 640);
  EXPECT_EQ(image.buffer(), before);
  EXPECT_EQ(image.buffer()[12345], 77);
}

TEST(RasterImage, EmptyShapeHasNoBufferAndFillDoesNothing) {
  RasterImage image(2, 2, 3);
  image.clear(3);
  EXPECT_EQ(image.length(), 0);
  EXPECT_EQ(image.buffer(), nullptr);
  // The value comes first, the channel second. With no samples there is no buffer to write to, and
  // the call must allow for that.
  image.fill_channel(9, 0);
  EXPECT_EQ(image.length(), 0);
}

// A shape that is no picture, or whose memory is not there, leaves the
// image as it was: before, the first kept the new width and height with no
// samples, and the second threw std::bad_alloc after the old buffer was
// gone, leaving a length and no buffer.
TEST(RasterImage, AFailedCreateChangesNothing) {
  struct Case {
    const char* name;
    std::int32_t width, height, channels;
  };
  // 100000 x 100000 x 3 fails on the sample limit. 40000 x 40000 x 1 is 1600000000, within that
  // limit, so it gets as far as the allocation, which the cap of 67108864 bytes makes fail.
  const Case cases[] = {
      {"beyond the sample limit", 100000, 100000, 3},
      {"no pixels", 0, 7, 3},
      {"negative", -5, 7, 3},
#ifndef VASTREL_TEST_ASAN  // AddressSanitizer's allocator takes no address-space limit
      {"1.6 GB under a 64 MB cap", 40000, 40000, 1},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = test_support::run_with_allocation_cap(std::size_t{64} << 20, [&] {
      RasterImage image(3, 2, 4);
      image.buffer()[5] = 42;
      const std::uint8_t* before = image.buffer();
      if (image.create(c.width, c.height, c.channels)) return 1;
      const bool same = image.width() == 3 && image.height() == 2 && image.channels() == 4 &&
                        image.length() == 24 && image.buffer() == before && image.buffer()[5] == 42;
      return same ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: created, 2: changed, -1: ended by an exception";
  }
}

TEST(RasterImage, FillChannelTouchesOnlyThatChannel) {
  RasterImage image(3, 2, 4);
  image.fill_channel(255, 3);
  for (int i = 0; i < image.length(); ++i) EXPECT_EQ(image.buffer()[i], i % 4 == 3 ? 255 : 0);
}

TEST(RasterImage, IndexOfInterleavesBottomRowFirst) {
  RasterImage image(5, 4, 3);
  // The index is (y * width + x) * channels + c. For (1, 0, 2) that is 3 + 2 = 5, for (0, 1, 0) it
  // is 5 * 3 = 15, and the last sample is (15 + 4) * 3 + 2 = 59.
  EXPECT_EQ(image.index_of(0, 0, 0), 0);
  EXPECT_EQ(image.index_of(1, 0, 2), 5);
  EXPECT_EQ(image.index_of(0, 1, 0), 15);
  EXPECT_EQ(image.index_of(4, 3, 2), image.length() - 1);
}

TEST(RasterImage, MoveLeavesTheSourceEmpty) {
  RasterImage a(2, 2, 3);
  a.buffer()[0] = 5;
  RasterImage b = std::move(a);
  EXPECT_EQ(a.length(), 0);
  EXPECT_EQ(a.buffer(), nullptr);
  EXPECT_EQ(b.buffer()[0], 5);
}

using RasterImageDeathTest = ::testing::Test;

TEST_F(RasterImageDeathTest, PositionPastTheBufferPrintsFiveNumbersShowsBoxAndFails) {
  // Row 3 gives 3 * 4 * 3 = 36, the length itself. The numbers matched are x, y, channel, index
  // and length. The redirection happens in the death test's child process, so the parent's
  // standard output is untouched.
  RasterImage image(4, 3, 3);
  // The index equal to length is the first one outside. Standard output is
  // sent to standard error so that the five numbers can be matched too.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(fileno(stderr), fileno(stdout));
        image.index_of(0, 3, 0);
      },
      ::testing::ExitedWithCode(1), "0 3 0 36 36\n.*error: size over flow");
}

TEST_F(RasterImageDeathTest, NegativePositionIsRefusedToo) {
  RasterImage image(4, 3, 3);
  // The index would be -3, which a comparison with the length alone would let through.
  EXPECT_EXIT(image.index_of(-1, 0, 0), ::testing::ExitedWithCode(1), "size over flow");
}

TEST(RasterImage, ReadPixelBgrStoresRedFirstAndEndOfFileAs255) {
  RasterImage image(2, 1, 3);
  std::FILE* file = stream_of({10, 20, 30, 40});
  // The file has blue, green, red: 10, 20, 30 is stored as 30, 20, 10. The second pixel gets 40 as
  // its blue, and the stream ends before green and red.
  image.read_pixel_bgr(0, 0, file);
  image.read_pixel_bgr(1, 0, file);
  std::fclose(file);
  const std::vector<int> expected{30, 20, 10, 255, 255, 40};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(image.buffer()[i], expected[i]) << i;
}

TEST(RasterImage, ReadBigEndianTwoAndFourBytes) {
  std::FILE* file = stream_of({0x12, 0x34, 0x80, 0x00, 0x00, 0x01, 0x07});
  std::int16_t narrow = 0;
  std::int32_t wide = 0;
  RasterImage::read_big_endian(&narrow, 2, file);
  // Reading goes on where the two-byte call stopped. 0x80000001 has the sign bit set: -2147483648
  // + 1.
  RasterImage::read_big_endian(&wide, 4, file);
  EXPECT_EQ(narrow, 0x1234);
  EXPECT_EQ(wide, -2147483647);
  // One byte left: the missing three count as 255 each.
  RasterImage::read_big_endian(&wide, 4, file);
  EXPECT_EQ(static_cast<std::uint32_t>(wide), 0x07FFFFFFu);
  std::fclose(file);
}

TEST(RasterImage, SampleBilinearWorkedExamples) {
  RasterImage image(2, 2, 1);
  image.buffer()[image.index_of(0, 0, 0)] = 0;
  image.buffer()[image.index_of(1, 0, 0)] = 100;
  image.buffer()[image.index_of(0, 1, 0)] = 200;
  image.buffer()[image.index_of(1, 1, 0)] = 255;
  struct Case {
    float x, y;
    int expected;
  };
  // At (0.25, 0.75) row 0 gives 25 and row 1 gives 200 + 0.25 * 55 = 213.75; a quarter of the
  // first and three quarters of the second make 166.5625. Coordinates past the last column or row
  // stay on its samples.
  const Case cases[] = {
      {0.5f, 0.5f, 138},    // 138.75 truncated
      {0.25f, 0.75f, 166},  // 166.5625 truncated
      {0.0f, 0.0f, 0},     {1.0f, 0.0f, 100}, {0.0f, 1.0f, 200},
      {1.0f, 1.0f, 255},   {1.5f, 0.0f, 100},  // last column blended with itself
      {1.5f, 1.5f, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image.sample_bilinear(c.x, c.y, 0), c.expected) << c.x << "," << c.y;
  }
}

TEST(CheckedSampleCount, RefusesWhatDoesNotFitTheDataModel) {
  struct Case {
    std::int64_t w, h, c;
    bool ok;
    std::int32_t count;
  };
  // 65536 x 65536 is 4294967296, which 32-bit arithmetic would wrap to 0, so the product has to be
  // judged in a wider type. 2147483647 itself is the largest count accepted.
  const Case cases[] = {
      {640, 480, 3, true, 921600},
      {1, 1, 1, true, 1},
      {0, 480, 3, false, 0},
      {640, -1, 3, false, 0},
      {100000, 100000, 3, false, 0},
      {30000, 30000, 56, false, 0},
      {2147483647, 1, 1, true, 2147483647},
      {2147483647, 1, 2, false, 0},
      {65536, 65536, 1, false, 0},
  };
  for (const Case& c : cases) {
    std::int32_t count = 0;
    EXPECT_EQ(checked_sample_count(c.w, c.h, c.c, &count), c.ok) << c.w << "x" << c.h << "x" << c.c;
    // What a refusal leaves in count is not checked, so callers should go by the result.
    if (c.ok) {
      EXPECT_EQ(count, c.count);
    }
  }
}

}  // namespace
}  // namespace vastrel
