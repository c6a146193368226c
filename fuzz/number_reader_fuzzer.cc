// Fuzz target: the number reader over arbitrary bytes, read from a file through the 128-byte
// buffer, so tokens and line ends fall across refills wherever the input puts them. Every token
// must come out as the reference reading says (value, or malformed with 106), in order, each
// read consumed whole, and the end of the data must come after the last token and give 0
// without error. A second reading goes line by line, as the tallies read, and must find each
// line's tokens on that line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_file.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/reference_numbers.h"

namespace {

std::string Describe(size_t index, std::string_view token) {
  return "token " + std::to_string(index) + " \"" + std::string(token) + "\"";
}

void CheckToken(size_t index, std::string_view token, int32_t value, uint16_t error) {
  std::optional<int32_t> want = fuzz_reference::Value(token);
  if (want && (error != 0 || value != *want)) {
    Finding(Describe(index, token) + " read as " + std::to_string(value) + " with error " +
            std::to_string(error) + ", want " + std::to_string(*want));
  }
  if (!want && (error != kInvalidNumberFormat || value != 0)) {
    Finding(Describe(index, token) + " is malformed, read as " + std::to_string(value) +
            " with error " + std::to_string(error));
  }
}

// The reader stops at the end of the token: what follows in the buffer is a separator, a
// Ctrl-Z or the end of the data.
void CheckConsumedWhole(const TextFile& file, size_t index, std::string_view token) {
  if (file.position < file.end && file.buffer[file.position] > 0x20) {
    Finding(Describe(index, token) + " left unread bytes of itself");
  }
}

// Reads the lines that hold tokens with AtDataEnd, AtLineEnd and SkipLine.
void CheckLines(std::string_view bytes) {
  std::vector<std::vector<std::string_view>> lines;
  for (const auto& line : fuzz_reference::LineTokens(bytes)) {
    if (!line.empty()) lines.push_back(line);
  }
  InputFile input("lines", bytes);
  TextFile& file = input.text();
  for (size_t n = 0;; ++n) {
    bool end = AtDataEnd(file);
    if (uint16_t error = TakeIoError()) Finding("AtDataEnd gave error " + std::to_string(error));
    if (end) {
      if (n != lines.size()) Finding("data ended after " + std::to_string(n) + " lines");
      return;
    }
    if (n == lines.size()) Finding("more lines than the reference finds");
    size_t count = 0;
    while (!AtLineEnd(file)) {
      if (count == lines[n].size()) Finding("line " + std::to_string(n) + " has more tokens");
      int32_t value = NumberToken(file);
      CheckToken(count, lines[n][count], value, TakeIoError());
      ++count;
    }
    if (uint16_t error = TakeIoError()) Finding("AtLineEnd gave error " + std::to_string(error));
    if (count != lines[n].size()) {
      Finding("line " + std::to_string(n) + " ended after " + std::to_string(count) + " tokens");
    }
    SkipLine(file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartFuzzedProgram();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> tokens = fuzz_reference::Tokens(bytes);
  InputFile input("numbers", bytes);
  TextFile& file = input.text();
  // Each round reads one token, so the loop ends after the reference's count plus one.
  for (size_t index = 0;; ++index) {
    bool end = AtDataEnd(file);
    if (uint16_t error = TakeIoError()) Finding("AtDataEnd gave error " + std::to_string(error));
    if (end) {
      if (index != tokens.size()) {
        Finding("data ended after " + std::to_string(index) + " of " +
                std::to_string(tokens.size()) + " tokens");
      }
      break;
    }
    if (index == tokens.size()) Finding("more tokens than the reference finds");
    int32_t value = NumberToken(file);
    CheckToken(index, tokens[index], value, TakeIoError());
    CheckConsumedWhole(file, index, tokens[index]);
  }
  int32_t past_end = NumberToken(file);
  if (uint16_t error = TakeIoError(); error != 0 || past_end != 0) {
    Finding("a read at the end gave " + std::to_string(past_end) + " with error " +
            std::to_string(error));
  }
  CheckLines(bytes);
  return 0;
}
