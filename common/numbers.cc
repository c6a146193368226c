// Conversion of integer text and the narrowing of 32-bit values.
#include "common/numbers.h"

#include "common/program.h"

namespace {

// Turns text into 32-bit integers, gathering digits unsigned and applying the sign last.
// ParseInteger skips blanks, hands the rest to ConvertNumber and accepts the result only when
// nothing is left over.
constexpr uint32_t kDecimalLimit = 1u << 28;  // No digit is taken once the value reaches it.

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

Conversion Failed(size_t at, size_t count) { return Conversion{false, 0, count - at, at}; }

}  // namespace

Conversion ConvertNumber(std::string_view chars) {
  size_t count = chars.size();
  size_t i = 0;
  if (count == 0) return Failed(0, 0);
  bool negative = false;
  if (chars[0] == '+' || chars[0] == '-') {
    negative = chars[0] == '-';
    if (++i == count) return Failed(i, count);
  }
  uint32_t value = 0;
  if (chars[i] == '$') {
    if (++i == count) return Failed(i, count);
    for (; i < count; ++i) {
      int digit = HexDigit(chars[i]);
      if (digit < 0) break;
      // A set top digit would be shifted out by the next one; leading zeros keep the value 0 and
      // pass freely.
      if (value & 0xF0000000u) return Failed(i, count);
      value = value << 4 | static_cast<uint32_t>(digit);
    }
    if (negative) value = 0u - value;
    return Conversion{true, static_cast<int32_t>(value), count - i, i};
  }
  for (; i < count; ++i) {
    char c = chars[i];
    if (c < '0' || c > '9') break;
    // Below the limit the next step gives at most 268435455 * 10 + 9 = 2684354559, which cannot
    // wrap 32 bits.
    if (value >= kDecimalLimit) return Failed(i, count);
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // Text without a digit, such as "x", also ends here as ok with value 0; its leftover count makes
  // ParseInteger refuse it.
  if (value == 0) return Conversion{true, 0, count - i, i};
  if (negative ? value > 0x80000000u : value >= 0x80000000u) return Failed(i, count);
  int32_t result = negative ? static_cast<int32_t>(0u - value) : static_cast<int32_t>(value);
  return Conversion{true, result, count - i, i};
}

ParsedInteger ParseInteger(std::string_view text) {
  size_t blanks = 0;
  while (blanks < text.size() && text[blanks] == ' ') ++blanks;
  Conversion c = ConvertNumber(text.substr(blanks));
  if (c.ok && c.unconsumed == 0) return ParsedInteger{c.value, 0};
  // For three blanks alone this gives 3 + 0 + 1 = 4, one past the text.
  return ParsedInteger{0, blanks + c.stopped_at + 1};
}

int16_t NarrowChecked(int32_t value, CodePlace where) {
  if (value < -32768 || value > 32767) RuntimeStop(kRangeError, where);
  return static_cast<int16_t>(value);
}
