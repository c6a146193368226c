// Tally_Line: appends one test's result line to the totals file: the test number, the score from
// the score file and, when a run log is named, the ticks of the latest run in it.
//
// Exit status: 0 after the usage text or the append, 1 when a file cannot be opened, otherwise
// the runtime error number. This program owns the totals file format; see the README's
// "Totals file".
#include <cstdint>
#include <string>

#include "common/numbers.h"
#include "common/program.h"
#include "common/text_file.h"

namespace {

TextFile ResFile;
TextFile InFile;  // The score file, then the run log.
int16_t NomTest;
int16_t Ball;
int16_t Time;

void WriteUsage() {
  WriteHelpText("Tally_Line         V 1.1   2001   Judging kit developers",
                "Appends results of one test to the totals file",
                "     Tally_Line  NomTest  ResFile  BallFile  TimeFile");
}

// The first number of the score file; 0 when it holds none.
void ReadBall(const std::string& name) {
  OpenText(InFile, name, ForRead);
  Ball = NarrowChecked(NumberToken(InFile));
  SkipLine(InFile);
  CheckIo();
  CloseFile(InFile);
  CheckIo();
}

// The first number of the last line that holds one: the latest run. Every line's first number
// must fit 16 bits, not only the last one's.
void ReadTime(const std::string& name) {
  OpenText(InFile, name, ForRead);
  for (;;) {
    bool ended = AtDataEnd(InFile);
    CheckIo();
    if (ended) break;
    Time = NarrowChecked(NumberToken(InFile));
    SkipLine(InFile);
    CheckIo();
  }
  CloseFile(InFile);
  CheckIo();
}

void WriteShortLine() {
  WriteNumber(ResFile, NomTest, 0);
  WriteChar(ResFile, ' ', 0);
  WriteNumber(ResFile, Ball, 0);
  WriteLineEnd(ResFile);
  CheckIo();
}

void WriteLongLine() {
  WriteNumber(ResFile, NomTest, 3);
  WriteNumber(ResFile, Ball, 6);
  WriteNumber(ResFile, Time, 10);
  WriteLineEnd(ResFile);
  CheckIo();
}

}  // namespace

int main(int argc, char** argv) {
  StartProgram(argc, argv);
  if (ArgCount() < 3) {
    WriteUsage();
    EndProgram(0);
  }
  NomTest = NarrowChecked(ParseInteger(ArgText(1)).value);  // Not a number: test 0.
  // The totals file is opened first, so it exists even when reading the inputs fails.
  OpenText(ResFile, ArgText(2), ForAppend);
  ReadBall(ArgText(3));
  if (ArgCount() < 4) {
    WriteShortLine();
  } else {
    ReadTime(ArgText(4));
    WriteLongLine();
  }
  CloseFile(ResFile);
  CheckIo();
  EndProgram(0);
}
