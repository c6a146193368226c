// End-to-end tests of Tally_Tot run as a process.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/sandbox.h"
#include "testing/stop_capture.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::Sandbox;

// The tests run Tally_Tot as a process in a sandbox and compare its exit status, its output and
// the bytes of the summary file. Tables of totals texts go through Check, which starts from an old
// summary so that a failed run can be seen to have left it alone. The later tests cover what can
// go wrong around the file itself: paths that do not open, a full disk, links and devices, and
// signals sent in mid-run. FolderEntries serves them to find temporary files left behind.
const std::string kZeros = "        0         0\r\n";

// One run of Check. The status also decides how the output is judged: with 0 it must be empty,
// otherwise it must be the runtime error line with that same number.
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
  // The old text makes three outcomes distinct: replaced, kept, or damaged by a run that stopped
  // halfway.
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

// The score is written 9 wide and the time 10 wide, so two zeros give the 19 characters of kZeros.
// In "short line before a long one" the first line has no time, which counts as 0 and does not
// take the 2 from the next line: 10 + 20 is 30, and 0 + 56 is 56. The abc after a third number
// does no harm because the rest of the line is skipped unread.
TEST(TallyTotTest, SumsTheGroupsOfEachLine) {
  // The literal is split after \x1A because a hexadecimal escape takes in every hex digit that
  // follows, and would swallow the 2.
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

// Each limit is tested on both sides: 2147483646 + 1 still fits, while 2147483647 + 1 stops with
// 215 before the summary is opened. The widths are minimums, so a longer number is written whole.
// The time 1000000000 fills its ten columns and therefore touches the score's 0, with no space
// between them.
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

// The test number is not summed, yet it must be a valid number too. 2147483648 is one above the
// largest 32-bit value, and $100000000 needs 33 bits. In the last row the first line has already
// been added when 2.5 stops the run, and nothing of that sum reaches the summary.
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

// A missing file gives 2, a missing folder on the way to it gives 3, and a folder in place of the
// file gives 5. The totals file exists in every row, so the last two rows get past reading and
// fail at the summary.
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

// This works because the totals file is read to its end and closed before the same name is opened
// for the summary. The third argument is there to show that extra ones are ignored.
TEST(TallyTotTest, ReplacesTheTotalsFileGivenAsTheSummary) {
  Sandbox box;
  box.Write("totals", "  1    10        34\r\n  2    20        56\r\n");
  RunResult result = box.Run("Tally_Tot", {"totals", "totals", "extra"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.output);
  EXPECT_EQ("       30        90\r\n", box.Read("totals"));
}

// The names in the sandbox's folder.
std::set<std::string> FolderEntries(const Sandbox& box) {
  // The iterator leaves out only the entries for the folder itself and its parent, so a temporary
  // file is listed even if its name starts with a dot.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(box.dir())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(TallyTotTest, StopsWithDiskWriteErrorOnAFullDisk) {
#ifdef _WIN32
  GTEST_SKIP() << "A full disk is a file size limit here, which Windows does not have.";
#endif
  // Under the file size limit the summary's write fails, whole (0) or in part (10), with
  // SIGXFSZ at its default; the old summary stays, or none is made.
  for (long limit : {0, 10}) {
    // The summary is 9 + 10 + 2 = 21 bytes, so a limit of 10 lets a first part through and then
    // fails, while 0 fails at once.
    for (bool old_summary : {true, false}) {
      Sandbox box;
      box.Write("totals", "1 10 34\r\n");
      if (old_summary) box.Write("summary", "old");
      RunOptions full;
      full.file_size_limit = limit;
      // The size limit holds for regular files but not for pipes; with the output going to a file,
      // the error line itself could not be written.
      full.output_to_pipe = true;
      RunResult result = box.Run("Tally_Tot", {"totals", "summary"}, full);
      EXPECT_EQ(101, result.status) << limit;
      EXPECT_TRUE(IsRuntimeErrorLine(result.output, 101)) << result.output;
      EXPECT_EQ(old_summary, box.Exists("summary")) << limit;
      if (old_summary) {
        EXPECT_EQ("old", box.Read("summary")) << limit;
      }
      // What may remain is the totals file, plus the old summary where there was one.
      EXPECT_EQ(old_summary ? 2u : 1u, FolderEntries(box).size()) << "a new file left behind";
    }
  }
}

// Devices, access rights, links and kills at any moment: POSIX only.
#ifndef _WIN32
TEST(TallyTotTest, AFailingWriteToADeviceIsAWriteFault) {
  Sandbox box;
  box.Write("totals", "1 10 34\r\n");
  // On Linux /dev/full opens normally and then refuses every write for lack of space. The failure
  // is expected as 29, not as the 101 that a regular file gives.
  RunResult result = box.Run("Tally_Tot", {"totals", "/dev/full"});
  EXPECT_EQ(29, result.status);
  EXPECT_TRUE(IsRuntimeErrorLine(result.output, 29)) << result.output;
}

TEST(TallyTotTest, ReplacesAPlainFileKeepingItsRightsAndWritesThroughAnythingElse) {
  namespace fs = std::filesystem;
  const std::string kSummary = "       10        34\r\n";
  Sandbox box;
  box.Write("totals", "1 10 34\r\n");
  box.Write("summary", "old");
  // These rights differ from what a new file gets under the common umask 022, so a replacement
  // that did not copy them would be noticed.
  fs::permissions(box.Path("summary"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(0, box.Run("Tally_Tot", {"totals", "summary"}).status);
  EXPECT_EQ(kSummary, box.Read("summary"));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
            fs::status(box.Path("summary")).permissions() & fs::perms::all);
  // A link stays a link, and what it leads to gets the summary.
  box.Write("real", "old");
  fs::create_symlink("real", box.Path("link"));
  ASSERT_EQ(0, box.Run("Tally_Tot", {"totals", "link"}).status);
  // symlink_status looks at the link itself, where status would follow it and report on the file
  // behind it.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(box.Path("link"))));
  EXPECT_EQ(kSummary, box.Read("real"));
  // A pipe a script reads.
  RunOptions piped;
  piped.output_to_pipe = true;
  // Here the name leads to a pipe, which has no old contents to keep, so the summary must be
  // written straight into it.
  RunResult through_pipe = box.Run("Tally_Tot", {"totals", "/dev/stdout"}, piped);
  EXPECT_EQ(0, through_pipe.status);
  EXPECT_EQ(kSummary, through_pipe.output);
  EXPECT_EQ((std::set<std::string>{"link", "real", "summary", "totals"}), FolderEntries(box));
}

// Starts `program` of the kit with `args` in the sandbox and sends it `signal` after `delay`;
// false when it could not be started.
bool RunAndSignal(const Sandbox& box, const std::string& program,
                  const std::vector<std::string>& args, std::chrono::microseconds delay,
                  int signal) {
  std::string path = testing_support::ProgramPath(program);
  std::vector<char*> argv = {path.data()};
  // The argument list needs pointers to writable characters, so the strings are copied. Both path
  // and owned must stay alive and unchanged until posix_spawn returns, because argv only points
  // into them.
  std::vector<std::string> owned = args;
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder is changed in the new process only, so relative names resolve in the sandbox while
  // the test's own folder stays as it is.
  posix_spawn_file_actions_addchdir_np(&actions, box.dir().c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so the result is compared with 0, not with -1.
  int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  std::this_thread::sleep_for(delay);
  // The program may have ended already. Until waitpid collects it, its process id is not given to
  // another process, so the signal cannot hit a stranger.
  kill(pid, signal);
  int status = 0;
  // Waiting makes sure that the program has stopped touching the files before the caller reads
  // them. The status is not passed on, since the run may have finished before the signal came.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

TEST(TallyTotTest, AStopAtAnyMomentLeavesTheOldSummaryOrTheNewOneWhole) {
  // Long enough that a run takes a few milliseconds, so the signals fall all along it.
  std::string totals;
  // 20000 lines of 10 and 34 sum to 200000 and 680000, the only new summary accepted below.
  for (int i = 0; i < 20000; ++i) totals += "  1    10        34\r\n";
  const std::string kSummary = "   200000    680000\r\n";
  // The fixed seed repeats the same delays in each test run, though the point the program has
  // reached by then still varies.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  // SIGKILL leaves the new file behind, unfinished and unseen; SIGTERM ends the program
  // through its Ctrl-Break handler, which deletes it.
  for (int signal : {SIGKILL, SIGTERM}) {
    // Each signal gets a new sandbox, so files left by the SIGKILL runs cannot upset the folder
    // check for SIGTERM.
    Sandbox box;
    for (int run = 0; run < 50; ++run) {
      // Into the totals file itself, and into a summary file of its own.
      box.Write("totals", totals);
      box.Write("summary", "old");
      auto delay = std::chrono::microseconds(delay_us(random));
      ASSERT_TRUE(RunAndSignal(box, "Tally_Tot", {"totals", "totals"}, delay, signal));
      std::string after = box.Read("totals");
      // Anything but the whole old text or the whole summary fails. Only the size is printed,
      // because the totals text is 420000 bytes long.
      EXPECT_TRUE(after == totals || after == kSummary) << signal << ": size " << after.size();
      // The run before may have replaced the totals with the summary, so they are written again.
      box.Write("totals", totals);
      ASSERT_TRUE(RunAndSignal(box, "Tally_Tot", {"totals", "summary"}, delay, signal));
      after = box.Read("summary");
      EXPECT_TRUE(after == "old" || after == kSummary) << signal << ": size " << after.size();
    }
    // SIGKILL cannot be caught and so allows no cleaning up; the folder is checked only for
    // SIGTERM.
    if (signal == SIGTERM) {
      EXPECT_EQ((std::set<std::string>{"summary", "totals"}), FolderEntries(box));
    }
  }
}
#endif  // _WIN32

// One argument is still too few. It is not opened or created, and showing the usage counts as
// success with status 0.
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

// NUL must mean the null device on every platform: on a POSIX system it would otherwise be an
// ordinary file name, and the file would appear in the sandbox.
TEST(TallyTotTest, WritesTheSummaryToTheNullDevice) {
  Sandbox box;
  box.Write("totals", "1 10 34\r\n");
  RunResult result = box.Run("Tally_Tot", {"totals", "NUL"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.output);
  EXPECT_FALSE(box.Exists("NUL"));
}

}  // namespace
