// Reads the solution and the reference side by side and compares their numbers.
#include "checker/answer_compare.h"

#include <cstdint>

#include "common/code_place.h"
#include "common/program.h"

namespace {

// A reader over one file that yields its numbers one at a time.
struct NumberStream {
  TextFile& file;
  bool done = false;
  int32_t value = 0;
};

// Takes the solution's next number; its errors stop the program at once.
bool NextSolutionNumber(NumberStream& s) {
  if (s.done) return false;
  bool end = AtDataEnd(s.file);
  CheckIo();
  if (end) {
    s.done = true;
    return false;
  }
  s.value = NumberToken(s.file);
  CheckIo();
  return true;
}

// A reference error waits until the solution has been read to its end.
struct DeferredStop {
  uint16_t error = 0;
  CodePlace where;
};

bool NextReferenceNumber(NumberStream& s, DeferredStop& stop) {
  if (s.done) return false;
  bool end = AtDataEnd(s.file);
  if (uint16_t error = TakeIoError()) {
    stop = DeferredStop{error, Here()};
    end = true;
  } else if (!end) {
    s.value = NumberToken(s.file);
    if (uint16_t error = TakeIoError()) {
      stop = DeferredStop{error, Here()};
      end = true;
    }
  }
  if (end) s.done = true;
  return !end;
}

}  // namespace

bool AnswersMatch(TextFile& solution, TextFile& reference) {
  NumberStream sol{solution};
  NumberStream ref{reference};
  DeferredStop stop;
  bool verdict = true;
  while (!sol.done || !ref.done) {
    bool have_sol = NextSolutionNumber(sol);
    bool have_ref = NextReferenceNumber(ref, stop);
    if (have_sol != have_ref || (have_sol && sol.value != ref.value)) verdict = false;
  }
  if (stop.error != 0) RuntimeStop(stop.error, stop.where);
  return verdict;
}
