// Seconds to ticks across the whole range of budgets.
#include "runner/tick_budget.h"

#include <gtest/gtest.h>

namespace {

TEST(SecondsToTicksTest, RoundsSecondsTimesEighteenPointTwoToTheNearestTick) {
  struct Case {
    int32_t seconds;
    int32_t ticks;
  };
  const Case kCases[] = {
      {0, 0},
      {1, 18},
      {2, 36},
      {3, 55},
      {4, 73},
      {5, 91},
      {10, 182},
      {-1, -18},
      {-3, -55},
      {-5, -91},
      {kMaxBudgetSeconds, 2147483647},
      {-kMaxBudgetSeconds, -2147483647},
  };
  for (const Case& row : kCases) EXPECT_EQ(row.ticks, SecondsToTicks(row.seconds)) << row.seconds;
}

}  // namespace
