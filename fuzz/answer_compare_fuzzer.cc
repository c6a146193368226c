// Fuzz target: the checker's comparison of two arbitrary files against a reference comparison
// written here: all tokens of each file read whole up to a Ctrl-Z and compared as 32-bit values;
// a malformed token anywhere in the solution stops the program from the solution's reading,
// else one anywhere in the reference answer from the reference's reading.
//
// The input is a 2-byte little-endian length, the solution's bytes, then the reference's.
// It runs CompareAnswers, the comparison short of the program stop that AnswersMatch adds.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/answer_compare.h"
#include "common/code_place.h"
#include "common/text_file.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/reference_numbers.h"

namespace {

enum class Outcome { kMatch, kMismatch, kSolutionStop, kReferenceStop };

struct Numbers {
  bool malformed = false;
  std::vector<int32_t> values;
};

Numbers ReadNumbers(std::string_view bytes) {
  Numbers numbers;
  for (std::string_view token : fuzz_reference::Tokens(bytes)) {
    std::optional<int32_t> value = fuzz_reference::Value(token);
    if (!value) numbers.malformed = true;
    numbers.values.push_back(value.value_or(0));
  }
  return numbers;
}

// The places a stop belongs to, learnt from the smallest inputs that stop in either reading.
CodePlace solution_place;
CodePlace reference_place;

bool SamePlace(const CodePlace& a, const CodePlace& b) { return a.line == b.line; }

Outcome ReferenceOutcome(std::string_view solution, std::string_view reference) {
  Numbers sol = ReadNumbers(solution);
  if (sol.malformed) return Outcome::kSolutionStop;
  Numbers ref = ReadNumbers(reference);
  if (ref.malformed) return Outcome::kReferenceStop;
  return sol.values == ref.values ? Outcome::kMatch : Outcome::kMismatch;
}

AnswerComparison Run(std::string_view solution, std::string_view reference) {
  InputFile sol("solution", solution);
  InputFile ref("reference", reference);
  return CompareAnswers(sol.text(), ref.text());
}

Outcome Compare(std::string_view solution, std::string_view reference) {
  AnswerComparison comparison = Run(solution, reference);
  if (comparison.error == 0) return comparison.match ? Outcome::kMatch : Outcome::kMismatch;
  if (comparison.error != kInvalidNumberFormat) {
    Finding("stop with runtime error " + std::to_string(comparison.error));
  }
  if (SamePlace(comparison.where, solution_place)) return Outcome::kSolutionStop;
  if (SamePlace(comparison.where, reference_place)) return Outcome::kReferenceStop;
  Finding("a stop at line " + std::to_string(comparison.where.line));
}

const char* Name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kMatch:
      return "match";
    case Outcome::kMismatch:
      return "mismatch";
    case Outcome::kSolutionStop:
      return "solution stop";
    case Outcome::kReferenceStop:
      return "reference stop";
  }
  return "?";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartFuzzedProgram();
  solution_place = Run("x", "1").where;
  reference_place = Run("1", "x").where;
  if (solution_place.line == 0 || SamePlace(solution_place, reference_place)) {
    Finding("the two readings stop at the same place");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t split = 0;
  if (bytes.size() >= 2) {
    split = std::min<size_t>(data[0] | data[1] << 8, bytes.size() - 2);
    bytes.remove_prefix(2);
  }
  std::string_view solution = bytes.substr(0, split);
  std::string_view reference = bytes.substr(split);
  Outcome want = ReferenceOutcome(solution, reference);
  Outcome got = Compare(solution, reference);
  if (got != want) Finding(std::string("want ") + Name(want) + ", got " + Name(got));
  return 0;
}
