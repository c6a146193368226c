// End-to-end test of the example judging session on Windows: the batch file judges the three
// sample solutions (built for Windows) with the kit's four programs, checked by their totals
// and summary files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/sandbox.h"

namespace {

using testing_support::ProgramPath;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::Sandbox;

// The score and time columns of a totals line ("  4     0        18").
std::string ColumnsOf(const std::string& totals, int line, int* ticks) {
  size_t start = 0;
  for (int i = 1; i < line; ++i) start = totals.find("\r\n", start) + 2;
  std::string text = totals.substr(start, totals.find("\r\n", start) - start);
  *ticks = std::stoi(text.substr(9));
  return text.substr(0, 9);
}

TEST(JudgeSampleWin32Test, JudgesTheSampleSolutions) {
  namespace fs = std::filesystem;
  const fs::path bin = fs::path(ProgramPath("Tiklim")).parent_path();
  Sandbox box;
  for (const char* solution : {"sum.exe", "sum_wrong.exe", "sum_slow.exe"}) {
    fs::copy_file(bin / solution, box.Path(solution));
  }
  RunOptions options;
  // Backslashes throughout: cmd takes a slash for the start of a switch.
  options.environment = {"KIT_BIN=" + fs::path(bin).make_preferred().string()};
  const std::string batch =
      fs::path(KIT_EXAMPLES_DIR "/judge-sample.bat").make_preferred().string();
  const std::string work = fs::path(box.dir()).make_preferred().string();
  const char* shell = getenv("ComSpec");
  RunResult result =
      box.RunPath(shell ? shell : "C:\\windows\\system32\\cmd.exe", {"/c", batch, work}, options);
  ASSERT_EQ(0, result.status) << result.output << result.errors;

  // Each test's score, and the whole budget, 18 ticks, logged for a run stopped for time. A fast
  // run takes a tick or two under Wine, which is slow to start a process.
  const struct {
    const char* solution;
    const char* scores[5];
    bool stopped[5];
  } kSessions[] = {
      {"sum", {"  1    10", "  2    10", "  3    10", "  4    10", "  5    10"}, {}},
      {"sum_wrong", {"  1     0", "  2     0", "  3    10", "  4     0", "  5     0"}, {}},
      {"sum_slow",
       {"  1    10", "  2    10", "  3    10", "  4     0", "  5     0"},
       {false, false, false, true, true}},
  };
  for (const auto& session : kSessions) {
    std::string folder = std::string(session.solution) + ".session/";
    std::string totals = box.Read(folder + "totals.txt");
    int total_ticks = 0;
    for (int test = 0; test < 5; ++test) {
      int ticks;
      EXPECT_EQ(session.scores[test], ColumnsOf(totals, test + 1, &ticks)) << session.solution;
      if (session.stopped[test]) {
        EXPECT_EQ(18, ticks) << session.solution << " " << test + 1;
      } else {
        EXPECT_LT(ticks, 18) << session.solution << " " << test + 1;
      }
      total_ticks += ticks;
    }
    int score = 0;
    for (const char* line : session.scores) score += std::stoi(std::string(line).substr(3));
    char summary[32];
    snprintf(summary, sizeof summary, "%9d %9d\r\n", score, total_ticks);
    EXPECT_EQ(summary, box.Read(folder + "summary.txt")) << session.solution;
  }
  EXPECT_NE(std::string::npos, result.output.find("4     04    time limit   0  18"))
      << result.output;
}

}  // namespace
