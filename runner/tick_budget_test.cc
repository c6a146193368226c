// Seconds to ticks across the whole range of budgets, and the numbers of the programs'
// arguments and Tiklim's budget as the table kit-judge's tests share says.
#include "runner/tick_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/numbers.h"

namespace {

// The included file must expand to string literals; the text has static storage, so views cut from
// it stay valid for the whole run.
constexpr std::string_view kOptionNumbers =
#include "option_numbers.inc"
    ;

// Views into kOptionNumbers, not copies.
struct TableRow {
  std::string_view kind, text, expected;
};

// Strips spaces only, so a tab stays; text of nothing but spaces becomes empty.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The rows of KIND: each line but comments, its text between the first and last quote.
std::vector<TableRow> TableRows(std::string_view kind) {
  std::vector<TableRow> rows;
  std::string_view rest = kOptionNumbers;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline: find then gives npos, and the whole rest is dropped, which
    // ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    size_t first = line.find('"');
    size_t last = line.rfind('"');
    // Equal positions mean no quote at all (both npos) or a single one. An empty text "" still
    // counts, as its quotes sit one apart.
    if (line.empty() || line.front() == '#' || first == last) continue;
    TableRow row = {Trimmed(line.substr(0, first)), line.substr(first + 1, last - first - 1),
                    Trimmed(line.substr(last + 1))};
    if (row.kind == kind) rows.push_back(row);
  }
  return rows;
}

TEST(OptionNumbersTableTest, NumbersAreReadAsTheTableSays) {
  std::vector<TableRow> rows = TableRows("number");
  // Without this a kind that matches no row would pass with nothing checked.
  ASSERT_FALSE(rows.empty());
  for (const TableRow& row : rows) {
    ParsedInteger parsed = ParseInteger(row.text);
    if (row.expected == "error") {
      EXPECT_NE(0u, parsed.error_position) << '"' << row.text << '"';
    } else {
      EXPECT_EQ(0u, parsed.error_position) << '"' << row.text << '"';
      // Compared in 64 bits, so an expected number too wide for the parsed value shows as a
      // mismatch.
      EXPECT_EQ(std::stoll(std::string(row.expected)), parsed.value) << '"' << row.text << '"';
    }
  }
}

TEST(OptionNumbersTableTest, BudgetsAreReadAsTheTableSays) {
  std::vector<TableRow> rows = TableRows("budget");
  ASSERT_FALSE(rows.empty());
  for (const TableRow& row : rows) {
    BudgetReading budget = ReadBudget(row.text);
    if (row.expected == "error") {
      EXPECT_EQ(BudgetReading::Outcome::kMalformed, budget.outcome) << '"' << row.text << '"';
    } else if (row.expected == "overflow") {
      EXPECT_EQ(BudgetReading::Outcome::kOverflow, budget.outcome) << '"' << row.text << '"';
    } else {
      EXPECT_EQ(BudgetReading::Outcome::kTicks, budget.outcome) << '"' << row.text << '"';
      // The expected number is in ticks, even where the text gives seconds.
      EXPECT_EQ(std::stoll(std::string(row.expected)), budget.ticks) << '"' << row.text << '"';
    }
  }
}

TEST(SecondsToTicksTest, RoundsSecondsTimesEighteenPointTwoToTheNearestTick) {
  struct Case {
    int32_t seconds;
    int32_t ticks;
  };
  // For 3, 551 / 10 gives 55. For -1, -177 / 10 truncates to -17 with remainder -7, so the floor
  // step makes it -18. The largest budget gives 21474836479 / 10, exactly the top of int32_t.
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
