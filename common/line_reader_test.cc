// Tests of the line-end test.
#include "common/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/program.h"
#include "testing/sandbox.h"

namespace {

using testing_support::Sandbox;
using Lines = std::vector<std::vector<int32_t>>;

// Runs AtLineEnd over real files: OpenWith writes the bytes into the sandbox and opens them, and
// ReadLines turns the whole file into one list of numbers per line for the table test to compare.
// The pending I/O error outlives a single file, so it is cleared before and after each test.
class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { TakeIoError(); }
  void TearDown() override {
    if (file_.state == FileState::kReading) CloseFile(file_);
    TakeIoError();
  }

  TextFile& OpenWith(const std::string& bytes) {
    sandbox_.Write("in", bytes);
    BindName(file_, sandbox_.Path("in"));
    OpenForRead(file_);
    EXPECT_EQ(0, TakeIoError());
    return file_;
  }

  // The numbers of each line as AtLineEnd delimits it, up to a Ctrl-Z or the end of the data.
  // The text after the last line end counts as a line, often an empty one.
  Lines ReadLines(const std::string& bytes) {
    TextFile& file = OpenWith(bytes);
    Lines lines;
    for (;;) {
      // Added before any number is read, so data that finishes with a line end leaves a last empty
      // list.
      std::vector<int32_t>& line = lines.emplace_back();
      while (!AtLineEnd(file)) line.push_back(NumberToken(file));
      // AtLineEnd is also true at the end of the data, where position equals end and no byte is
      // left to look at.
      bool line_end = file.position < file.end && file.buffer[file.position] != 0x1A;
      if (!line_end) break;
      // The line end is still unread here; without this step the loop would add empty lines
      // forever.
      SkipLine(file);
    }
    EXPECT_EQ(0, TakeIoError());
    return lines;
  }

  Sandbox sandbox_;
  TextFile file_;
};

TEST_F(LineReaderTest, StopsAtEveryKindOfLineEnd) {
  struct Row {
    const char* name;
    std::string bytes;
    Lines want;
  };
  // 126 blanks and "12" fill the 128-byte buffer exactly, so the blank and CR LF after them come
  // from the next read.
  const std::string filler(126, ' ');
  const Row rows[] = {
      {"CR LF", "1 2\r\n3\r\n", {{1, 2}, {3}, {}}},
      {"LF alone", "1 2\n\n3\n", {{1, 2}, {}, {3}, {}}},
      {"CR alone", "1 2\r3\r", {{1, 2}, {3}, {}}},
      {"tabs and control bytes inside a line",
       "1\t2\x01\x0C"
       "3",
       {{1, 2, 3}}},
      {"no final line end", "4 5", {{4, 5}}},
      {"blanks before the line end", "4   \r\n 5", {{4}, {5}}},
      {"Ctrl-Z ends the line and the data", "6 7\x1A 8\r\n9", {{6, 7}}},
      {"blanks and a line end after a refill", filler + "12 \r\n34", {{12}, {34}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.want, ReadLines(row.bytes)) << row.name;
  }
}

TEST_F(LineReaderTest, LeavesTheLineEndUnread) {
  TextFile& file = OpenWith("  \r\n5");
  EXPECT_TRUE(AtLineEnd(file));
  EXPECT_TRUE(AtLineEnd(file));
  EXPECT_EQ('\r', file.buffer[file.position]);
  SkipLine(file);
  EXPECT_FALSE(AtLineEnd(file));
  EXPECT_EQ(5, NumberToken(file));
  EXPECT_TRUE(AtLineEnd(file));
  EXPECT_EQ(0, TakeIoError());
}

TEST_F(LineReaderTest, ReadsNothingWhileAnErrorIsPending) {
  TextFile& file = OpenWith("5");
  SetIoError(kInvalidNumberFormat);
  EXPECT_TRUE(AtLineEnd(file));
  EXPECT_EQ(kInvalidNumberFormat, TakeIoError());
  // With the error taken, the same call now fills the buffer and stops in front of the 5, at
  // position 0.
  EXPECT_FALSE(AtLineEnd(file));
  EXPECT_EQ(0, file.position);
}

TEST_F(LineReaderTest, RefusesAFileNotOpenForReading) {
  TextFile closed;
  BindName(closed, sandbox_.Path("none"));
  EXPECT_TRUE(AtLineEnd(closed));
  EXPECT_EQ(kNotOpenForInput, TakeIoError());
}

}  // namespace
