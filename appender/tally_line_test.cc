// End-to-end tests of Tally_Line run as a process.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/loops_at_once.h"
#include "testing/sandbox.h"
#include "testing/stop_capture.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::Sandbox;

// The order is what main takes by position: test number, totals file, score file, run log. A
// fourth argument selects WriteLongLine, so rows built on this list expect padded columns.
const std::vector<std::string> kLong = {"7", "totals", "ball", "Tiklim.Txt"};
// With three arguments the program never opens a run log, though Check still puts a Tiklim.Txt in
// the sandbox; the values come out unpadded, with one space between them.
const std::vector<std::string> kShort = {"7", "totals", "ball"};

// One run of the program with the files it starts from and what it must leave behind. The rows use
// designated initializers, which C++ accepts only in declaration order, so moving a field here
// means reordering the rows that name it.
struct Row {
  const char* name;
  std::vector<std::string> args;
  std::string ball;                                         // The score file "ball".
  std::string time;                                         // The run log "Tiklim.Txt".
  std::optional<std::string> totals_before = std::nullopt;  // nullopt: no totals file.
  int status = 0;
  // An empty string is not the same as nullopt: it asks for a totals file that exists with no
  // bytes, which is what a run leaves when it creates the file and then stops on an input.
  std::optional<std::string> totals_after;  // nullopt: no totals file.
  std::string output = "";                  // Empty with a status above 1: one runtime error line.
  // Negative sets no limit; zero or more also sends the program's output to a pipe, see Check.
  long file_size_limit = -1;
  bool output_closed = false;  // Started with standard output closed.
};

