// Tests of the command tail's word splitter.
#include "platform/command_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(SplitCommandTailTest, WordsAreRunsOfBytesAbove20h) {
  struct Row {
    std::string tail;
    std::vector<std::string_view> words;
  };
  const Row rows[] = {
      {.tail = "", .words = {}},
      {.tail = " \t\r\n", .words = {}},
      {.tail = "a", .words = {"a"}},
      {.tail = "  one\ttwo  three ", .words = {"one", "two", "three"}},
      // Every byte up to 20h separates, NUL included; 7Fh and above do not.
      {.tail = std::string("a\0b\1c\37d", 7), .words = {"a", "b", "c", "d"}},
      {.tail = "\x7F\xFF x", .words = {"\x7F\xFF", "x"}},
      // No quoting: quotes are ordinary bytes.
      {.tail = "\"a b\"", .words = {"\"a", "b\""}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.words, dos::SplitCommandTail(row.tail)) << row.tail;
  }
}

}  // namespace
