// Tests of opening and closing files, the checked statement and the ending sequence.
#include "common/program.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"
#include "testing/file_fixture.h"
#include "testing/sandbox.h"
#include "testing/stop_capture.h"

namespace {

using testing_support::Sandbox;

// Drives the opening, closing and ending operations on real files and checks the pending I/O
// error, the file record's state and the bytes on disk. The file tests share `file_` and
// `sandbox_` from the base fixture and bind `file_` to a name before each open. They take the
// pending error after an operation, because one left in place makes later reads and writes do
// nothing. Operations that end the program run inside CaptureStop, which hands back the exit
// status and the output for comparison.
class ProgramTest : public testing_support::FileFixture {
 protected:
  // Takes the opening operation as a pointer, so that one helper serves every mode. Taking the
  // error also clears it, so one failed open cannot colour the result of the next.
  uint16_t ErrorOfOpen(void (*open)(TextFile&), const std::string& name) {
    BindName(file_, name);
    open(file_);
    return TakeIoError();
  }

  std::string AppendLine(const std::string& name, const std::string& line) {
    BindName(file_, sandbox_.Path(name));
    OpenForAppendOrCreate(file_);
    EXPECT_EQ(0, TakeIoError());
    WriteText(file_, line, 0);
    WriteLineEnd(file_);
    // A line end does not write out a disk file's buffer, so the file has to be closed before the
    // sandbox can read the whole line.
    CloseFile(file_);
    EXPECT_EQ(0, TakeIoError());
    return sandbox_.Read(name);
  }
};

TEST_F(ProgramTest, OpenFailuresGiveTheDosCodes) {
  sandbox_.MakeDir("dir");
  EXPECT_EQ(dos::kFileNotFound, ErrorOfOpen(OpenForRead, sandbox_.Path("missing")));
  EXPECT_EQ(dos::kPathNotFound, ErrorOfOpen(OpenForRead, sandbox_.Path("nodir/missing")));
  EXPECT_EQ(dos::kPathNotFound, ErrorOfOpen(OpenForCreate, sandbox_.Path("nodir/new")));
  EXPECT_EQ(dos::kAccessDenied, ErrorOfOpen(OpenForRead, sandbox_.Path("dir")));
  EXPECT_EQ(dos::kAccessDenied, ErrorOfOpen(OpenForCreate, sandbox_.Path("dir")));
  EXPECT_EQ(dos::kFileNotFound, ErrorOfOpen(OpenForAppend, sandbox_.Path("missing")));
  EXPECT_EQ(FileState::kClosed, file_.state);
}

TEST_F(ProgramTest, UnboundAndUnopenedFilesAreErrors) {
  TextFile unbound;
  OpenForRead(unbound);
  EXPECT_EQ(kFileNotBound, TakeIoError());
  EXPECT_EQ(FileState::kUnbound, unbound.state);
  BindName(file_, sandbox_.Path("x"));
  CloseFile(file_);
  EXPECT_EQ(kFileNotOpen, TakeIoError());
}

TEST_F(ProgramTest, ANameIsUsedWhole) {
  std::string name(120, 'n');
  sandbox_.Write(name, "5");
  BindName(file_, sandbox_.Path(name));
  OpenForRead(file_);
  EXPECT_EQ(0, TakeIoError());
  EXPECT_EQ(5, NumberToken(file_));
}

TEST_F(ProgramTest, CreateEmptiesAtOnce) {
  sandbox_.Write("out", "old text");
  BindName(file_, sandbox_.Path("out"));
  OpenForCreate(file_);
  EXPECT_EQ(0, TakeIoError());
  EXPECT_EQ("", sandbox_.Read("out"));
  EXPECT_EQ(FileKind::kDisk, file_.kind);
}

TEST_F(ProgramTest, AppendReplacesACtrlZAmongTheLastBytes) {
  sandbox_.Write("log", "12\r\n34\r\n\x1A");
  EXPECT_EQ("12\r\n34\r\n40\r\n", AppendLine("log", "40"));
  // 100 + 1 + 27 = 128 bytes, so the Ctrl-Z is the very first of the last 128. The append starts
  // on it, and the 27 bytes behind it go too.
  std::string tail = std::string(100, 'a') + "\x1A" + std::string(27, 'b');
  sandbox_.Write("mid", tail);
  EXPECT_EQ(std::string(100, 'a') + "x\r\n", AppendLine("mid", "x"));
}

TEST_F(ProgramTest, AppendLeavesACtrlZBeforeTheLastBytes) {
  // 129 bytes: the Ctrl-Z lies one byte ahead of the last 128, so it stays and the line lands at
  // the physical end.
  std::string text = "\x1A" + std::string(128, 'a');
  sandbox_.Write("log", text);
  EXPECT_EQ(text + "x\r\n", AppendLine("log", "x"));
}

TEST_F(ProgramTest, AppendCreatesOnlyAMissingFile) {
  EXPECT_EQ("x\r\n", AppendLine("new", "x"));
  sandbox_.MakeDir("dir");
  BindName(file_, sandbox_.Path("dir"));
  OpenForAppendOrCreate(file_);
  EXPECT_EQ(dos::kAccessDenied, TakeIoError());
  EXPECT_EQ(FileState::kClosed, file_.state);
}

TEST_F(ProgramTest, OpenTextFailsWithTheWholeName) {
  std::string name = sandbox_.Path("missing-" + std::string(90, 'm'));
  CapturedStop stop = CaptureStop([&] { OpenText(file_, name, ForRead); });
  EXPECT_EQ(1, stop.status);
  EXPECT_EQ("*** Error: cannot open file \"" + name + "\"\r\n", stop.output);
}

TEST(EndingTest, RuntimeStopComesAfterBufferedOutput) {
  CapturedStop stop = CaptureStop([] {
    WriteText(StdOut, "partial", 0);  // Still in StdOut's buffer: standard output is a file.
    // Stands in for a failed statement. It has to follow WriteText, which would write nothing
    // while an error is pending.
    SetIoError(2);
    CheckIo();
  });
  EXPECT_EQ(2, stop.status);
  // `rfind` at position 0 is a prefix test. It is an ASSERT because `substr(7)` below throws if
  // the output is shorter than the 7 bytes of "partial".
  ASSERT_EQ(0u, stop.output.rfind("partial", 0)) << stop.output;
  EXPECT_TRUE(IsRuntimeErrorLine(stop.output.substr(7), 2)) << stop.output;
}

TEST(EndingTest, TheSamePlaceGivesTheSameLocation) {
  auto stop_here = [] {
    SetIoError(106);
    CheckIo();
  };
  // The body repeats `stop_here` on purpose: only the place of the calls differs, and that must
  // show in the output. Sharing one lambda would defeat the last check.
  auto stop_elsewhere = [] {
    SetIoError(106);
    CheckIo();
  };
  CapturedStop first = CaptureStop(stop_here);
  CapturedStop again = CaptureStop(stop_here);
  CapturedStop other = CaptureStop(stop_elsewhere);
  EXPECT_TRUE(IsRuntimeErrorLine(first.output, 106)) << first.output;
  EXPECT_EQ(first.output, again.output);
  EXPECT_NE(first.output, other.output);
}

TEST(EndingTest, EndProgramAndFailGiveTheirStatuses) {
  CapturedStop end = CaptureStop([] {
    WriteText(StdOut, "done", 0);
    EndProgram(0);
  });
  EXPECT_EQ(0, end.status);
  EXPECT_EQ("done", end.output);
  CapturedStop fail = CaptureStop([] { Fail("bad"); });
  EXPECT_EQ(1, fail.status);
  EXPECT_EQ("*** Error: bad\r\n", fail.output);
}

TEST(JoinTextTest, CutsAt255) {
  EXPECT_EQ("ab", JoinText("a", "b"));
  EXPECT_EQ(255u, JoinText(std::string(200, 'a'), std::string(100, 'b')).size());
}

}  // namespace