// Runs one row in a sandbox of its own, so no totals file carries over between rows, and compares
// the exit status, the output, the totals file and both inputs. The checks are EXPECTs: a mismatch
// is reported under the row's name and the remaining checks and rows still run.
void Check(const Row& row) {
  Sandbox box;
  box.Write("ball", row.ball);
  box.Write("Tiklim.Txt", row.time);
  if (row.totals_before) box.Write("totals", *row.totals_before);
  RunOptions options;
  options.file_size_limit = row.file_size_limit;
  // A file size limit holds for regular files but not for pipes, so the error message still
  // arrives when the totals file can take no more bytes.
  options.output_to_pipe = row.file_size_limit >= 0;
  options.output_closed = row.output_closed;
  RunResult result = box.Run("Tally_Line", row.args, options);
  EXPECT_EQ(row.status, result.status) << row.name;
  // A runtime error row need not spell out its message, as the line is checked against the status.
  // Status 1 is outside this rule: its rows give the exact "cannot open" text, and an empty output
  // there means that nothing may be printed.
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

// The widths are minimums. Test 7, score 10 and time 34 give "  7", "    10" and "        34";
// score -10000 fills its six columns, leaving no space before it, and test 1000 takes four columns
// and shifts the rest right by one. In the first row the log holds 40, 91 and 34, so the expected
// 34 is the last time and neither the first nor the largest.
TEST(TallyLineTest, WritesTheResultLine) {
  const Row rows[] = {
      {.name = "long form: widths 3, 6 and 10",
       .args = kLong,
       .ball = "10\r\n",
       .time = "40\r\n91\r\n34\r\n",
       .totals_after = "  7    10        34\r\n"},
      {.name = "short form",
       .args = kShort,
       .ball = "10\r\n",
       .time = "",
       .totals_after = "7 10\r\n"},
      {.name = "appended after the old lines",
       .args = kLong,
       .ball = "10\r\n",
       .time = "34\r\n",
       .totals_before = "  1     0        18\r\n",
       .totals_after = "  1     0        18\r\n  7    10        34\r\n"},
      {.name = "old Ctrl-Z replaced",
       .args = kShort,
       .ball = "10\r\n",
       .time = "",
       .totals_before = "1 5\r\n\x1A",
       .totals_after = "1 5\r\n7 10\r\n"},
      {.name = "negative values",
       .args = {"-5", "totals", "ball", "Tiklim.Txt"},
       .ball = "-3",
       .time = "-7",
       .totals_after = " -5    -3        -7\r\n"},
      {.name = "score -10000 touches the test number",
       .args = kLong,
       .ball = "-10000",
       .time = "34",
       .totals_after = "  7-10000        34\r\n"},
      {.name = "test 1000 widens the line",
       .args = {"1000", "totals", "ball", "Tiklim.Txt"},
       .ball = "10",
       .time = "34",
       .totals_after = "1000    10        34\r\n"},
      {.name = "16-bit edges pass",
       .args = {"-32768", "totals", "ball", "Tiklim.Txt"},
       .ball = "32767",
       .time = "32767",
       .totals_after = "-32768 32767     32767\r\n"},
      {.name = "arguments after the fourth ignored",
       .args = {"7", "totals", "ball", "Tiklim.Txt", "x", "y"},
       .ball = "10",
       .time = "34",
       .totals_after = "  7    10        34\r\n"},
  };
  for (const Row& row : rows) Check(row);
}

// ReadBall converts one token and skips the rest of that line, so "10 abc" passes while "1x" stops
// with 106 and 32768, one above the 16-bit range, with 201. By then the totals file is open but
// nothing is written: it stays empty if new and unchanged if old. The Ctrl-Z literal is split in
// two because a hex escape would otherwise take the 5 as another digit.
TEST(TallyLineTest, ReadsTheScoreFile) {
  const Row rows[] = {
      {.name = "empty score file",
       .args = kShort,
       .ball = "",
       .time = "",
       .totals_after = "7 0\r\n"},
      {.name = "first number only",
       .args = kShort,
       .ball = "10 20\r\n30\r\n",
       .time = "",
       .totals_after = "7 10\r\n"},
      {.name = "after blank lines",
       .args = kShort,
       .ball = "\r\n\n  \t12",
       .time = "",
       .totals_after = "7 12\r\n"},
      {.name = "Ctrl-Z first",
       .args = kShort,
       .ball = "\x1A"
               "5",
       .time = "",
       .totals_after = "7 0\r\n"},
      {.name = "word after the score ignored",
       .args = kShort,
       .ball = "10 abc",
       .time = "",
       .totals_after = "7 10\r\n"},
      {.name = "score 32768",
       .args = kShort,
       .ball = "32768",
       .time = "",
       .status = 201,
       .totals_after = ""},
      {.name = "score -32769",
       .args = kShort,
       .ball = "-32769",
       .time = "",
       .totals_before = "  1    10        34\r\n",
       .status = 201,
       .totals_after = "  1    10        34\r\n"},
      {.name = "malformed score",
       .args = kShort,
       .ball = "1x",
       .time = "",
       .status = 106,
       .totals_after = ""},
  };
  for (const Row& row : rows) Check(row);
}

// ReadTime overwrites Time for each line that holds a number, and Time starts at 0, which is what
// an empty or blank log gives. The end test passes over blank lines first, so "12, 34, blank"
// keeps 34 instead of ending on 0. An error on an early line stops the run even if a good line
// follows: 40000 before 5 gives 201, and nothing is appended.
TEST(TallyLineTest, TakesTheLatestRunOfTheRunLog) {
  const Row rows[] = {
      {.name = "empty run log",
       .args = kLong,
       .ball = "10",
       .time = "",
       .totals_after = "  7    10         0\r\n"},
      {.name = "blank lines only",
       .args = kLong,
       .ball = "10",
       .time = "\r\n  \r\n\n",
       .totals_after = "  7    10         0\r\n"},
      {.name = "blank last line",
       .args = kLong,
       .ball = "10",
       .time = "12\r\n34\r\n\r\n",
       .totals_after = "  7    10        34\r\n"},
      {.name = "first number of the last line",
       .args = kLong,
       .ball = "10",
       .time = "12\r\n56 78\r\n",
       .totals_after = "  7    10        56\r\n"},
      {.name = "LF line ends",
       .args = kLong,
       .ball = "10",
       .time = "12\n34\n\n",
       .totals_after = "  7    10        34\r\n"},
      {.name = "CR line ends",
       .args = kLong,
       .ball = "10",
       .time = "12\r34\r",
       .totals_after = "  7    10        34\r\n"},
      {.name = "no final line end",
       .args = kLong,
       .ball = "10",
       .time = "12\r\n34",
       .totals_after = "  7    10        34\r\n"},
      {.name = "Ctrl-Z ends the run log",
       .args = kLong,
       .ball = "10",
       .time = "12\r\n\x1A"
               "34\r\n",
       .totals_after = "  7    10        12\r\n"},
      {.name = "word after the first number ignored",
       .args = kLong,
       .ball = "10",
       .time = "12 abc\r\n",
       .totals_after = "  7    10        12\r\n"},
      {.name = "an early line above 32767",
       .args = kLong,
       .ball = "10",
       .time = "40000\r\n5\r\n",
       .status = 201,
       .totals_after = ""},
      {.name = "a line of a word",
       .args = kLong,
       .ball = "10",
       .time = "12\r\nabc\r\n34\r\n",
       .totals_before = "x\r\n",
       .status = 106,
       .totals_after = "x\r\n"},
  };
  for (const Row& row : rows) Check(row);
}

TEST(TallyLineTest, TakesTheTestNumberAsAnInteger) {
  // The argument doubles as the row's name in failure messages; the line is the whole totals file
  // expected after a short-form run.
  struct NumberRow {
    const char* arg;
    std::string line;
  };
  // A leading $ marks hexadecimal: $1F is 1 * 16 + 15 = 31. Text that is not wholly a number
  // counts as 0, so 12ab gives test 0 and not 12.
  const NumberRow rows[] = {
      {"007", "7 10\r\n"}, {"+7", "7 10\r\n"},   {"$1F", "31 10\r\n"},
      {"abc", "0 10\r\n"}, {"12ab", "0 10\r\n"}, {"32767", "32767 10\r\n"},
  };
  for (const NumberRow& row : rows) {
    Check({.name = row.arg,
           .args = {row.arg, "totals", "ball"},
           .ball = "10",
           .time = "",
           .totals_after = row.line});
  }
  // The test number is narrowed before the totals file is opened, so a number just outside 16 bits
  // stops the run without creating the file. That differs from a score out of range, which leaves
  // a new, empty one.
  for (const char* arg : {"32768", "-32769"}) {
    Check({.name = arg,
           .args = {arg, "totals", "ball", "Tiklim.Txt"},
           .ball = "10",
           .time = "34",
           .status = 201,
           .totals_after = std::nullopt});
    // The same stop with a totals file already there: its old contents must come through
    // untouched.
    Check({.name = arg,
           .args = {arg, "totals", "ball"},
           .ball = "10",
           .time = "",
           .totals_before = "old\r\n",
           .status = 201,
           .totals_after = "old\r\n"});
  }
}

// The files are opened in the order totals, score, run log, and the expected leftovers follow from
// it: a missing score file leaves a new, empty totals file, a missing run log leaves the old lines
// as they were, and a totals file that cannot be opened leaves none.
TEST(TallyLineTest, FailsOnFilesItCannotOpen) {
  const Row rows[] = {
      {.name = "missing score file: the totals file exists, empty",
       .args = {"7", "totals", "none"},
       .ball = "10",
       .time = "",
       .status = 1,
       .totals_after = "",
       .output = "*** Error: cannot open file \"none\"\r\n"},
      {.name = "missing run log",
       .args = {"7", "totals", "ball", "none"},
       .ball = "10",
       .time = "",
       .totals_before = "  1    10        34\r\n",
       .status = 1,
       .totals_after = "  1    10        34\r\n",
       .output = "*** Error: cannot open file \"none\"\r\n"},
      {.name = "totals file in a missing folder",
       .args = {"7", "no/totals", "ball"},
       .ball = "10",
       .time = "",
       .status = 1,
       .totals_after = std::nullopt,
       .output = "*** Error: cannot open file \"no/totals\"\r\n"},
      {.name = "totals file is a folder",
       .args = {"7", ".", "ball"},
       .ball = "10",
       .time = "",
       .status = 1,
       .totals_after = std::nullopt,
       .output = "*** Error: cannot open file \".\"\r\n"},
  };
  for (const Row& row : rows) Check(row);
}

// The limit of 21 is exactly the size of the old line, 3 + 6 + 10 columns plus CR and LF, so not
// one more byte fits. Change the old line or the widths and the limit has to change with them.
TEST(TallyLineTest, StopsWithDiskWriteErrorOnAFullDisk) {
#ifdef _WIN32
  GTEST_SKIP() << "A full disk is a file size limit here, which Windows does not have.";
#endif
  // The line is written out when the totals file is closed; the limit lets nothing through.
  Check({.name = "full disk",
         .args = kLong,
         .ball = "10",
         .time = "34",
         .totals_before = "  1    10        34\r\n",
         .status = 101,
         .totals_after = "  1    10        34\r\n",
         .file_size_limit = 21});
}

// Nothing can be captured from a closed output, so in the first row the telling check is the empty
// totals file: a message that strayed into it would show up there.
TEST(TallyLineTest, NoMessageLandsInADataFileWhenStandardOutputCameClosed) {
  // The totals file, opened first, would otherwise take descriptor 1 and get the message.
  Check({.name = "a message",
         .args = {"2", "totals", "nosuch", "Tiklim.Txt"},
         .ball = "10",
         .time = "",
         .status = 1,
         .totals_after = "",
         .output_closed = true});
  // The ordinary append has to work in this state too, with the line in the totals file as usual.
  Check({.name = "a line",
         .args = kShort,
         .ball = "10",
         .time = "",
         .totals_after = "7 10\r\n",
         .output_closed = true});
}

// On Linux /dev/full accepts an open and fails writes for lack of space. The status expected for a
// device is 29, not the 101 of a regular file on a full disk. The test does without Check, which
// looks for a totals file named "totals" in the sandbox.
TEST(TallyLineTest, AFailingWriteToADeviceIsAWriteFault) {
  Sandbox box;
  box.Write("ball", "10");
  RunResult result = box.Run("Tally_Line", {"7", "/dev/full", "ball"});
  EXPECT_EQ(29, result.status);
  EXPECT_TRUE(IsRuntimeErrorLine(result.output, 29)) << result.output;
}

// The sizes lie where 32-bit offsets fail: 3 GiB is beyond a signed one, 5 GiB beyond an unsigned
// one, and 4 GiB + 20 would wrap round to 20, near the start of the file. Where a Ctrl-Z stands
// near the end, the new line goes in its place and whatever followed it, such as " old", is gone.
TEST(TallyLineTest, AppendsAtTheRealEndOfFilesPastTwoAndFourGibibytes) {
  struct BigRow {
    const char* name;
    uint64_t hole;  // Sparse bytes before the text.
    std::string tail;
    std::string tail_after;
  };
  const BigRow rows[] = {
      {.name = "past 4 GiB",
       .hole = uint64_t{5} << 30,
       .tail = "1 5\r\n",
       .tail_after = "1 5\r\n7 10\r\n"},
      {.name = "past 4 GiB, ending in Ctrl-Z",
       .hole = uint64_t{5} << 30,
       .tail = "1 5\r\n\x1A",
       .tail_after = "1 5\r\n7 10\r\n"},
      {.name = "just past 4 GiB, a Ctrl-Z among the last 128 bytes",
       .hole = (uint64_t{4} << 30) + 20,
       .tail = "1 5\r\n\x1A old",
       .tail_after = "1 5\r\n7 10\r\n"},
      {.name = "between 2 and 4 GiB, ending in Ctrl-Z",
       .hole = uint64_t{3} << 30,
       .tail = "1 5\r\n\x1A",
       .tail_after = "1 5\r\n7 10\r\n"},
  };
  for (const BigRow& row : rows) {
    Sandbox box;
    box.Write("ball", "10");
    box.WriteSparse("totals", row.hole, row.tail);
    EXPECT_EQ(0, box.Run("Tally_Line", kShort).status) << row.name;
    // The exact size shows a line put in the wrong place or a Ctrl-Z left standing: the tail has
    // to be 5 + 6 = 11 bytes after the hole, and a kept Ctrl-Z would make it 12.
    EXPECT_EQ(row.hole + row.tail_after.size(), box.Size("totals")) << row.name;
    EXPECT_EQ(row.tail_after, box.ReadTail("totals", row.tail_after.size())) << row.name;
  }
}

// Loop w and run i give test number (w - 1) * 100 + i, from 1 for the first run of the first loop
// to 5000 for the last run of the last. As no number repeats, a lost, doubled or torn line can be
// told from the totals file alone.
TEST(TallyLineTest, EveryLineStaysWholeWithFiftyAppendingInParallel) {
#ifdef _WIN32
  GTEST_SKIP() << "The loops run in a POSIX shell.";
#endif
  constexpr int kLoops = 50;
  constexpr int kRunsEach = 100;
  Sandbox box;
  box.Write("ball", "10");
  // Test numbers 1 to 5,000, each once; no totals file at the start.
  RunResult run =
      RunLoopsAtOnce(box, kLoops, kRunsEach, "Tally_Line",
                     "\"$0\" $(((w - 1) * " + std::to_string(kRunsEach) + " + i)) totals ball");
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.output);
  // The parallel runs finish in no fixed order, so lines are counted by their text and not
  // compared in sequence. A lost line is a missing key, a doubled one has count 2 and a torn one
  // appears as a key that is not expected.
  std::map<std::string, int> lines;
  std::string totals = box.Read("totals");
  for (size_t start = 0; start < totals.size();) {
    size_t end = totals.find("\r\n", start);
    // Text without a closing CR LF counts as a line up to the end of the file; the step of two
    // below then goes past the size and ends the loop.
    if (end == std::string::npos) end = totals.size();
    ++lines[totals.substr(start, end - start)];
    start = end + 2;
  }
  std::map<std::string, int> expected;
  for (int n = 1; n <= kLoops * kRunsEach; ++n) expected[std::to_string(n) + " 10"] = 1;
  EXPECT_EQ(expected, lines);
}

// Main prints the usage and ends with status 0 before it opens anything, so even the list that
// names a totals file must not create one.
TEST(TallyLineTest, ShowsUsageWithTooFewArguments) {
  // The "Usage:" line comes from WriteHelpText: WriteUsage passes only the heading, the purpose
  // and the syntax line.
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

// The DOS name of the null device counts in either case: the run succeeds silently, and no file
// called NUL or nul may appear in the sandbox, as one would if the name were taken for an ordinary
// file.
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
