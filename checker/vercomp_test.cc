// End-to-end tests of Vercomp run as a process.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "testing/sandbox.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::Sandbox;

// Must equal what WrongAnswer writes: its prefix, the bytes of kWrongAnswerText and the line end.
// Escapes keep the text independent of the source file's encoding.
const std::string kWrong =
    "*** Error: \xE0\xA5\xA7\xE3\xAB\xEC\xE2\xA0\xE2\x20\xAD\xA5\xA2\xA5\xE0\xAD\xEB\xA9\r\n";
const std::string kUsage = "Solvet Usage: Vercomp.exe  sol_file ethalon_file ball_file MaxBall\r\n";
// Used as a regular expression: each plain dot takes any one character of the place, four on
// either side of the colon, and only the escaped one is a literal full stop.
const std::string kRuntimeError106 = "Runtime error 106 at ....:....\\.\r\n";

struct Row {
  const char* name;
  std::string solution;
  std::string reference;
  std::string max_ball;
  std::string output;  // A regular expression when it starts with "Runtime".
  int status;
  std::optional<std::string> score;  // The score file afterwards; nullopt: not created.
};

// Searching backwards from position 0 can only match at the start, so this is a prefix test. The
// regular expression must match the whole output, so extra text before or after the error line
// fails too.
void ExpectOutput(const std::string& want, const std::string& got, const char* name) {
  if (want.rfind("Runtime", 0) == 0) {
    EXPECT_TRUE(std::regex_match(got, std::regex(want))) << name << ": " << got;
  } else {
    EXPECT_EQ(want, got) << name;
  }
}

