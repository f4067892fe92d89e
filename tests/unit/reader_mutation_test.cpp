// Each reader on thousands of damaged copies of a proper file: whatever the
// damage, the reader returns, and either refuses with the picture untouched
// or delivers a whole picture of the size it reports. A crash, a guard that
// ends the process or a sanitizer report fails the test.

#include <gtest/gtest.h>

#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/psd.h"
#include "window/headless/headless_window_system.h"

#include "test_bytes.h"
#include "test_files.h"
#include "test_pictures.h"
#include "test_stdout.h"

#include <functional>

namespace vastrel {
namespace {

using test_support::Bytes;

constexpr int kMutations = 400;

struct Reader {
  const char* name;
  bool (*read)(RasterImage&, std::FILE*);
  std::function<Bytes()> proper_file;
  // Bytes left as they are: the width and height. A header may claim any
  // picture the data model holds, and a short file then fills it with 255s,
  // as it should; that would only make the test slow.
  std::size_t keep_from;
  std::size_t keep_to;
};
void PrintTo(const Reader& row, std::ostream* out) { *out << row.name; }

using test_support::written_by;

// A small run-length PSD: three planes of 5 × 3, each row a literal packet.
Bytes run_length_psd() {
  test_support::PsdFields fields;
  fields.height = 3;
  fields.width = 5;
  fields.compression = 1;
  Bytes out = test_support::psd_file(fields);
  for (int row = 0; row < 9; ++row) test_support::put_be(out, 6, 2);
  for (int row = 0; row < 9; ++row) {
    out.push_back(4);
    for (int x = 0; x < 5; ++x) out.push_back(static_cast<std::uint8_t>(row * 10 + x));
  }
  return out;
}

class ReaderMutations : public ::testing::TestWithParam<Reader> {};

TEST_P(ReaderMutations, DamagedFilesNeverEndTheProgram) {
  const Reader& reader = GetParam();
  const Bytes proper = reader.proper_file();
  std::uint32_t seed = 2463534242u;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  for (int i = 0; i < kMutations; ++i) {
    Bytes damaged = proper;
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = next() % damaged.size();
      if (at >= reader.keep_from && at < reader.keep_to) continue;
      switch (next() % 3) {
        case 0: damaged[at] = static_cast<std::uint8_t>(next()); break;
        case 1: damaged[at] ^= static_cast<std::uint8_t>(1u << (next() % 8)); break;
        default: damaged.resize(at + 1); break;
      }
    }
    ws::headless::reset();
    RasterImage image(2, 1, 3);
    image.buffer()[1] = 77;
    std::FILE* stream = test_support::stream_of(damaged);
    test_support::StdoutCapture out;
    ::testing::internal::CaptureStderr();
    const bool result = reader.read(image, stream);
    ::testing::internal::GetCapturedStderr();
    out.text();
    std::fclose(stream);
    if (result) {
      ASSERT_EQ(std::int64_t{image.width()} * image.height() * image.channels(), image.length())
          << "mutation " << i;
      ASSERT_GT(image.length(), 0) << "mutation " << i;
    } else {
      ASSERT_EQ(image.length(), 6) << "mutation " << i;
      ASSERT_EQ(image.buffer()[1], 77) << "mutation " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ReaderMutations,
    ::testing::Values(
        Reader{"bmp", read_bmp,
               [] { return written_by(write_bmp, test_support::pattern_image(7, 5, 3)); }, 18, 26},
        Reader{"png", read_png,
               [] { return written_by(write_png, test_support::pattern_image(7, 5, 4)); }, 0, 0},
        Reader{"jpeg", read_jpeg,
               [] { return written_by(write_jpeg, test_support::gradient_image(17, 9)); }, 0, 0},
        Reader{"psd", read_psd, run_length_psd, 14, 22}),
    [](const ::testing::TestParamInfo<Reader>& info) { return info.param.name; });

}  // namespace
}  // namespace vastrel
