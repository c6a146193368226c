// Integer conversion from text, shared by the number reader and the argument parser, and the
// narrowing of 32-bit values to 16 bits.
#ifndef COMMON_NUMBERS_H_
#define COMMON_NUMBERS_H_

#include <cstddef>
#include <cstdint>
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