TEST(VercompTest, JudgesAnswers) {
  const std::string zeros31(31, '0');
  // Long enough that an error position counted in 16 bits wraps to 0, "no error".
  const std::string wrapping_zeros = std::string(65535, '0') + "x";
  // Each of the three strings is 65,536 characters long with the bad one last. Counted from 1 its
  // position is 65536, which is 0 in 16 bits.
  const std::string wrapping_signed = "-" + std::string(65534, '0') + "x";
  // The last letter is g because a to f would be valid hex digits.
  const std::string wrapping_hex = "$" + std::string(65534, '0') + "g";
  // The score tells how far the program got: "0" after a wrong answer, but empty after a runtime
  // error or a refused full score, since the file is created before either can happen. In the rows
  // with 65,536 characters the expected message is cut: 22 characters of text, the quote and 232
  // of the argument make 255, with no closing quote.
  const Row rows[] = {
      {.name = "equal",
       .solution = "1 2 3\r\n",
       .reference = "1 2 3\r\n",
       .max_ball = "10",
       .output = "OK\r\n",
       .status = 0,
       .score = "10\r\n"},
      {.name = "both empty",
       .solution = "",
       .reference = " \t\r\n\x01",
       .max_ball = "10",
       .output = "OK\r\n",
       .status = 0,
       .score = "10\r\n"},
      {.name = "layout and spelling do not matter",
       .solution = "7\n-0\t$1f\r\n",
       .reference = "007 0 +31",
       .max_ball = "5",
       .output = "OK\r\n",
       .status = 0,
       .score = "5\r\n"},
      {.name = "different value",
       .solution = "1 2 3",
       .reference = "1 2 4",
       .max_ball = "10",
       .output = kWrong,
       .status = 2,
       .score = "0\r\n"},
      {.name = "solution empty",
       .solution = "",
       .reference = "1",
       .max_ball = "10",
       .output = kWrong,
       .status = 2,
       .score = "0\r\n"},
      {.name = "reference empty",
       .solution = "1",
       .reference = "",
       .max_ball = "10",
       .output = kWrong,
       .status = 2,
       .score = "0\r\n"},
      {.name = "one number more",
       .solution = "1 2 3 4",
       .reference = "1 2 3",
       .max_ball = "10",
       .output = kWrong,
       .status = 2,
       .score = "0\r\n"},
      {.name = "low 16 bits equal is not equal",
       .solution = "65537 -1",
       .reference = "1 65535",
       .max_ball = "10",
       .output = kWrong,
       .status = 2,
       .score = "0\r\n"},
      {.name = "data ends at Ctrl-Z",
       .solution = "1 2\x1A 3",
       .reference = "1 2",
       .max_ball = "10",
       .output = "OK\r\n",
       .status = 0,
       .score = "10\r\n"},
      {.name = "file starting with Ctrl-Z",
       .solution = "\x1A"
                   "1",
       .reference = "",
       .max_ball = "10",
       .output = "OK\r\n",
       .status = 0,
       .score = "10\r\n"},
      {.name = "long token is one number",
       .solution = zeros31 + "12",
       .reference = "12",
       .max_ball = "10",
       .output = "OK\r\n",
       .status = 0,
       .score = "10\r\n"},
      {.name = "MaxBall 0",
       .solution = "1",
       .reference = "1",
       .max_ball = "0",
       .output = "OK\r\n",
       .status = 0,
       .score = "0\r\n"},
      {.name = "MaxBall -3",
       .solution = "1",
       .reference = "1",
       .max_ball = "-3",
       .output = "OK\r\n",
       .status = 0,
       .score = "-3\r\n"},
      {.name = "MaxBall hex",
       .solution = "1",
       .reference = "1",
       .max_ball = "$64",
       .output = "OK\r\n",
       .status = 0,
       .score = "100\r\n"},
      {.name = "MaxBall edges",
       .solution = "1",
       .reference = "1",
       .max_ball = "-32768",
       .output = "OK\r\n",
       .status = 0,
       .score = "-32768\r\n"},
      {.name = "word in solution",
       .solution = "1 abc",
       .reference = "1 2",
       .max_ball = "10",
       .output = kRuntimeError106,
       .status = 106,
       .score = ""},
      {.name = "byte above 7Fh",
       .solution = "1 2\xB0",
       .reference = "1 2",
       .max_ball = "10",
       .output = kRuntimeError106,
       .status = 106,
       .score = ""},
      {.name = "extra token must be well-formed",
       .solution = "1 2 x",
       .reference = "1 2",
       .max_ball = "10",
       .output = kRuntimeError106,
       .status = 106,
       .score = ""},
      {.name = "bad reference",
       .solution = "1 2",
       .reference = "1 x",
       .max_ball = "10",
       .output = kRuntimeError106,
       .status = 106,
       .score = ""},
      {.name = "bad reference after a wrong answer",
       .solution = "1 2",
       .reference = "5 6 x",
       .max_ball = "10",
       .output = kRuntimeError106,
       .status = 106,
       .score = ""},
      {.name = "MaxBall with a letter",
       .solution = "1",
       .reference = "1",
       .max_ball = "10x",
       .output = "*** Error: cannot convert MaxBal \"10x\"\r\n",
       .status = 1,
       .score = ""},
      {.name = "MaxBall beyond 16 bits",
       .solution = "1",
       .reference = "1",
       .max_ball = "40000",
       .output = "*** Error: cannot convert MaxBal \"40000\"\r\n",
       .status = 1,
       .score = ""},
      {.name = "MaxBall 65536",
       .solution = "1",
       .reference = "1",
       .max_ball = "65536",
       .output = "*** Error: cannot convert MaxBal \"65536\"\r\n",
       .status = 1,
       .score = ""},
      {.name = "MaxBall a lone sign",
       .solution = "1",
       .reference = "1",
       .max_ball = "+",
       .output = "*** Error: cannot convert MaxBal \"+\"\r\n",
       .status = 1,
       .score = ""},
#ifndef _WIN32  // A Windows command line holds at most 32,767 characters.
      {.name = "MaxBall 65,535 zeros and a letter",
       .solution = "1",
       .reference = "1",
       .max_ball = wrapping_zeros,
       .output = "*** Error: cannot convert MaxBal \"" + wrapping_zeros.substr(0, 232) + "\r\n",
       .status = 1,
       .score = ""},
      {.name = "MaxBall a sign, 65,534 zeros and a letter",
       .solution = "1",
       .reference = "1",
       .max_ball = wrapping_signed,
       .output = "*** Error: cannot convert MaxBal \"" + wrapping_signed.substr(0, 232) + "\r\n",
       .status = 1,
       .score = ""},
      {.name = "MaxBall $, 65,534 zeros and a letter",
       .solution = "1",
       .reference = "1",
       .max_ball = wrapping_hex,
       .output = "*** Error: cannot convert MaxBal \"" + wrapping_hex.substr(0, 232) + "\r\n",
       .status = 1,
       .score = ""},
#endif
  };
  for (const Row& row : rows) {
    // A new sandbox for each row keeps files of one run out of the next.
    Sandbox box;
    box.Write("sol", row.solution);
    box.Write("ref", row.reference);
    // The old content lets an expected empty score show that the program emptied the file, not
    // merely that it wrote nothing.
    box.Write("score", "old");
    RunResult result = box.Run("Vercomp", {"sol", "ref", "score", row.max_ball});
    ExpectOutput(row.output, result.output, row.name);
    EXPECT_EQ(row.status, result.status) << row.name;
    // A row of this table must give a score, as nullopt has nothing to dereference.
    EXPECT_EQ(*row.score, box.Read("score")) << row.name;
  }
}

