// Seconds to ticks, in integers: the product never needs rounding of a half; and the budget
// argument read.
#include "runner/tick_budget.h"

#include "common/numbers.h"

int32_t SecondsToTicks(int32_t seconds) {
  int64_t tenths = 182 * int64_t{seconds} + 5;
  int64_t ticks = tenths / 10;
  if (tenths % 10 < 0) --ticks;  // Division rounds toward zero; the floor is below.
  return static_cast<int32_t>(ticks);
}

BudgetReading ReadBudget(std::string_view text) {
  bool in_ticks = !text.empty() && (text.back() == 'T' || text.back() == 't');
  if (in_ticks) text.remove_suffix(1);
  ParsedInteger budget = ParseInteger(text);
  if (budget.error_position != 0) return {BudgetReading::Outcome::kMalformed, 0};
  if (in_ticks) return {BudgetReading::Outcome::kTicks, budget.value};
  if (budget.value < -kMaxBudgetSeconds || budget.value > kMaxBudgetSeconds) {
    return {BudgetReading::Outcome::kOverflow, 0};
  }
  return {BudgetReading::Outcome::kTicks, SecondsToTicks(budget.value)};
}
