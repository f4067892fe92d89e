// VASTREL_SIMD: which kernels a run computes with.

#include <gtest/gtest.h>

#include <string>

#include "lens/frame_renderer.h"

namespace vastrel {
namespace {

// Takes the place of asking the processor, so the expected levels are the same on every machine
// that runs the test.
bool all_but_avx512(SimdLevel level) { return level != SimdLevel::Avx512; }
bool portable_only(SimdLevel level) { return level == SimdLevel::Portable; }

TEST(SimdChoice, TheNamedLevelWhenItRunsAndTheBestOtherwiseWithAWarning) {
  struct Case {
    const char* name;
    bool (*runs)(SimdLevel);
    SimdLevel expected;
    const char* warning;
  };
  // A null name and an empty one both count as no request and give no warning. Names match by
  // exact case: "AVX2" is refused, and since the fallback is avx2 as well, only the warning tells
  // the two apart.
  const Case cases[] = {
      {nullptr, all_but_avx512, SimdLevel::Avx2, ""},
      {"", all_but_avx512, SimdLevel::Avx2, ""},
      {"portable", all_but_avx512, SimdLevel::Portable, ""},
      {"sse2", all_but_avx512, SimdLevel::Sse2, ""},
      {"avx2", all_but_avx512, SimdLevel::Avx2, ""},
      {"avx512", all_but_avx512, SimdLevel::Avx2,
       "VASTREL_SIMD=avx512: this processor cannot run the avx512 kernels; computing with avx2"},
      {"avx2", portable_only, SimdLevel::Portable,
       "VASTREL_SIMD=avx2: this processor cannot run the avx2 kernels; computing with portable"},
      {"AVX2", all_but_avx512, SimdLevel::Avx2,
       "VASTREL_SIMD=AVX2 is none of portable, sse2, avx2, avx512; computing with avx2"},
      {"neon", portable_only, SimdLevel::Portable,
       "VASTREL_SIMD=neon is none of portable, sse2, avx2, avx512; computing with portable"},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that the rows expecting "" prove the call clears an old warning rather
    // than leaving it alone.
    std::string warning = "left over";
    EXPECT_EQ(FrameRenderer::simd_level_asked(c.name, &warning, c.runs), c.expected)
        << (c.name ? c.name : "unset");
    EXPECT_EQ(warning, c.warning) << (c.name ? c.name : "unset");
  }
}

// Unset, a renderer computes with the best level the processor has.
TEST(SimdChoice, RenderersStartAtTheBestLevelWhenNoneIsAsked) {
  // A level named in the environment could differ from the best one. An empty value does not skip
  // the test, as it counts as unset.
  if (const char* asked = std::getenv("VASTREL_SIMD"); asked && *asked) {
    GTEST_SKIP() << "VASTREL_SIMD is set";
  }
  EXPECT_EQ(FrameRenderer(1).simd_level(), FrameRenderer::best_simd_level());
}

}  // namespace
}  // namespace vastrel
