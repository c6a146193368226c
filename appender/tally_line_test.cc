// End-to-end tests of Tally_Line run as a process.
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

const std::vector<std::string> kLong = {"7", "totals", "ball", "Tiklim.Txt"};
const std::vector<std::string> kShort = {"7", "totals", "ball"};

struct Row {
  const char* name;
  std::vector<std::string> args;
  std::string ball;                          // The score file "ball".
  std::string time;                          // The run log "Tiklim.Txt".
  std::optional<std::string> totals_before;  // nullopt: no totals file.
  int status;
  std::optional<std::string> totals_after;  // nullopt: no totals file.
  std::string output = "";                  // Empty with a status above 1: one runtime error line.
  long file_size_limit = -1;
};

void Check(const Row& row) {
  Sandbox box;
  box.Write("ball", row.ball);
  box.Write("Tiklim.Txt", row.time);
  if (row.totals_before) box.Write("totals", *row.totals_before);
  RunOptions options;
  options.file_size_limit = row.file_size_limit;
  options.output_to_pipe = row.file_size_limit >= 0;
  RunResult result = box.Run("Tally_Line", row.args, options);
  EXPECT_EQ(row.status, result.status) << row.name;
  if (row.output.empty() && row.status > 1) {
    EXPECT_TRUE(IsRuntimeErrorLine(result.output, row.status)) << row.name << ": " << result.output;
  } else {
    EXPECT_EQ(row.output, result.output) << row.name;
  }
  if (row.totals_after) {
    EXPECT_EQ(*row.totals_after, box.Read("totals")) << row.name;
  } else {
    EXPECT_FALSE(box.Exists("totals")) << row.name;
  }
  EXPECT_EQ(row.ball, box.Read("ball")) << row.name << ": the score file is only read";
  EXPECT_EQ(row.time, box.Read("Tiklim.Txt")) << row.name << ": the run log is only read";
}

TEST(TallyLineTest, WritesTheResultLine) {
  const Row rows[] = {
      {"long form: widths 3, 6 and 10", kLong, "10\r\n", "40\r\n91\r\n34\r\n", std::nullopt, 0,
       "  7    10        34\r\n"},
      {"short form", kShort, "10\r\n", "", std::nullopt, 0, "7 10\r\n"},
      {"appended after the old lines", kLong, "10\r\n", "34\r\n", "  1     0        18\r\n", 0,
       "  1     0        18\r\n  7    10        34\r\n"},
      {"old Ctrl-Z replaced", kShort, "10\r\n", "", "1 5\r\n\x1A", 0, "1 5\r\n7 10\r\n"},
      {"negative values",
       {"-5", "totals", "ball", "Tiklim.Txt"},
       "-3",
       "-7",
       std::nullopt,
       0,
       " -5    -3        -7\r\n"},
      {"score -10000 touches the test number", kLong, "-10000", "34", std::nullopt, 0,
       "  7-10000        34\r\n"},
      {"test 1000 widens the line",
       {"1000", "totals", "ball", "Tiklim.Txt"},
       "10",
       "34",
       std::nullopt,
       0,
       "1000    10        34\r\n"},
      {"16-bit edges pass",
       {"-32768", "totals", "ball", "Tiklim.Txt"},
       "32767",
       "32767",
       std::nullopt,
       0,
       "-32768 32767     32767\r\n"},
      {"arguments after the fourth ignored",
       {"7", "totals", "ball", "Tiklim.Txt", "x", "y"},
       "10",
       "34",
       std::nullopt,
       0,
       "  7    10        34\r\n"},
  };
  for (const Row& row : rows) Check(row);
}

TEST(TallyLineTest, ReadsTheScoreFile) {
  const Row rows[] = {
      {"empty score file", kShort, "", "", std::nullopt, 0, "7 0\r\n"},
      {"first number only", kShort, "10 20\r\n30\r\n", "", std::nullopt, 0, "7 10\r\n"},
      {"after blank lines", kShort, "\r\n\n  \t12", "", std::nullopt, 0, "7 12\r\n"},
      {"Ctrl-Z first", kShort,
       "\x1A"
       "5",
       "", std::nullopt, 0, "7 0\r\n"},
      {"word after the score ignored", kShort, "10 abc", "", std::nullopt, 0, "7 10\r\n"},
      {"score 32768", kShort, "32768", "", std::nullopt, 201, ""},
      {"score -32769", kShort, "-32769", "", "  1    10        34\r\n", 201,
       "  1    10        34\r\n"},
      {"malformed score", kShort, "1x", "", std::nullopt, 106, ""},
  };
  for (const Row& row : rows) Check(row);
}

