// Vercomp: compares a solution's output with the reference answer as two sequences of integers
// and writes the test's score to the score file.
//
// Exit status: 0 accepted (or the usage line), 2 wrong answer, 1 a bad full score or a file that
// cannot be opened, otherwise the runtime error number. The score file holds one line: the full
// score when accepted, 0 when wrong; see the README's "Score file".
#include <cstdint>

#include "checker/answer_compare.h"
#include "common/numbers.h"
#include "common/program.h"
#include "common/text_file.h"

namespace {

TextFile SolutionFile;
TextFile ReferenceFile;
TextFile ScoreFile;
int16_t MaxBall;

// "The answer is wrong" in code page 866, the text the judging scripts expect.
constexpr char kWrongAnswerText[] =
    "\xE0\xA5\xA7\xE3\xAB\xEC\xE2\xA0\xE2\x20\xAD\xA5\xA2\xA5\xE0\xAD\xEB\xA9";

void WriteScore(int16_t score) {
  WriteNumber(ScoreFile, score, 0);
  WriteLineEnd(ScoreFile);
  CheckIo();
  CloseFile(ScoreFile);
  CheckIo();
}

[[noreturn]] void WrongAnswer(std::string_view message) {
  WriteText(StdOut, "*** Error: ", 0);
  WriteText(StdOut, message, 0);
  WriteLineEnd(StdOut);
  CheckIo();
  WriteScore(0);
  EndProgram(2);
}

// The full score: any number that fits the score file's 16 bits; anything else is refused, so
// the score file never holds a score other than the one asked for.
int16_t ConvertMaxBall(const std::string& text) {
  ParsedInteger parsed = ParseInteger(text);
  if (parsed.error_position != 0 || parsed.value < -32768 || parsed.value > 32767) {
    Fail(JoinText(JoinText(JoinText("cannot convert MaxBal ", "\""), text), "\""));
  }
  return static_cast<int16_t>(parsed.value);
}

}  // namespace

int main(int argc, char** argv) {
  StartProgram(argc, argv);
  if (ArgCount() < 4) {
    WriteText(StdOut, "Solvet Usage: Vercomp.exe  sol_file ethalon_file ball_file MaxBall", 0);
    WriteLineEnd(StdOut);
    CheckIo();
    EndProgram(0);
  }
  OpenText(SolutionFile, ArgText(1), ForRead);
  OpenText(ReferenceFile, ArgText(2), ForRead);
  OpenText(ScoreFile, ArgText(3), ForCreate);
  MaxBall = ConvertMaxBall(ArgText(4));
  if (!AnswersMatch(SolutionFile, ReferenceFile)) WrongAnswer(kWrongAnswerText);
  WriteScore(MaxBall);
  WriteText(StdOut, "OK", 0);
  WriteLineEnd(StdOut);
  CheckIo();
  EndProgram(0);
}
