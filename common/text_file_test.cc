// Tests of the number reader and writer.
#include "common/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/program.h"
#include "testing/file_fixture.h"
#include "testing/sandbox.h"

namespace {

using testing_support::Sandbox;

using Lines = std::vector<std::vector<int32_t>>;

// Feeds exact bytes through a sandbox file to the readers, and reads back what the writers leave
// on disk. Reading tests start with OpenWith; most writing tests pair CreateOutput with Written,
// which closes the file first. Tables of rows match input with expected results, and several rows
// pad with blanks so that a token or line end meets the edge of the 128-byte buffer. The pending
// error is program-wide, so tests take it before going on to an unrelated check.
constexpr int kError = -1;  // In a row of expected reads: this read sets a pending error.

class TextFileTest : public testing_support::FileFixture {
 protected:
  TextFile& OpenWith(const std::string& bytes) {
    sandbox_.Write("in", bytes);
    BindName(file_, sandbox_.Path("in"));
    OpenForRead(file_);
    EXPECT_EQ(0, TakeIoError());
    return file_;
  }

  TextFile& CreateOutput() {
    BindName(file_, sandbox_.Path("out"));
    OpenForCreate(file_);
    EXPECT_EQ(0, TakeIoError());
    return file_;
  }

  // Every number of the file as NumberToken gives it after AtDataEnd said there is one;
  // kError where a read left an error pending (which is then taken).
  std::vector<int64_t> ReadAll(const std::string& bytes) {
    TextFile& file = OpenWith(bytes);
    std::vector<int64_t> numbers;
    // AtDataEnd also answers true while an error is pending, so the loop gets past a malformed
    // token only because each round takes the error. The check after the loop tells a real end
    // from a failed read.
    while (!AtDataEnd(file)) {
      int32_t value = NumberToken(file);
      numbers.push_back(TakeIoError() ? kError : value);
    }
    EXPECT_EQ(0, TakeIoError());
    return numbers;
  }

  // The numbers of each line as AtLineEnd delimits it, up to a Ctrl-Z or the end of the data.
  // The text after the last line end counts as a line, often an empty one.
  Lines ReadLines(const std::string& bytes) {
    TextFile& file = OpenWith(bytes);
    Lines lines;
    for (;;) {
      std::vector<int32_t>& line = lines.emplace_back();
      while (!AtLineEnd(file)) line.push_back(NumberToken(file));
      // AtLineEnd is true for three reasons, told apart by what lies at the position: no byte
      // means the end of the data, 1Ah a Ctrl-Z, and anything else a CR or LF that SkipLine can
      // pass.
      bool line_end = file.position < file.end && file.buffer[file.position] != 0x1A;
      if (!line_end) break;
      SkipLine(file);
    }
    EXPECT_EQ(0, TakeIoError());
    return lines;
  }

  std::string Written() {
    // The last bytes, fewer than a full buffer, reach the disk only when the file is closed.
    CloseFile(file_);
    EXPECT_EQ(0, TakeIoError());
    return sandbox_.Read("out");
  }
};

struct ReadRow {
  const char* name;
  std::string bytes;
  std::vector<int64_t> numbers;
};

TEST_F(TextFileTest, ReadsNumbersByTheSharedRules) {
  const std::string zeros32(32, '0');
  // Literals are split after some escapes because a hex escape takes every hex digit that follows:
  // "\x1A34" would be one escape. In the refill rows, 126 blanks leave room for "12" of "123456";
  // those two bytes move to the front and the rest is read in behind them. The 200 zeros fill a
  // whole buffer from position 0, leaving no room to gain, so that token is collected piece by
  // piece.
  const ReadRow rows[] = {
      {"empty", "", {}},
      {"separators only", " \t\r\n\x01\x1f\x20", {}},
      {"spellings", "+5 007 -0 $ff $FFFFFFFF -$80000000 $aBc", {5, 7, 0, 255, -1, INT32_MIN, 2748}},
      {"range edges", "2147483647 -2147483648", {2147483647, INT32_MIN}},
      {"malformed",
       "2147483648 $100000000 1e3 1.5 1,000 - $ + abc \x80",
       {kError, kError, kError, kError, kError, kError, kError, kError, kError, kError}},
      {"any separator",
       "1\t2\r\n3\n4\r5\x01"
       "6\x0b"
       "7",
       {1, 2, 3, 4, 5, 6, 7}},
      {"Ctrl-Z right after a number",
       "12\x1A"
       "34",
       {12}},
      {"Ctrl-Z first",
       "\x1A"
       "5",
       {}},
      {"a long run of zeros is one number", zeros32 + "123", {123}},
      {"thirty-one zeros and 12", std::string(31, '0') + "12", {12}},
      {"forty nonzero digits", std::string(40, '7'), {kError}},
      {"a long malformed token stays one token", zeros32 + "x" + " 5", {kError, 5}},
      {"a sign after zeros", "0-5 00x $0F 0F", {kError, kError, 15, kError}},
      {"a token across a refill", std::string(126, ' ') + "123456 7", {123456, 7}},
      {"a token cut by the end of the data", std::string(126, ' ') + "-12", {-12}},
      {"a malformed token across a refill", std::string(125, ' ') + "12x4 5", {kError, 5}},
      {"a token longer than the buffer", std::string(200, '0') + "7 8", {7, 8}},
  };
  for (const ReadRow& row : rows) {
    EXPECT_EQ(row.numbers, ReadAll(row.bytes)) << row.name;
    CloseFile(file_);
  }
}

TEST_F(TextFileTest, CtrlZIsNeverConsumed) {
  TextFile& file = OpenWith("12\x1A 34");
  EXPECT_EQ(12, NumberToken(file));
  // Repeated because a Ctrl-Z passed over by either call would let a later round reach 34.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(AtDataEnd(file));
    EXPECT_EQ(0, NumberToken(file));
  }
  EXPECT_EQ(0, TakeIoError());
}

