// The comparison of a solution's numbers with the reference answer's.
#ifndef CHECKER_ANSWER_COMPARE_H_
#define CHECKER_ANSWER_COMPARE_H_

#include <cstdint>

#include "checker/block_classes.h"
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

// The comparison itself, for callers that must not stop. It reads both files in large blocks
// straight from their handles and compares their bytes while they agree, classifying them with
// `set` to check every token on the way; where they differ it reads number by number until the
// bytes agree again. The files' records are of no further use afterwards but to be closed.
// REQUIRES: both files open for reading, no I/O error pending, Runs(set).
AnswerComparison CompareAnswers(TextFile& solution, TextFile& reference,
                                InstructionSet set = BestInstructionSet());

// The same comparison made number by number through the files' records, with NumberToken, as
// the other programs read their files: the plain form that CompareAnswers is held against in the
// tests and the fuzz targets. Same outcomes, same places.
// REQUIRES: both files open for reading, no I/O error pending.
AnswerComparison CompareAnswersByNumber(TextFile& solution, TextFile& reference);

#endif  // CHECKER_ANSWER_COMPARE_H_
