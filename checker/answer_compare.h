// The comparison of a solution's numbers with the reference answer's.
#ifndef CHECKER_ANSWER_COMPARE_H_
#define CHECKER_ANSWER_COMPARE_H_

#include <cstdint>

#include "common/code_place.h"
#include "common/text_file.h"

// True when both files hold the same count of numbers before their data ends and the numbers
// agree position by position as signed 32-bit values.
//
// The files are read side by side, so memory does not grow with them, yet every outcome is the
// one of reading the whole solution first: a malformed number or a read error anywhere in the
// solution stops the program with its runtime error, and only then one in the reference.
// REQUIRES: both files open for reading.
bool AnswersMatch(TextFile& solution, TextFile& reference);

// What AnswersMatch finds, short of stopping: the verdict, or the runtime error that stops the
// program and the place it belongs to (the solution's reading or the reference's).
struct AnswerComparison {
  bool match = false;
  uint16_t error = 0;  // 0: no stop; `match` holds the verdict.
  CodePlace where{};
};

// The comparison itself, for callers that must not stop (the fuzz target holds it against a
// reference comparison). The solution's reading ends at its first error.
// REQUIRES: both files open for reading, no I/O error pending.
AnswerComparison CompareAnswers(TextFile& solution, TextFile& reference);

#endif  // CHECKER_ANSWER_COMPARE_H_
