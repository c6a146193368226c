// Integer conversion from text, shared by the number reader and the argument parser, and the
// narrowing of 32-bit values to 16 bits.
#ifndef COMMON_NUMBERS_H_
#define COMMON_NUMBERS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/code_place.h"

struct Conversion {
  bool ok = false;
  int32_t value = 0;      // Meaningful only when ok.
  size_t unconsumed = 0;  // Characters after the place it stopped.
  size_t stopped_at = 0;  // Index of the character that stopped it or failed, or the count.
};

// Converts an optional sign and decimal digits (-2147483648..2147483647, any leading zeros), or
// a sign, "$" and at most eight significant hexadecimal digits (the 32-bit pattern, so $FFFFFFFF
// is -1). A character that is neither stops the conversion there.
Conversion ConvertNumber(std::string_view chars);

// The significant characters of a number token as a reader collects it byte by byte: its sign,
// its "$" and its digits with leading zeros folded into one, so that a token of any length takes
// a fixed room and converts as ConvertNumber converts the whole token.
class TokenText {
 public:
  // Adds the token's next byte (21h to FFh).
  void Add(uint8_t c);
  bool empty() const { return length_ == 0; }
  // The token's value; false when it is no well-formed number.
  bool Value(int32_t* value) const;

 private:
  // Room for the significant characters after the sign and "$": leading zeros take none, so any
  // well-formed number fits, and a longer token is malformed whatever follows.
  static constexpr size_t kBodyRoom = 32;
  char text_[2 + kBodyRoom];
  size_t length_ = 0;
  size_t body_ = 0;
  bool hex_ = false;
  bool too_long_ = false;
};

// A run of decimal digits read eight bytes at a time: where it ends, and its value, which stops
// growing once it passes 2^31 (out of range whatever follows).
struct DecimalRun {
  const uint8_t* end;
  uint64_t magnitude;
};

namespace numbers_internal {

// The value of eight decimal digits, one a byte (0 to 9), the most significant in the lowest.
inline uint32_t EightDigitsValue(uint64_t digits) {
  digits = digits * 10 + (digits >> 8);
  return static_cast<uint32_t>(((digits & 0x000000FF000000FFu) * 0x000F424000000064u +
                                ((digits >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u) >>
                               32);
}

inline constexpr uint64_t kPowersOfTen[9] = {1,      10,      100,      1000,     10000,
                                             100000, 1000000, 10000000, 100000000};

}  // namespace numbers_internal

// The decimal digits from `digits` on.
// REQUIRES: a byte that is no digit after them, and 8 readable bytes from it on.
inline DecimalRun ScanDecimalDigits(const uint8_t* digits) {
  const uint8_t* p = digits;
  uint64_t magnitude = 0;
  for (;;) {
    uint64_t word;
    memcpy(&word, p, sizeof word);
    uint64_t values = word - 0x3030303030303030u;
    // A byte below '0' borrows, one above '9' carries into its top bit: the lowest such byte
    // is the first that is not a digit.
    uint64_t others = (values | (word + 0x4646464646464646u)) & 0x8080808080808080u;
    int count = others ? __builtin_ctzll(others) >> 3 : 8;
    if (count == 0) break;
    uint64_t aligned = count == 8 ? values : values << (8 * (8 - count));
    if (magnitude <= 0x80000000u) {
      magnitude = magnitude * numbers_internal::kPowersOfTen[count] +
                  numbers_internal::EightDigitsValue(aligned);
    }
    p += count;
    if (count < 8) break;
  }
  return DecimalRun{p, magnitude};
}

struct ParsedInteger {
  int32_t value = 0;
  size_t error_position = 0;  // 0 on success, else the 1-based index where it stopped.
};

// Converts a whole text after leading blanks (20h only); anything left over is an error.
ParsedInteger ParseInteger(std::string_view text);

inline constexpr uint16_t kRangeError = 201;

// `value` unchanged when it fits in 16 bits; otherwise the program stops with runtime error 201.
int16_t NarrowChecked(int32_t value, CodePlace where = Here());

#endif  // COMMON_NUMBERS_H_