TEST(TallyLineTest, TakesTheLatestRunOfTheRunLog) {
  const Row rows[] = {
      {"empty run log", kLong, "10", "", std::nullopt, 0, "  7    10         0\r\n"},
      {"blank lines only", kLong, "10", "\r\n  \r\n\n", std::nullopt, 0, "  7    10         0\r\n"},
      {"blank last line", kLong, "10", "12\r\n34\r\n\r\n", std::nullopt, 0,
       "  7    10        34\r\n"},
      {"first number of the last line", kLong, "10", "12\r\n56 78\r\n", std::nullopt, 0,
       "  7    10        56\r\n"},
      {"LF line ends", kLong, "10", "12\n34\n\n", std::nullopt, 0, "  7    10        34\r\n"},
      {"CR line ends", kLong, "10", "12\r34\r", std::nullopt, 0, "  7    10        34\r\n"},
      {"no final line end", kLong, "10", "12\r\n34", std::nullopt, 0, "  7    10        34\r\n"},
      {"Ctrl-Z ends the run log", kLong, "10",
       "12\r\n\x1A"
       "34\r\n",
       std::nullopt, 0, "  7    10        12\r\n"},
      {"word after the first number ignored", kLong, "10", "12 abc\r\n", std::nullopt, 0,
       "  7    10        12\r\n"},
      {"an early line above 32767", kLong, "10", "40000\r\n5\r\n", std::nullopt, 201, ""},
      {"a line of a word", kLong, "10", "12\r\nabc\r\n34\r\n", "x\r\n", 106, "x\r\n"},
  };
  for (const Row& row : rows) Check(row);
}

TEST(TallyLineTest, TakesTheTestNumberAsAnInteger) {
  struct NumberRow {
    const char* arg;
    std::string line;
  };
  const NumberRow rows[] = {
      {"007", "7 10\r\n"}, {"+7", "7 10\r\n"},   {"$1F", "31 10\r\n"},
      {"abc", "0 10\r\n"}, {"12ab", "0 10\r\n"}, {"32767", "32767 10\r\n"},
  };
  for (const NumberRow& row : rows) {
    Check({row.arg, {row.arg, "totals", "ball"}, "10", "", std::nullopt, 0, row.line});
  }
  for (const char* arg : {"32768", "-32769"}) {
    Check(
        {arg, {arg, "totals", "ball", "Tiklim.Txt"}, "10", "34", std::nullopt, 201, std::nullopt});
    Check({arg, {arg, "totals", "ball"}, "10", "", "old\r\n", 201, "old\r\n"});
  }
}

TEST(TallyLineTest, FailsOnFilesItCannotOpen) {
  const Row rows[] = {
      {"missing score file: the totals file exists, empty",
       {"7", "totals", "none"},
       "10",
       "",
       std::nullopt,
       1,
       "",
       "*** Error: cannot open file \"none\"\r\n"},
      {"missing run log",
       {"7", "totals", "ball", "none"},
       "10",
       "",
       "  1    10        34\r\n",
       1,
       "  1    10        34\r\n",
       "*** Error: cannot open file \"none\"\r\n"},
      {"totals file in a missing folder",
       {"7", "no/totals", "ball"},
       "10",
       "",
       std::nullopt,
       1,
       std::nullopt,
       "*** Error: cannot open file \"no/totals\"\r\n"},
      {"totals file is a folder",
       {"7", ".", "ball"},
       "10",
       "",
       std::nullopt,
       1,
       std::nullopt,
       "*** Error: cannot open file \".\"\r\n"},
  };
  for (const Row& row : rows) Check(row);
}

TEST(TallyLineTest, StopsWithDiskWriteErrorOnAFullDisk) {
#ifdef _WIN32
  GTEST_SKIP() << "A full disk is a file size limit here, which Windows does not have.";
#endif
  // The line is written out when the totals file is closed; the limit lets nothing through.
  Check({"full disk", kLong, "10", "34", "  1    10        34\r\n", 101, "  1    10        34\r\n",
         "", 21});
}

TEST(TallyLineTest, ShowsUsageWithTooFewArguments) {
  const std::string usage =
      "Tally_Line         V 1.1   2001   Judging kit developers\r\n"
      "Appends results of one test to the totals file\r\n"
      "Usage:\r\n"
      "     Tally_Line  NomTest  ResFile  BallFile  TimeFile\r\n";
  const std::vector<std::string> arg_lists[] = {{}, {"7"}, {"7", "totals"}};
  for (const std::vector<std::string>& args : arg_lists) {
    Sandbox box;
    RunResult result = box.Run("Tally_Line", args);
    EXPECT_EQ(0, result.status) << args.size();
    EXPECT_EQ(usage, result.output) << args.size();
    EXPECT_FALSE(box.Exists("totals")) << args.size();
  }
}

TEST(TallyLineTest, WritesToTheNullDevice) {
  for (const char* name : {"NUL", "nul"}) {
    Sandbox box;
    box.Write("ball", "10");
    RunResult result = box.Run("Tally_Line", {"7", name, "ball"});
    EXPECT_EQ(0, result.status) << name;
    EXPECT_EQ("", result.output) << name;
    EXPECT_FALSE(box.Exists(name)) << name;
  }
}

}  // namespace
