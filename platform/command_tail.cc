// The command tail's word splitter.
#include "platform/command_tail.h"

#include <cstdint>

namespace dos {
namespace {

// Without the cast, bytes from 80h up would be negative where char is signed, and count as
// separators.
bool IsSeparator(char c) { return static_cast<uint8_t>(c) <= 0x20; }

}  // namespace

std::vector<std::string_view> SplitCommandTail(std::string_view tail) {
  std::vector<std::string_view> words;
  size_t i = 0;
  for (;;) {
    while (i < tail.size() && IsSeparator(tail[i])) ++i;
    // Tested after the skip, so blanks at the end add no empty word.
    if (i == tail.size()) return words;
    size_t start = i;
    while (i < tail.size() && !IsSeparator(tail[i])) ++i;
    words.push_back(tail.substr(start, i - start));
  }
}

}  // namespace dos
