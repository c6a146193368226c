// Fuzz target: the checker's comparison that reads bytes first, under every instruction set the
// processor runs, held against the comparison number by number through the files' records: the
// same verdict, the same runtime error, from the same place.
//
// The input is a 2-byte little-endian length, the solution's bytes, then the reference's.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "checker/answer_compare.h"
#include "checker/block_classes.h"
#include "fuzz/fuzz_input.h"

namespace {

AnswerComparison ByNumber(std::string_view solution, std::string_view reference) {
  InputFile sol("solution", solution);
  InputFile ref("reference", reference);
  return CompareAnswersByNumber(sol.text(), ref.text());
}

AnswerComparison BytesFirst(std::string_view solution, std::string_view reference,
                            InstructionSet set) {
  InputFile sol("solution", solution);
  InputFile ref("reference", reference);
  return CompareAnswers(sol.text(), ref.text(), set);
}

std::string Describe(const AnswerComparison& c) {
  if (c.error == 0) return c.match ? "match" : "mismatch";
  return "error " + std::to_string(c.error) + " at line " + std::to_string(c.where.line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartFuzzedProgram();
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
  AnswerComparison want = ByNumber(solution, reference);
  for (InstructionSet set :
       {InstructionSet::kPortable, InstructionSet::kSse2, InstructionSet::kAvx2}) {
    if (!Runs(set)) continue;
    AnswerComparison got = BytesFirst(solution, reference, set);
    if (got.match != want.match || got.error != want.error || got.where.line != want.where.line) {
      Finding("instruction set " + std::to_string(static_cast<int>(set)) + ": want " +
              Describe(want) + ", got " + Describe(got));
    }
  }
  return 0;
}
