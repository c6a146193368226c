// Fuzz target support: a plain, separately written reading of the number format and of lines,
// against which the fuzz targets hold the kit's readers.
//
// A token is a run of bytes above 20h; the data ends at the first Ctrl-Z. A token is a number
// when it is an optional sign and decimal digits whose value lies in the signed 32-bit range,
// or an optional sign, "$" and hexadecimal digits with at most eight significant (the 32-bit
// pattern, negated for "-"). Leading zeros never count. A line ends at CR LF, at a CR alone and at
// an LF alone.
#ifndef FUZZ_REFERENCE_NUMBERS_H_
#define FUZZ_REFERENCE_NUMBERS_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace fuzz_reference {

// The tokens of `bytes` before the first Ctrl-Z, in order.
inline std::vector<std::string_view> Tokens(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<uint8_t>(bytes[i]) <= 0x20) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < bytes.size() && static_cast<uint8_t>(bytes[i]) > 0x20) ++i;
    tokens.push_back(bytes.substr(start, i - start));
  }
  return tokens;
}

// The tokens of each line of `bytes` before the first Ctrl-Z, line by line.
inline std::vector<std::vector<std::string_view>> LineTokens(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::vector<std::string_view>> lines;
  while (!bytes.empty()) {
    size_t end = bytes.find_first_of("\r\n");
    lines.push_back(Tokens(bytes.substr(0, end)));
    if (end == std::string_view::npos) break;
    bool cr_lf = bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n';
    bytes.remove_prefix(end + (cr_lf ? 2 : 1));
  }
  return lines;
}

inline int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `token`, or nothing when it is malformed.
inline std::optional<int32_t> Value(std::string_view token) {
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  bool hex = i < token.size() && token[i] == '$';
  if (hex) ++i;
  if (i == token.size()) return std::nullopt;
  const int max_significant = hex ? 8 : 10;
  uint64_t magnitude = 0;
  int significant = 0;
  for (; i < token.size(); ++i) {
    int digit = DigitValue(token[i], hex);
    if (digit < 0) return std::nullopt;
    if (magnitude != 0 || digit != 0) ++significant;
    if (significant > max_significant) return std::nullopt;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
  }
  if (hex) {
    uint32_t bits = static_cast<uint32_t>(magnitude);
    return static_cast<int32_t>(negative ? 0u - bits : bits);
  }
  if (magnitude > (negative ? 2147483648u : 2147483647u)) return std::nullopt;
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                       : static_cast<int64_t>(magnitude));
}

// True when `token` is an optional sign and decimal digits only.
inline bool IsPlainDecimal(std::string_view token) {
  size_t i = token.empty() || (token[0] != '+' && token[0] != '-') ? 0 : 1;
  if (i == token.size()) return false;
  for (; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
  }
  return true;
}

}  // namespace fuzz_reference

#endif  // FUZZ_REFERENCE_NUMBERS_H_
