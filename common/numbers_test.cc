// Tests of integer conversion and narrowing.
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/stop_capture.h"

namespace {

struct ParseRow {
  const char* text;
  int32_t value;
  size_t position;
};

TEST(ParseIntegerTest, ValuesAndErrorPositions) {
  const ParseRow rows[] = {
      {"0", 0, 0},
      {"+5", 5, 0},
      {"007", 7, 0},
      {"-0", 0, 0},
      {"  12", 12, 0},
      {"2147483647", 2147483647, 0},
      {"-2147483648", INT32_MIN, 0},
      {"$ff", 255, 0},
      {"$A", 10, 0},
      {"$FFFFFFFF", -1, 0},
      {"$80000000", INT32_MIN, 0},
      {"-$1", -1, 0},
      {"-$80000000", INT32_MIN, 0},
      {"$000000001", 1, 0},  // Leading zeros are not significant.
      {"0000000000000000000042", 42, 0},
      {"", 0, 1},
      {"   ", 0, 4},
      {"+", 0, 2},
      {"-", 0, 2},
      {"$", 0, 2},
      {"12 ", 0, 3},          // Trailing blanks are an error.
      {"\t12", 0, 1},         // Only blanks are skipped.
      {"3000000000", 0, 10},  // The tenth digit meets the 2^28 limit.
      {"2147483648", 0, 11},  // Fails the sign test after the last digit.
      {"-2147483649", 0, 12},
      {"$100000000", 0, 10},  // A ninth significant digit shifts a bit out.
      {"1e3", 0, 2},
      {"1.5", 0, 2},
      {"5T", 0, 2},
      {"+-1", 0, 2},
      {"$G", 0, 2},
  };
  for (const ParseRow& row : rows) {
    ParsedInteger parsed = ParseInteger(row.text);
    EXPECT_EQ(row.value, parsed.value) << '"' << row.text << '"';
    EXPECT_EQ(row.position, parsed.error_position) << '"' << row.text << '"';
  }
}

TEST(ParseIntegerTest, ErrorPositionsPastSixteenBits) {
  // Counted in 16 bits, these positions would wrap to 0, which means "no error".
  EXPECT_EQ(65536u, ParseInteger(std::string(65535, '0') + "x").error_position);
  EXPECT_EQ(65536u, ParseInteger("-" + std::string(65534, '0') + "x").error_position);
  EXPECT_EQ(65536u, ParseInteger("$" + std::string(65534, '0') + "g").error_position);
  EXPECT_EQ(0u, ParseInteger(std::string(70000, '0') + "5").error_position);
}

TEST(ConvertNumberTest, ReportsWhatIsLeftOver) {
  Conversion c = ConvertNumber("12ab");
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(12, c.value);
  EXPECT_EQ(2u, c.unconsumed);
  EXPECT_EQ(2u, c.stopped_at);
  EXPECT_FALSE(ConvertNumber("").ok);
}

TEST(NarrowCheckedTest, PassesTheSixteenBitRange) {
  EXPECT_EQ(-32768, NarrowChecked(-32768));
  EXPECT_EQ(32767, NarrowChecked(32767));
}

TEST(NarrowCheckedDeathTest, StopsWithRangeErrorOutsideIt) {
  for (int32_t value : {40000, 32768, -32769, INT32_MIN}) {
    CapturedStop stop = CaptureStop([value] { NarrowChecked(value); });
    EXPECT_EQ(201, stop.status) << value;
    EXPECT_TRUE(IsRuntimeErrorLine(stop.output, 201)) << stop.output;
  }
}

}  // namespace
