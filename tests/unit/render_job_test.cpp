#include "lens/render_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vastrel {
namespace {

struct ProgressRows {
  std::vector<int> rows;
  std::vector<std::string> texts;
};

ProgressRows progress_of_one_frame(PictureProgress& progress, int height) {
  ProgressRows seen;
  for (int row = 0; row < height; ++row) {
    if (const char* text = progress.text_before_row(row)) {
      seen.rows.push_back(row);
      seen.texts.push_back(text);
    }
  }
  return seen;
}

const std::vector<std::string> kAllTexts = {
    "10%", "20%", "30%", "40%", "50% 頑張れ、半分だ",
    "60%", "70%", "80%", "90% もーちょい", "完成画像を転送中",
};

TEST(PictureProgress, TenUpdatesBeforeTheirRowsEveryFrame) {
  struct Case {
    int height;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {480, {0, 47, 95, 143, 191, 239, 287, 335, 383, 431}},
      {241, {0, 23, 47, 71, 95, 119, 143, 167, 191, 215}},
      {19, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // H / 10 = 1
      {12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {9, {0, 1, 2, 3, 4, 5, 6, 7, 8}},  // H / 10 = 0: one a row until the rows run out
  };
  for (const Case& c : cases) {
    PictureProgress progress(c.height);
    for (int frame = 0; frame < 2; ++frame) {
      progress.restart();
      const ProgressRows seen = progress_of_one_frame(progress, c.height);
      EXPECT_EQ(seen.rows, c.rows) << c.height;
      EXPECT_EQ(seen.texts,
                std::vector<std::string>(kAllTexts.begin(), kAllTexts.begin() + c.rows.size()))
          << c.height;
    }
  }
}

}  // namespace
}  // namespace vastrel
