// The bar's line fitted to a terminal's width: what is left out first (the rate and time
// left, then the bar, then the bytes) and that nothing ever reaches the last column, down to
// terminals narrower than the step's name.
#include "cli/progress_line.h"

#include <gtest/gtest.h>

namespace q9::cli {
namespace {

const ProgressLineParts kWriting{"q9 blocks", 40, "  40 % 412 KiB of 1024 KiB", " 220.1 KiB/s 3 s left"};

TEST(ProgressLine, LeavesOutTheLeastNeededFirstAndNeverTakesTheLastColumn) {
  struct Case {
    size_t columns;
    bool bar, amounts, rate;
    const char* starts;
  };
  const Case cases[] = {
      {200, true, true, true, "q9 blocks [################"},
      {80, true, true, true, "q9 blocks ["},
      {60, true, true, false, "q9 blocks ["},
      {40, false, true, false, "q9 blocks  40 % 412 KiB of 1024 KiB"},
      {20, false, false, false, "q9 blocks  40 %"},
      {10, false, false, false, "q9   40 %"},
      {4, false, false, false, "  4"},
      {1, false, false, false, ""},
      {0, false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string line = FitProgressLine(kWriting, c.columns);
    EXPECT_LT(line.size(), std::max<size_t>(c.columns, 1)) << line;
    EXPECT_EQ(line.rfind(c.starts, 0), 0u) << line;
    EXPECT_EQ(line.find('[') != std::string::npos, c.bar) << line;
    EXPECT_EQ(line.find("of 1024 KiB") != std::string::npos, c.amounts) << line;
    EXPECT_EQ(line.find("left") != std::string::npos, c.rate) << line;
  }
}

// A wider terminal gets a wider bar, up to its widest; the bar fills as the step goes.
TEST(ProgressLine, TheBarWidensWithTheTerminalAndFillsWithTheStep) {
  ProgressLineParts done = kWriting;
  done.percent = 100;
  const std::string wide = FitProgressLine(done, 200), narrow = FitProgressLine(done, 80);
  EXPECT_NE(wide.find("[" + std::string(40, '#') + "]"), std::string::npos) << wide;
  EXPECT_LT(narrow.find(']') - narrow.find('['), wide.find(']') - wide.find('[')) << narrow;
  EXPECT_EQ(narrow.find(' ', narrow.find('[')), narrow.find(']') + 1) << "full: " << narrow;
}

}  // namespace
}  // namespace q9::cli