TEST(VercompTest, SolutionErrorsWinOverReferenceErrors) {
  // Each file's bad token stops at a place of its own, so the message tells which file stopped.
  Sandbox box;
  box.Write("good", "1 2 3");
  box.Write("bad_early", "x");
  box.Write("bad_late", "1 2 3 4 5 6 x");
  // The reference is bad at its first token and the solution only at its seventh, so a program
  // that reported errors in the order of a side-by-side reading would name the reference.
  RunResult sol_late = box.Run("Vercomp", {"bad_late", "bad_early", "s", "1"});
  RunResult sol_only = box.Run("Vercomp", {"bad_late", "good", "s", "1"});
  RunResult ref_only = box.Run("Vercomp", {"good", "bad_early", "s", "1"});
  EXPECT_EQ(106, sol_late.status);
  // With a good reference the message can only come from the solution, so equal output means the
  // solution's error was reported in both runs.
  EXPECT_EQ(sol_only.output, sol_late.output);
  // Shows that the two places do print differently; otherwise the equality above would prove
  // nothing.
  EXPECT_NE(ref_only.output, sol_late.output);
}

TEST(VercompTest, UsageAndArguments) {
  Sandbox box;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"a"}, {"a", "b", "c"}}) {
    RunResult result = box.Run("Vercomp", args);
    EXPECT_EQ(kUsage, result.output);
    EXPECT_EQ(0, result.status);
  }
  // With three arguments "c" stands where the score file goes. The argument count is checked
  // before any file is opened, so it must not appear.
  EXPECT_FALSE(box.Exists("c"));
  box.Write("sol", "4");
  box.Write("ref", "4");
  // Tabs and runs of blanks separate arguments; extra arguments change nothing.
  RunResult result = box.Run("Vercomp", {"sol\tref", "  score", "7", "extra"});
  // The four strings passed make five arguments, sol, ref, score, 7 and extra, so the full score
  // is 7.
  EXPECT_EQ("OK\r\n", result.output);
  EXPECT_EQ("7\r\n", box.Read("score"));
#ifndef _WIN32  // A Windows command line holds at most 32,767 characters.
  // However many: no count of arguments wraps in 16 bits.
  for (size_t extras : {32764, 32765, 65532, 65536}) {
    std::vector<std::string> args = {"sol", "ref", "score", "8"};
    // The totals are 32768, 32769, 65536 and 65540. In signed 16 bits they would be -32768,
    // -32767, 0 and 4, and the first three would bring up the usage line.
    args.resize(4 + extras, "x");
    // Resets the file, so that the score read below comes from this run and not the previous one.
    box.Write("score", "old");
    RunResult many = box.Run("Vercomp", args);
    EXPECT_EQ("OK\r\n", many.output) << extras;
    EXPECT_EQ("8\r\n", box.Read("score")) << extras;
  }
#endif
}

TEST(VercompTest, FilesThatCannotBeOpened) {
  Sandbox box;
  box.Write("ref", "1");
  box.Write("score", "old");
  // Everything but the score file is wrong here, and the first failure in program order, opening
  // the solution, is the one reported.
  RunResult missing = box.Run("Vercomp", {"nosol", "noref", "score", "bad"});
  EXPECT_EQ("*** Error: cannot open file \"nosol\"\r\n", missing.output);
  EXPECT_EQ(1, missing.status);
  // The score file is opened third, so a missing solution leaves its old content alone.
  EXPECT_EQ("old", box.Read("score"));
  box.MakeDir("dir");
  // Both inputs open, so the failure comes from creating a score file where a directory stands.
  RunResult dir = box.Run("Vercomp", {"ref", "ref", "dir", "1"});
  EXPECT_EQ("*** Error: cannot open file \"dir\"\r\n", dir.output);
  // The name of the Windows null device is accepted as a score file; only the verdict is checked,
  // not where the score went.
  RunResult nul = box.Run("Vercomp", {"ref", "ref", "NUL", "1"});
  EXPECT_EQ("OK\r\n", nul.output);
  EXPECT_EQ(0, nul.status);
}

