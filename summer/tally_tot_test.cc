// End-to-end tests of Tally_Tot run as a process.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/sandbox.h"
#include "testing/stop_capture.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::Sandbox;

const std::string kZeros = "        0         0\r\n";

struct Row {
  const char* name;
  std::string totals;
  int status;
  std::optional<std::string> summary;  // nullopt: no summary file; "old" when it was kept.
};

// Runs Tally_Tot over `row.totals` with an old summary file in place.
void Check(const Row& row) {
  Sandbox box;
  box.Write("totals", row.totals);
  box.Write("summary", "old");
  RunResult result = box.Run("Tally_Tot", {"totals", "summary"});
  EXPECT_EQ(row.status, result.status) << row.name;
  if (row.status == 0) {
    EXPECT_EQ("", result.output) << row.name;
  } else {
    EXPECT_TRUE(IsRuntimeErrorLine(result.output, row.status)) << row.name << ": " << result.output;
  }
  EXPECT_EQ(row.summary.value_or("old"), box.Read("summary")) << row.name;
  EXPECT_EQ(row.totals, box.Read("totals")) << row.name << ": the totals file is only read";
}

TEST(TallyTotTest, SumsTheGroupsOfEachLine) {
  const Row rows[] = {
      {"long lines", "  1    10        34\r\n  2    20        56\r\n", 0,
       "       30        90\r\n"},
      {"empty file", "", 0, kZeros},
      {"blank lines only", "\r\n  \r\n\n\t\r", 0, kZeros},
      {"short line before a long one", "1 10\r\n  2    20        56\r\n", 0,
       "       30        56\r\n"},
      {"short line last", "  1    10        34\r\n2 20\r\n", 0, "       30        34\r\n"},
      {"test number alone", "1\r\n2 20 56\r\n", 0, "       20        56\r\n"},
      {"numbers after the third ignored", "1 10 34 99 abc\r\n2 20 56\r\n", 0,
       "       30        90\r\n"},
      {"blank lines between", "\r\n1 10 34\r\n\r\n\r\n2 20 56", 0, "       30        90\r\n"},
      {"LF line ends", "1 10 34\n2 20 56\n", 0, "       30        90\r\n"},
      {"CR line ends", "1 10 34\r2 20 56\r", 0, "       30        90\r\n"},
      {"tabs between the numbers", "1\t10\t34\r\n", 0, "       10        34\r\n"},
      {"Ctrl-Z ends the data",
       "1 10 34\r\n\x1A"
       "2 20 56\r\n",
       0, "       10        34\r\n"},
      {"Ctrl-Z inside a group", "1 10\x1A 34\r\n", 0, "       10         0\r\n"},
      {"negative values", "1 -10 -34\r\n2 5 4\r\n", 0, "       -5       -30\r\n"},
      {"hexadecimal and signs", "1 $10 +7\r\n", 0, "       16         7\r\n"},
  };
  for (const Row& row : rows) Check(row);
}

TEST(TallyTotTest, KeepsTheSumsWithin32Bits) {
  const Row rows[] = {
      {"score sum at the top", "1 2147483646 0\r\n2 1 0\r\n", 0, "2147483647         0\r\n"},
      {"score sum above the top", "1 2147483647 0\r\n2 1 0\r\n", 215, std::nullopt},
      {"score sum at the bottom", "1 -2147483647 0\r\n2 -1 0\r\n", 0, "-2147483648         0\r\n"},
      {"score sum below the bottom", "1 -2147483648 0\r\n2 -1 0\r\n", 215, std::nullopt},
      {"time sum of ten characters", "1 0 999999999\r\n2 0 1\r\n", 0, "        01000000000\r\n"},
      {"time sum at the bottom", "1 0 -2147483648\r\n", 0, "        0-2147483648\r\n"},
      {"time sum above the top", "1 0 2147483647\r\n2 0 1\r\n", 215, std::nullopt},
      {"time sum below the bottom", "1 0 -2147483647\r\n2 0 -2\r\n", 215, std::nullopt},
  };
  for (const Row& row : rows) Check(row);
}

TEST(TallyTotTest, StopsOnAMalformedNumber) {
  const Row rows[] = {
      {"word as the score", "1 x 34\r\n", 106, std::nullopt},
      {"word as the test number", "x 10 34\r\n", 106, std::nullopt},
      {"decimal beyond 32 bits", "1 10 2147483648\r\n", 106, std::nullopt},
      {"hexadecimal beyond 32 bits", "1 $100000000 34\r\n", 106, std::nullopt},
      {"on a later line", "1 10 34\r\n2 2.5 56\r\n", 106, std::nullopt},
  };
  for (const Row& row : rows) Check(row);
}

TEST(TallyTotTest, StopsOnFilesItCannotOpen) {
  struct OpenRow {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  const OpenRow rows[] = {
      {"missing totals file", {"none", "summary"}, 2},
      {"totals file in a missing folder", {"no/totals", "summary"}, 3},
      {"summary file in a missing folder", {"totals", "no/summary"}, 3},
      {"summary file is a folder", {"totals", "folder"}, 5},
  };
  for (const OpenRow& row : rows) {
    Sandbox box;
    box.Write("totals", "1 10 34\r\n");
    box.MakeDir("folder");
    RunResult result = box.Run("Tally_Tot", row.args);
    EXPECT_EQ(row.status, result.status) << row.name;
    EXPECT_TRUE(IsRuntimeErrorLine(result.output, row.status)) << row.name << ": " << result.output;
    EXPECT_FALSE(box.Exists("summary")) << row.name;
  }
}

TEST(TallyTotTest, ReplacesTheTotalsFileGivenAsTheSummary) {
  Sandbox box;
  box.Write("totals", "  1    10        34\r\n  2    20        56\r\n");
  RunResult result = box.Run("Tally_Tot", {"totals", "totals", "extra"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.output);
  EXPECT_EQ("       30        90\r\n", box.Read("totals"));
}

TEST(TallyTotTest, StopsWithDiskWriteErrorOnAFullDisk) {
#ifdef _WIN32
  GTEST_SKIP() << "A full disk is a file size limit here, which Windows does not have.";
#endif
  Sandbox box;
  box.Write("totals", "1 10 34\r\n");
  RunOptions full;
  full.file_size_limit = 0;
  full.output_to_pipe = true;
  RunResult result = box.Run("Tally_Tot", {"totals", "summary"}, full);
  EXPECT_EQ(101, result.status);
  EXPECT_TRUE(IsRuntimeErrorLine(result.output, 101)) << result.output;
  EXPECT_EQ("", box.Read("summary"));
}

TEST(TallyTotTest, ShowsUsageWithTooFewArguments) {
  const std::string usage =
      "Tally_Tot         V 1.1   2001   Judging kit developers\r\n"
      "Sums results of all tests\r\n"
      "Usage:\r\n"
      "     Tally_Tot  TotalsFile  ResFile \r\n";
  const std::vector<std::string> arg_lists[] = {{}, {"totals"}};
  for (const std::vector<std::string>& args : arg_lists) {
    Sandbox box;
    RunResult result = box.Run("Tally_Tot", args);
    EXPECT_EQ(0, result.status) << args.size();
    EXPECT_EQ(usage, result.output) << args.size();
    EXPECT_FALSE(box.Exists("totals")) << args.size();
  }
}

TEST(TallyTotTest, WritesTheSummaryToTheNullDevice) {
  Sandbox box;
  box.Write("totals", "1 10 34\r\n");
  RunResult result = box.Run("Tally_Tot", {"totals", "NUL"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.output);
  EXPECT_FALSE(box.Exists("NUL"));
}

}  // namespace
