// Tally_Tot: sums the scores and the times of a totals file into the summary file.
//
// Each line of the totals file gives one group: its first three numbers are the test number,
// the score and the time; a number missing on the line counts as 0, and numbers after the third
// are ignored. Exit status: 0 after the usage text or the summary, otherwise the runtime error
// number. This program owns the summary file format; see the README's "Summary file".
#include <cstdint>

#include "common/code_place.h"
#include "common/program.h"
#include "common/text_file.h"

namespace {

TextFile WorkFile;  // The totals file, then, once it is closed, the summary file.
int32_t SumBall;
int32_t SumTime;

void WriteUsage() {
  WriteHelpText("Tally_Tot         V 1.1   2001   Judging kit developers",
                "Sums results of all tests", "     Tally_Tot  TotalsFile  ResFile ");
}

// The next number on the current line; 0 when the line holds no more. A result line never
// lends its numbers to the line before it.
int32_t NumberOnLine(TextFile& file) { return AtLineEnd(file) ? 0 : NumberToken(file); }

void AddChecked(int32_t& sum, int32_t value, CodePlace where = Here()) {
  if (__builtin_add_overflow(sum, value, &sum)) RuntimeStop(kArithmeticOverflow, where);
}

void SumTotals() {
  for (;;) {
    bool ended = AtDataEnd(WorkFile);
    CheckIo();
    if (ended) break;
    NumberOnLine(WorkFile);  // The test number: read, not summed.
    int32_t ball = NumberOnLine(WorkFile);
    int32_t time = NumberOnLine(WorkFile);
    SkipLine(WorkFile);
    CheckIo();
    AddChecked(SumBall, ball);
    AddChecked(SumTime, time);
  }
}

void WriteSummary() {
  WriteNumber(WorkFile, SumBall, 9);
  WriteNumber(WorkFile, SumTime, 10);
  WriteLineEnd(WorkFile);
  CheckIo();
}

}  // namespace

int main(int argc, char** argv) {
  StartProgram(argc, argv);
  if (ArgCount() < 2) {
    WriteUsage();
    EndProgram(0);
  }
  BindName(WorkFile, ArgText(1));
  OpenForRead(WorkFile);
  CheckIo();
  SumTotals();
  CloseFile(WorkFile);
  CheckIo();
  // Written only now, and to a new file put in place of the old one when whole: a run that stops
  // or is killed at any point leaves the summary file as it was or complete, and the summary may
  // replace the totals file itself.
  BindName(WorkFile, ArgText(2));
  OpenForReplace(WorkFile);
  CheckIo();
  WriteSummary();
  CloseFile(WorkFile);
  CheckIo();
  EndProgram(0);
}
