// Tiklim at Linux's scale: a budget text longer than 64 KiB, tens of thousands of parameters, a
// run log past 4 GiB, and many Tiklims appending to one run log at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "testing/loops_at_once.h"
#include "testing/sandbox.h"

namespace {

using testing_support::RunLoopsAtOnce;
using testing_support::RunResult;
using testing_support::Sandbox;

void Script(const Sandbox& box, const std::string& name, const std::string& body) {
  box.Write(name, "#!/bin/sh\n" + body);
  chmod(box.Path(name).c_str(), 0755);
}

TEST(TiklimScaleTest, ABudgetWhoseErrorPositionWouldWrapIsRefused) {
  Sandbox box;
  Script(box, "child", "touch ran\n");
  for (const std::string& budget :
       {std::string(65535, '0') + "x", "-" + std::string(65534, '0') + "x",
        "$" + std::string(65534, '0') + "gT"}) {
    RunResult run = box.Run("Tiklim", {budget, "./child"});
    EXPECT_EQ(1, run.status) << budget.substr(0, 2);
    EXPECT_EQ(0u, run.output.rfind("Error: wrong TIME value: ", 0)) << budget.substr(0, 2);
    EXPECT_FALSE(box.Exists("ran")) << budget.substr(0, 2);
  }
}

TEST(TiklimScaleTest, EveryParameterReachesTheChildWhole) {
  Sandbox box;
  Script(box, "child", "printf '%s\\n' \"$@\" > args\n");
  // Around the 16-bit edges of a count of arguments (with the budget and the program's name).
  for (size_t count : {30000, 32765, 32766, 65536}) {
    std::vector<std::string> args = {"60", "./child"};
    std::string expected;
    for (size_t i = 1; i <= count; ++i) {
      args.push_back("p" + std::to_string(i));
      expected += args.back() + "\n";
    }
    RunResult run = box.Run("Tiklim", args);
    EXPECT_EQ(0, run.status) << count;
    EXPECT_EQ("", run.output) << count;
    EXPECT_EQ(expected, box.Read("args")) << count;
  }
}

TEST(TiklimScaleTest, ARunLogPastFourGibibytesIsAppendedAtItsEnd) {
  Sandbox box;
  Script(box, "child", "exit 0\n");
  struct Row {
    const char* name;
    uint64_t hole;
    std::string tail;
    std::string tail_after;
  };
  const Row rows[] = {
      {.name = "past 4 GiB",
       .hole = uint64_t{5} << 30,
       .tail = "12\r\n",
       .tail_after = "12\r\n0\r\n"},
      {.name = "past 4 GiB, ending in Ctrl-Z",
       .hole = uint64_t{5} << 30,
       .tail = "12\r\n\x1A",
       .tail_after = "12\r\n0\r\n"},
      {.name = "between 2 and 4 GiB, ending in Ctrl-Z",
       .hole = uint64_t{3} << 30,
       .tail = "12\r\n\x1A",
       .tail_after = "12\r\n0\r\n"},
  };
  for (const Row& row : rows) {
    box.WriteSparse("Tiklim.Txt", row.hole, row.tail);
    EXPECT_EQ(0, box.Run("Tiklim", {"0", "./child"}).status) << row.name;
    EXPECT_EQ(row.hole + row.tail_after.size(), box.Size("Tiklim.Txt")) << row.name;
    EXPECT_EQ(row.tail_after, box.ReadTail("Tiklim.Txt", row.tail_after.size())) << row.name;
  }
}

// Whole lines of a run log, each a count of ticks; false at the first torn one.
bool CountLogLines(const std::string& log, size_t* lines) {
  static const std::regex kLine("[0-9]+\r\n");
  *lines = 0;
  for (size_t start = 0; start < log.size(); ++*lines) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) return false;
    if (!std::regex_match(log.substr(start, end + 1 - start), kLine)) return false;
    start = end + 1;
  }
  return true;
}

TEST(TiklimScaleTest, EveryLineStaysWholeWithFiftyTiklimsInParallel) {
  Sandbox box;
  Script(box, "child", "exit 0\n");
  constexpr int kRunners = 50;
  constexpr int kRunsEach = 20;
  // No run log at the start: the first runs also race to create it.
  RunResult run = RunLoopsAtOnce(box, kRunners, kRunsEach, "Tiklim", "\"$0\" 0 ./child");
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.output);
  size_t lines = 0;
  EXPECT_TRUE(CountLogLines(box.Read("Tiklim.Txt"), &lines)) << "a torn line";
  EXPECT_EQ(static_cast<size_t>(kRunners * kRunsEach), lines);
}

}  // namespace
