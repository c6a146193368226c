// Tally_Line and Tally_Tot under injected faults: a read fault in the middle of an input (161),
// a full disk on the file written (101), no free handle at an open (OpenText's message and
// status 1 for Tally_Line, runtime error 4 for Tally_Tot) and close faults (162). Each row
// checks the output, the exit status and what the totals or summary file holds afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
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
  std::string output;  // Before the runtime error line, if any.
  int status;          // A runtime error, unless 0 or 1.
  std::string after;   // The file written, afterwards.
};

void Check(const Row& row, const Sandbox& box, const RunResult& result, const char* written) {
  EXPECT_TRUE(Injected(result, row.fault)) << row.name << ": " << result.errors;
  EXPECT_TRUE(HasOutput(result, row.output, row.status > 1 ? row.status : 0))
      << row.name << ": " << result.output;
  EXPECT_EQ(row.status, result.status) << row.name;
  EXPECT_EQ(row.after, box.Read(written)) << row.name;
}

// The names in the sandbox's folder: no new file of a summary is left behind.
std::set<std::string> FolderEntries(const Sandbox& box) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(box.dir())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// More than the layer reads ahead at once, so the second read() is in the middle of the file.
std::string Repeated(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line;
  return text;
}

TEST(TallyLineFaultTest, TheTotalsFileKeepsWhatTheRulesKeep) {
  const std::string kBefore = "  1    10         3\r\n";
  const std::string kAfter = kBefore + "  2     7        34\r\n";
  const std::string kRunLog = Repeated("5\r\n", 30000) + "34\r\n";
  const Row rows[] = {
      {"read fault in the run log", Fault("read", "Tiklim.Txt", 2, EIO), "", 161, kBefore},
      {"read fault in the score file", Fault("read", "score", 1, EIO), "", 161, kBefore},
      {"full disk", Fault("write", "totals", 1, ENOSPC), "", 101, kBefore},
      {"no handle for the totals file", Fault("open", "totals", 1, EMFILE),
       "*** Error: cannot open file \"totals\"\r\n", 1, kBefore},
      {"no handle to append", Fault("open", "totals", 2, EMFILE),
       "*** Error: cannot open file \"totals\"\r\n", 1, kBefore},
      {"no handle for the score file", Fault("open", "score", 1, EMFILE),
       "*** Error: cannot open file \"score\"\r\n", 1, kBefore},
      {"no handle for the run log", Fault("open", "Tiklim.Txt", 1, EMFILE),
       "*** Error: cannot open file \"Tiklim.Txt\"\r\n", 1, kBefore},
      {"close fault on the run log", Fault("close", "Tiklim.Txt", 1, EIO), "", 162, kBefore},
      // The first close is the read handle's, before the reopen for appending.
      {"close fault after the append", Fault("close", "totals", 2, EIO), "", 162, kAfter},
  };
  for (const Row& row : rows) {
    Sandbox box;
    box.Write("totals", kBefore);
    box.Write("score", "7\r\n");
    box.Write("Tiklim.Txt", kRunLog);
    RunResult result =
        box.Run("Tally_Line", {"2", "totals", "score", "Tiklim.Txt"}, WithFault(row.fault));
    Check(row, box, result, "totals");
  }
}

TEST(TallyTotFaultTest, TheSummaryFileKeepsWhatTheRulesKeep) {
  const std::string kTotals = Repeated("  1    10         3\r\n", 5000);
  const Row rows[] = {
      // The summary file is created only after the totals file was read and closed.
      {"read fault in the totals file", Fault("read", "totals", 2, EIO), "", 161, "old"},
      {"close fault on the totals file", Fault("close", "totals", 1, EIO), "", 162, "old"},
      {"no handle for the totals file", Fault("open", "totals", 1, EMFILE), "", 4, "old"},
      // The summary is written to a new file (NNNNNNNN.TMP) renamed over the old one once
      // it is whole: a failure anywhere in writing it leaves the old file.
      {"no handle for the summary file", Fault("open", "*.TMP", 1, EMFILE), "", 4, "old"},
      {"full disk", Fault("write", "*.TMP", 1, ENOSPC), "", 101, "old"},
      {"close fault on the summary file", Fault("close", "*.TMP", 1, EIO), "", 162, "old"},
  };
  for (const Row& row : rows) {
    Sandbox box;
    box.Write("totals", kTotals);
    box.Write("summary", "old");
    RunResult result = box.Run("Tally_Tot", {"totals", "summary"}, WithFault(row.fault));
    Check(row, box, result, "summary");
    EXPECT_EQ(FolderEntries(box), (std::set<std::string>{"summary", "totals"})) << row.name;
  }
}

}  // namespace
