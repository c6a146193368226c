// The runner's time budget: seconds to timer ticks at 18.2 ticks to the second.
#ifndef RUNNER_TICK_BUDGET_H_
#define RUNNER_TICK_BUDGET_H_

#include <cstdint>
#include <string_view>

// Seconds whose tick count still fits a signed 32-bit budget.
inline constexpr int32_t kMaxBudgetSeconds = 117993607;
// The runtime error of a budget in seconds beyond them (the coprocessor's overflow).
inline constexpr uint16_t kBudgetOverflow = 207;

// `seconds` times 18.2, rounded to the nearest tick: exactly floor((182 * seconds + 5) / 10),
// as seconds * 18.2 never ends in a half. 1 second is 18 ticks, -1 is -18.
// REQUIRES: -kMaxBudgetSeconds <= seconds <= kMaxBudgetSeconds.
int32_t SecondsToTicks(int32_t seconds);

// Tiklim's first argument read: whole seconds, or ticks with a final T or t, in the number
// syntax of ParseInteger.
struct BudgetReading {
  enum class Outcome { kTicks, kMalformed, kOverflow } outcome;
  int32_t ticks;  // Meaningful for kTicks.
};
BudgetReading ReadBudget(std::string_view text);

#endif  // RUNNER_TICK_BUDGET_H_
