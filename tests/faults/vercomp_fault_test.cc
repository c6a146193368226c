// Vercomp under injected faults: a read that fails in the middle of either input file, a full
// disk when the score is written, a failed open and a failed close, and interrupted calls that
// must be retried. Each row checks the output, the exit status and the score file afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "testing/sandbox.h"
#include "tests/faults/fault_run.h"

namespace {

using fault_testing::Fault;
using fault_testing::HasOutput;
using fault_testing::Injected;
using fault_testing::WithFault;
using testing_support::RunResult;
using testing_support::Sandbox;

const std::string kWrong =
    "*** Error: \xE0\xA5\xA7\xE3\xAB\xEC\xE2\xA0\xE2\x20\xAD\xA5\xA2\xA5\xE0\xAD\xEB\xA9\r\n";

struct Row {
  const char* name;
  std::string fault;
  bool wrong_answer;   // The reference differs from the solution in its last number.
  std::string output;  // Before the runtime error line, if any.
  int status;          // A runtime error, unless 0, 1 or 2.
  std::string score;   // The score file afterwards; it held "old" before.
};

TEST(VercompFaultTest, KeepsItsPromisesUnderFaults) {
  // More than the layer reads ahead at once, so the second read() is in the middle of the file.
  std::string numbers;
  for (int i = 0; i < 30000; ++i) numbers += std::to_string(i) + "\r\n";
  const std::string kOk = "OK\r\n";
  const Row rows[] = {
      // A device error on a read stops through the critical-error path: 150 + read fault 11.
      {"read fault in the solution", Fault("read", "sol", 2, EIO), false, "", 161, ""},
      {"read fault in the reference", Fault("read", "ref", 2, EIO), false, "", 161, ""},
      {"interrupted read is retried", Fault("read", "sol", 2, EINTR), false, kOk, 0, "10\r\n"},
      {"full disk on the score", Fault("write", "score", 1, ENOSPC), false, "", 101, ""},
      {"full disk on a wrong answer's score", Fault("write", "score", 1, ENOSPC), true, kWrong, 101,
       ""},
      {"no handle for the solution", Fault("open", "sol", 1, EMFILE), false,
       "*** Error: cannot open file \"sol\"\r\n", 1, "old"},
      {"no handle for the score file", Fault("open", "score", 1, EMFILE), false,
       "*** Error: cannot open file \"score\"\r\n", 1, "old"},
      // The score is written out before the close fails: it stays, and there is no "OK".
      {"close fault on the score file", Fault("close", "score", 1, EIO), false, "", 162, "10\r\n"},
      {"interrupted open is retried", Fault("open", "ref", 1, EINTR), false, kOk, 0, "10\r\n"},
      {"interrupted write is retried", Fault("write", "score", 1, EINTR), false, kOk, 0, "10\r\n"},
      {"interrupted close has closed", Fault("close", "score", 1, EINTR), false, kOk, 0, "10\r\n"},
  };
  for (const Row& row : rows) {
    Sandbox box;
    box.Write("sol", numbers);
    box.Write("ref", row.wrong_answer ? numbers + "1" : numbers);
    box.Write("score", "old");
    RunResult result = box.Run("Vercomp", {"sol", "ref", "score", "10"}, WithFault(row.fault));
    EXPECT_TRUE(Injected(result, row.fault)) << row.name << ": " << result.errors;
    EXPECT_TRUE(HasOutput(result, row.output, row.status > 2 ? row.status : 0))
        << row.name << ": " << result.output;
    EXPECT_EQ(row.status, result.status) << row.name;
    EXPECT_EQ(row.score, box.Read("score")) << row.name;
  }
}

}  // namespace
