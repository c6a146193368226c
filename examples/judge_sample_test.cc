// End-to-end test of the example judging session: the three sample solutions judged by the
// kit's four programs, checked by their totals and summary files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/sandbox.h"

namespace {

using testing_support::ProgramPath;
using testing_support::RunResult;
using testing_support::Sandbox;

TEST(JudgeSampleTest, JudgesTheSampleSolutions) {
  const std::filesystem::path tiklim = ProgramPath("Tiklim");
  Sandbox box;
  RunResult result = box.RunPath("/usr/bin/env", {"KIT_BIN=" + tiklim.parent_path().string(),
                                                  KIT_EXAMPLES_DIR "/judge-sample.sh", box.dir()});
  ASSERT_EQ(0, result.status) << result.output << result.errors;

  // The fast runs take less than a tick; a run stopped for time logs the whole budget, 18 ticks.
  EXPECT_EQ("       50         0\r\n", box.Read("sum.session/summary.txt"));
  EXPECT_EQ("       10         0\r\n", box.Read("sum_wrong.session/summary.txt"));
  EXPECT_EQ("       30        36\r\n", box.Read("sum_slow.session/summary.txt"));
  EXPECT_EQ(
      "  1    10         0\r\n"
      "  2    10         0\r\n"
      "  3    10         0\r\n"
      "  4     0        18\r\n"
      "  5     0        18\r\n",
      box.Read("sum_slow.session/totals.txt"));
  EXPECT_NE(std::string::npos,
            result.output.find("    4  04               time limit          0           18\n"))
      << result.output;
  EXPECT_NE(std::string::npos,
            result.output.find("    3  03               accepted           10            0\n"))
      << result.output;
}

}  // namespace