TEST(VercompTest, AFullDiskStopsWithDiskWriteError) {
#ifdef _WIN32
  GTEST_SKIP() << "A full disk is a file size limit here, which Windows does not have.";
#endif
  Sandbox box;
  box.Write("sol", "1");
  box.Write("ref", "1");
  RunOptions full;
  // With a limit of 0 bytes the score file can still be created, but the first byte written to it
  // fails.
  full.file_size_limit = 0;
  // The size limit applies to regular files, not pipes, so the program's messages still arrive
  // while the score cannot be written.
  full.output_to_pipe = true;
  RunResult accepted = box.Run("Vercomp", {"sol", "ref", "score", "10"}, full);
  EXPECT_EQ(101, accepted.status);
  // The whole output is the error line: the score is written before "OK", so the failure comes
  // first.
  EXPECT_TRUE(std::regex_match(accepted.output, std::regex("Runtime error 101 at .*\r\n")))
      << accepted.output;
  box.Write("ref", "2");
  RunResult wrong = box.Run("Vercomp", {"sol", "ref", "score", "10"}, full);
  // The status is 101 and not 2, because WriteScore stops the program before WrongAnswer reaches
  // its own exit.
  EXPECT_EQ(101, wrong.status);
  // Only the beginning is compared, as the wrong answer message is printed before the score write
  // fails and the runtime error line follows it.
  EXPECT_EQ(0u, wrong.output.rfind(kWrong, 0)) << wrong.output;
}

TEST(VercompTest, AFailingWriteToADeviceIsAWriteFault) {
  Sandbox box;
  box.Write("sol", "1");
  box.Write("ref", "1");
  // A full device as the score file.
  RunResult full = box.Run("Vercomp", {"sol", "ref", "/dev/full", "10"});
  // A device that refuses the write gives 29, unlike the 101 of a regular file over its limit. The
  // message pads the number to three digits, hence 029 below.
  EXPECT_EQ(29, full.status);
  EXPECT_TRUE(std::regex_match(full.output, std::regex("Runtime error 029 at .*\r\n")))
      << full.output;
#ifndef _WIN32  // A FIFO from a shell: POSIX only.
  // Standard output a pipe nobody reads any more: "OK" cannot be written (and neither can the
  // runtime error line). The pipe's only reader is closed before Vercomp starts.
  ASSERT_EQ(0, box.RunPath("/usr/bin/mkfifo", {"pipe"}).status);
  // Opening the pipe for reading and writing on 4 does not wait for a partner, and it lets 5 open
  // for writing. Closing 4 then leaves 5 without a reader. $0 is the program's path, passed after
  // the script.
  RunResult closed = box.RunPath(
      "/bin/sh", {"-c", "exec 4<>pipe 5>pipe 4<&-; \"$0\" sol ref score 10 >&5; echo $? > status",
                  testing_support::ProgramPath("Vercomp")});
  // This is the status of the shell's last command, echo; the program's own status goes through
  // the file "status".
  EXPECT_EQ(0, closed.status);
  EXPECT_EQ("29\n", box.Read("status"));
  // The score was already written and closed when "OK" failed, so it stays although the program
  // ends with an error.
  EXPECT_EQ("10\r\n", box.Read("score"));
#endif
}

TEST(VercompTest, CtrlCWhileReadingEndsWithStatus255) {
#ifdef _WIN32
  GTEST_SKIP() << "A FIFO and SIGINT from a shell: POSIX only.";
#endif
  // The solution is a pipe that stays open and empty, so the read blocks until the signal.
  Sandbox box;
  box.Write("ref", "1");
  ASSERT_EQ(0, box.RunPath("/usr/bin/mkfifo", {"sol"}).status);
  // $$ in the background part is still the main shell's process number, and exec puts the program
  // into that same process, so the signal reaches it. Descriptor 3 holds a writing end open,
  // without which the read could meet the end of the file. The pause lets the program get as far
  // as the read.
  RunResult result = box.RunPath(
      "/bin/sh", {"-c", "(sleep 0.3; kill -INT $$) & exec 3<>sol; exec \"$0\" sol ref score 1",
                  testing_support::ProgramPath("Vercomp")});
  EXPECT_EQ(255, result.status);
  EXPECT_EQ("", result.output);
  // The score file is created before the comparison starts, so it exists but holds nothing.
  EXPECT_EQ("", box.Read("score"));
}

TEST(VercompTest, ComparesFilesOfAnySize) {
  Sandbox box;
  std::string numbers;
  // The largest value is 49999 * 7919 - 100000 = 395842081, within int. Most lines take ten bytes,
  // which makes the file several hundred thousand bytes long, more than one large read.
  for (int i = 0; i < 50000; ++i) numbers += std::to_string(i * 7919 - 100000) + "\n";
  box.Write("sol", numbers);
  box.Write("ref", numbers);
  EXPECT_EQ("OK\r\n", box.Run("Vercomp", {"sol", "ref", "score", "1"}).output);
  // The text ends with a line end, so this adds a number of its own, and the files differ only
  // after 50000 equal ones.
  box.Write("ref", numbers + "1");
  EXPECT_EQ(kWrong, box.Run("Vercomp", {"sol", "ref", "score", "1"}).output);
}

}  // namespace
