// Reads the solution and the reference side by side and compares their numbers.
#include "checker/answer_compare.h"

#include "common/code_place.h"
#include "common/program.h"

namespace {

// A reader over one file that yields its numbers one at a time. Its first error ends it; the
// stop then belongs to `place`, which names the file's reading.
struct NumberStream {
  TextFile& file;
  CodePlace place;
  bool done = false;
  int32_t value = 0;
  uint16_t error = 0;
};

bool Failed(NumberStream& s) {
  s.error = TakeIoError();
  if (s.error != 0) s.done = true;
  return s.error != 0;
}

bool NextNumber(NumberStream& s) {
  if (s.done) return false;
  bool end = AtDataEnd(s.file);
  if (Failed(s)) return false;
  if (end) {
    s.done = true;
    return false;
  }
  s.value = NumberToken(s.file);
  return !Failed(s);
}

}  // namespace

AnswerComparison CompareAnswers(TextFile& solution, TextFile& reference) {
  NumberStream sol{solution, Here()};
  NumberStream ref{reference, Here()};
  bool match = true;
  while (!sol.done || !ref.done) {
    bool have_sol = NextNumber(sol);
    // A solution error wins over anything in the reference, read or not.
    if (sol.error != 0) return AnswerComparison{false, sol.error, sol.place};
    bool have_ref = NextNumber(ref);
    if (have_sol != have_ref || (have_sol && sol.value != ref.value)) match = false;
  }
  if (ref.error != 0) return AnswerComparison{false, ref.error, ref.place};
  return AnswerComparison{match, 0, {}};
}

bool AnswersMatch(TextFile& solution, TextFile& reference) {
  AnswerComparison comparison = CompareAnswers(solution, reference);
  if (comparison.error != 0) RuntimeStop(comparison.error, comparison.where);
  return comparison.match;
}
