// Seconds to ticks, in integers: the product never needs rounding of a half.
#include "runner/tick_budget.h"

int32_t SecondsToTicks(int32_t seconds) {
  int64_t tenths = 182 * int64_t{seconds} + 5;
  int64_t ticks = tenths / 10;
  if (tenths % 10 < 0) --ticks;  // Division rounds toward zero; the floor is below.
  return static_cast<int32_t>(ticks);
}
