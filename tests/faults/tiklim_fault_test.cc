// Tiklim under injected faults on its run log, all of which come after the child ran: the
// reopen for appending or the create without a free handle (runtime error 4), a read fault in
// the Ctrl-Z trim (no error: the trim reads nothing), a full disk when the line is written out
// (101), and a close fault, before the append (the line is not written) or after it (it is).
#include <gtest/gtest.h>
#include <sys/stat.h>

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

struct Row {
  const char* name;
  std::string fault;
  std::string before;  // The run log before; empty: none.
  int runtime_error;   // 0: none, exit status 0.
  std::string after;   // The run log afterwards; empty: none.
};

TEST(TiklimFaultTest, RunLogFaultsComeAfterTheChildRan) {
  const char* log = "Tiklim.Txt";
  const Row rows[] = {
      // Opens: the read open, then the reopen for appending (or the create of a missing log).
      {"no handle to read", Fault("open", log, 1, EMFILE), "12\r\n", 4, "12\r\n"},
      {"no handle to append", Fault("open", log, 2, EMFILE), "12\r\n", 4, "12\r\n"},
      {"no handle to create", Fault("open", log, 2, EMFILE), "", 4, ""},
      {"read fault in the trim", Fault("read", log, 1, EIO), "12\r\n\x1A", 0,
       "12\r\n\x1A"
       "0\r\n"},
      {"full disk", Fault("write", log, 1, ENOSPC), "12\r\n", 101, "12\r\n"},
      // Closing the read handle before the reopen fails: the error stays pending, the writes
      // do nothing.
      {"close fault before the append", Fault("close", log, 1, EIO), "12\r\n", 162, "12\r\n"},
      {"close fault after the append", Fault("close", log, 2, EIO), "12\r\n", 162, "12\r\n0\r\n"},
  };
  for (const Row& row : rows) {
    Sandbox box;
    box.Write("child", "#!/bin/sh\ntouch ran\n");
    chmod(box.Path("child").c_str(), 0755);
    if (!row.before.empty()) box.Write(log, row.before);
    RunResult result = box.Run("Tiklim", {"0", "./child"}, WithFault(row.fault));
    EXPECT_TRUE(Injected(result, row.fault)) << row.name << ": " << result.errors;
    EXPECT_TRUE(box.Exists("ran")) << row.name;
    EXPECT_TRUE(HasOutput(result, "", row.runtime_error)) << row.name << ": " << result.output;
    EXPECT_EQ(row.runtime_error, result.status) << row.name;
    EXPECT_EQ(!row.after.empty(), box.Exists(log)) << row.name;
    EXPECT_EQ(row.after, box.Read(log)) << row.name;
  }
}

}  // namespace