TEST_F(TextFileTest, NoNumberLeftIsNotAnError) {
  TextFile& file = OpenWith("  \r\n");
  // The result is the same 0 that a written zero gives, so a caller that must tell them apart asks
  // AtDataEnd first.
  EXPECT_EQ(0, NumberToken(file));
  EXPECT_EQ(0, TakeIoError());
}

struct SkipRow {
  const char* name;
  std::string bytes;
  std::vector<int32_t> first_of_each_line;
};

TEST_F(TextFileTest, SkipLineEndsLinesAtCrLfCrOrLf) {
  // In the blank-lines row, SkipLine passes "9\r\n" and AtDataEnd then passes the empty lines, so
  // 2 comes next. In "CR LF across a refill" the CR is byte 128 of the buffer, and SkipLine has to
  // refill to find its LF.
  const SkipRow rows[] = {
      {"CR LF", "1 2\r\n3 4\r\n", {1, 3}},
      {"LF alone", "1 2\n3 4\n5", {1, 3, 5}},
      {"CR alone", "1 2\r3 4\r", {1, 3}},
      {"blank lines pass", "1 9\r\n\r\n\n2 9", {1, 2}},
      {"Ctrl-Z stops the skip", "1 2 \x1A 3\r\n4", {1}},
      {"CR LF across a refill", std::string(126, ' ') + "1\r\n2 x", {1, 2}},
      {"CR at the end of a refill", std::string(127, ' ') + "\r" + "5", {5}},
  };
  for (const SkipRow& row : rows) {
    TextFile& file = OpenWith(row.bytes);
    std::vector<int32_t> firsts;
    while (!AtDataEnd(file)) {
      firsts.push_back(NumberToken(file));
      SkipLine(file);
    }
    EXPECT_EQ(0, TakeIoError()) << row.name;
    EXPECT_EQ(row.first_of_each_line, firsts) << row.name;
    CloseFile(file_);
  }
}

TEST_F(TextFileTest, APendingErrorStopsEveryReadAndWrite) {
  TextFile& file = OpenWith("x 5 6\r\n7");
  EXPECT_EQ(0, NumberToken(file));
  EXPECT_EQ(0, NumberToken(file));  // Reads nothing while 106 is pending.
  // Had this skip run, it would have passed "5 6" and the read after TakeIoError would give 7.
  SkipLine(file);
  EXPECT_TRUE(AtDataEnd(file));
  EXPECT_EQ(kInvalidNumberFormat, TakeIoError());
  EXPECT_EQ(5, NumberToken(file));  // The reader never moved.

  TextFile out;
  BindName(out, sandbox_.Path("out"));
  OpenForCreate(out);
  // Set after the open, as if a statement on some other file had failed: the error holds back
  // writes to every file.
  SetIoError(kInvalidNumberFormat);
  WriteNumber(out, 1, 0);
  WriteLineEnd(out);
  EXPECT_EQ(kInvalidNumberFormat, TakeIoError());
  CloseFile(out);
  EXPECT_EQ("", sandbox_.Read("out"));
}

TEST_F(TextFileTest, ReadingOrWritingInTheWrongStateIsAnError) {
  TextFile& in = OpenWith("1");
  WriteNumber(in, 1, 0);
  // Taken before the next case, because the first error stays: NumberToken would otherwise leave
  // 105 in place and never report 104.
  EXPECT_EQ(kNotOpenForOutput, TakeIoError());
  TextFile unopened;
  BindName(unopened, sandbox_.Path("in"));
  EXPECT_EQ(0, NumberToken(unopened));
  EXPECT_EQ(kNotOpenForInput, TakeIoError());
  EXPECT_TRUE(AtDataEnd(unopened));
  EXPECT_EQ(kNotOpenForInput, TakeIoError());
}

