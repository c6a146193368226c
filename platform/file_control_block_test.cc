// The file control block parser (INT 21h function 29h), one row a case.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos_exec.h"

namespace dos {
namespace {

// Runs DosParseFileName over a table of texts, then twice over one tail. A table row starts at
// position 0 with a block of its own, and is checked for the result, the drive, both padded fields
// and the place where the scan stopped.
struct ParseCase {
  const char* text;
  uint8_t options;
  uint8_t result;
  uint8_t drive;
  const char* name;       // 8 characters.
  const char* extension;  // 3 characters.
  size_t position;        // Where the scan stopped.
};

const ParseCase kCases[] = {
    {" ABCDEFGHIJ.TXT", kParseSkipSeparators, kParsedPlain, 0, "ABCDEFGH", "TXT", 15},
    {"a b c ", kParseSkipSeparators, kParsedPlain, 0, "A       ", "   ", 1},
    {"\t\tprog.pascal rest", kParseSkipSeparators, kParsedPlain, 0, "PROG    ", "PAS", 13},
    {"c:input.dat", kParseSkipSeparators, kParsedPlain, 3, "INPUT   ", "DAT", 11},
    {"*.t?t", kParseSkipSeparators, kParsedWildcards, 0, "????????", "T?T", 5},
    {"ab*cd.x", kParseSkipSeparators, kParsedWildcards, 0, "AB??????", "X  ", 7},
    {"1:name", kParseSkipSeparators, kParsedBadDrive, 0, "NAME    ", "   ", 6},
    {";file", kParseSkipSeparators, kParsedPlain, 0, "FILE    ", "   ", 5},
    {";file", 0, kParsedPlain, 0, "        ", "   ", 0},  // The separator ends an empty name.
    {"one/two", kParseSkipSeparators, kParsedPlain, 0, "ONE     ", "   ", 3},
    {"", kParseSkipSeparators, kParsedPlain, 0, "        ", "   ", 0},
};

TEST(DosParseFileNameTest, FillsTheBlockFromTheFirstWord) {
  for (const ParseCase& row : kCases) {
    FileControlBlock fcb;
    size_t position = 0;
    EXPECT_EQ(row.result, DosParseFileName(row.text, &position, row.options, &fcb)) << row.text;
    EXPECT_EQ(row.drive, fcb.drive) << row.text;
    // The parser pads with blanks and writes no terminating null, so the length must be given.
    EXPECT_EQ(row.name, std::string(fcb.name, 8)) << row.text;
    EXPECT_EQ(row.extension, std::string(fcb.extension, 3)) << row.text;
    EXPECT_EQ(row.position, position) << row.text;
  }
}

TEST(DosParseFileNameTest, SecondCallParsesTheNextWord) {
  std::string tail = "in.txt out.txt extra ";
  FileControlBlock first, second;
  size_t position = 0;
  DosParseFileName(tail, &position, kParseSkipSeparators, &first);
  // The position is carried over, not reset: the first call stops at 6, on the blank after in.txt,
  // which this one skips before it stops at 14.
  DosParseFileName(tail, &position, kParseSkipSeparators, &second);
  EXPECT_EQ("IN      TXT", std::string(first.name, 11));
  EXPECT_EQ("OUT     TXT", std::string(second.name, 11));
  EXPECT_EQ(14u, position);
}

}  // namespace
}  // namespace dos