struct WriteRow {
  int32_t value;
  int16_t width;
  const char* text;
};

TEST_F(TextFileTest, WriteNumberRightAlignsAndNeverCuts) {
  // A width of zero or less adds no blanks, and one smaller than the text does not cut it.
  // INT32_MIN needs all 11 bytes of the writer's digit buffer, sign included.
  const WriteRow rows[] = {
      {-5, 4, "  -5"},       {123456, 3, "123456"},         {0, 0, "0"},
      {7, -3, "7"},          {INT32_MIN, 0, "-2147483648"}, {INT32_MAX, 12, "  2147483647"},
      {100, 9, "      100"},
  };
  for (const WriteRow& row : rows) {
    CreateOutput();
    WriteNumber(file_, row.value, row.width);
    EXPECT_EQ(row.text, Written()) << row.value << " in " << row.width;
  }
}

TEST_F(TextFileTest, WriteTextAndCharAlign) {
  CreateOutput();
  // The three leading blanks of the result are this one, at width 0, and two that pad 'x' to width
  // 3.
  WriteChar(file_, ' ', 0);
  WriteChar(file_, 'x', 3);
  WriteText(file_, "", 0);
  WriteText(file_, "ab", 4);
  WriteText(file_, "long", 2);
  WriteLineEnd(file_);
  EXPECT_EQ("   x  ablong\r\n", Written());
}

TEST_F(TextFileTest, DiskTextIsWrittenInBlocksAndAtClose) {
  CreateOutput();
  // 30 lines of 7 bytes make 210: the first 128 go out when the buffer fills, and the other 82
  // wait for the close.
  for (int i = 0; i < 30; ++i) {
    WriteText(file_, "abcde", 0);
    WriteLineEnd(file_);
  }
  EXPECT_EQ(0, TakeIoError());
  EXPECT_EQ(128u, sandbox_.Read("out").size());  // One full buffer so far.
  EXPECT_EQ(210u, Written().size());
}

TEST_F(TextFileTest, DeviceTextIsWrittenAtEveryLineEnd) {
  BindName(file_, "nul");
  OpenForCreate(file_);
  EXPECT_EQ(0, TakeIoError());
  EXPECT_EQ(FileKind::kDevice, file_.kind);
  WriteText(file_, "abc", 0);
  WriteLineEnd(file_);
  // The null device keeps nothing to read back, so the emptied buffer is the sign that the line
  // went out.
  EXPECT_EQ(0, file_.position);
  EXPECT_EQ(0, TakeIoError());
}

TEST_F(TextFileTest, AtLineEndStopsAtEveryKindOfLineEnd) {
  struct Row {
    const char* name;
    std::string bytes;
    Lines want;
  };
  // With 126 blanks ahead, "12" takes the last two bytes of the buffer, and the blank and CR LF
  // after it come only with the refill. Rows that finish with a line end expect a final empty
  // line.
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

TEST_F(TextFileTest, AtLineEndLeavesTheLineEndUnread) {
  TextFile& file = OpenWith("  \r\n5");
  EXPECT_TRUE(AtLineEnd(file));
  // Asked twice: if the first call had consumed the CR or LF, this one would go on towards the 5.
  EXPECT_TRUE(AtLineEnd(file));
  EXPECT_EQ('\r', file.buffer[file.position]);
  SkipLine(file);
  EXPECT_FALSE(AtLineEnd(file));
  EXPECT_EQ(5, NumberToken(file));
  EXPECT_TRUE(AtLineEnd(file));
  EXPECT_EQ(0, TakeIoError());
}

TEST_F(TextFileTest, AtLineEndReadsNothingWhileAnErrorIsPending) {
  TextFile& file = OpenWith("5");
  SetIoError(kInvalidNumberFormat);
  EXPECT_TRUE(AtLineEnd(file));
  EXPECT_EQ(kInvalidNumberFormat, TakeIoError());
  EXPECT_FALSE(AtLineEnd(file));
  // The refused call read nothing and the second stopped in front of the 5, so the position is
  // still 0.
  EXPECT_EQ(0, file.position);
}

TEST_F(TextFileTest, AtLineEndRefusesAFileNotOpenForReading) {
  // Bound but never opened: the state alone decides, so the error is 104 although no such file was
  // written.
  TextFile closed;
  BindName(closed, sandbox_.Path("none"));
  EXPECT_TRUE(AtLineEnd(closed));
  EXPECT_EQ(kNotOpenForInput, TakeIoError());
}

}  // namespace
