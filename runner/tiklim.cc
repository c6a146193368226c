// Tiklim: runs a program under a time budget in seconds or ticks and appends the ticks it used
// to the run log "Tiklim.Txt".
//
// The run log is a text file with one line per run that reached the launch: the elapsed ticks
// in decimal, then CR LF. Lines are only added at its end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/numbers.h"
#include "common/program.h"
#include "common/text_file.h"
#include "platform/dos_exec.h"
#include "runner/tick_budget.h"
#include "runner/tick_watchdog.h"

namespace {

constexpr char kBanner[] = "Tiklim         V 1.0   2000   Judging kit developers";
constexpr char kUsageLine[] =
    "     Tiklim.EXE  TimeInSecondsOrTicks  ExeFileName   [param1 param2 ... paramN]";
constexpr char kRunLogName[] = "Tiklim.Txt";

TextFile RunLog;

// Written without CheckIo: a usage text that cannot be written changes nothing.
[[noreturn]] void ShowUsage(size_t arg_count) {
  WriteText(StdOut, kBanner, 0);
  WriteText(StdOut, "\r\n", 0);
  WriteText(StdOut, "", 0);
  WriteLineEnd(StdOut);
  if (arg_count == 0) {
    WriteText(StdOut, "Usage:", 0);
    WriteText(StdOut, "\r\n", 0);
    WriteText(StdOut, kUsageLine, 0);
    WriteText(StdOut, "\r\n", 0);
    WriteLineEnd(StdOut);
  }
  EndProgram(0);
}

// The message is one string with its prefix, cut at 255 characters as strings are.
[[noreturn]] void FatalError(std::string_view message) {
  FailWithPrefix("", JoinText("Error: ", message));
}

// The budget in ticks from argument 1.
int32_t BudgetFromArgument() {
  BudgetReading budget = ReadBudget(ArgText(1));
  if (budget.outcome == BudgetReading::Outcome::kMalformed) {
    FatalError(JoinText("wrong TIME value: ", ArgText(1)));
  }
  if (budget.outcome == BudgetReading::Outcome::kOverflow) RuntimeStop(kBudgetOverflow);
  return budget.ticks;
}

// Arguments 3 onwards, each followed by one blank; passed whole.
std::string CommandTailFromArguments() {
  std::string tail;
  for (size_t n = 3; n <= ArgCount(); ++n) {
    tail += ArgText(n);
    tail += ' ';
  }
  return tail;
}

// INT 21h 29h twice over the tail for the two file control blocks, then 4Bh. Neither outcome
// is looked at: a child that cannot start is logged as any other run.
void Launch(const std::string& program, const std::string& tail) {
  dos::FileControlBlock first_fcb, second_fcb;
  size_t position = 0;
  dos::DosParseFileName(tail, &position, dos::kParseSkipSeparators, &first_fcb);
  dos::DosParseFileName(tail, &position, dos::kParseSkipSeparators, &second_fcb);
  dos::ExecParameterBlock parameters;
  parameters.environment_segment = dos::DosEnvironmentSegment();
  parameters.command_tail = tail;
  parameters.first_fcb = &first_fcb;
  parameters.second_fcb = &second_fcb;
  dos::DosExec(program.c_str(), parameters);
}

// The opening steps of an append that creates only a missing file; an error stays pending and
// stops the program at the write statement's CheckIo.
void AppendToRunLog(int32_t elapsed_ticks) {
  BindName(RunLog, kRunLogName);
  OpenForAppendOrCreate(RunLog);
  WriteNumber(RunLog, elapsed_ticks, 0);
  WriteLineEnd(RunLog);
  CheckIo();
  CloseFile(RunLog);
  CheckIo();
}

}  // namespace

int main(int argc, char** argv) {
  StartProgram(argc, argv);
  if (ArgCount() < 2) ShowUsage(ArgCount());
  int32_t budget = BudgetFromArgument();
  std::string program = ArgText(2);
  std::string tail = CommandTailFromArguments();
  tick_watchdog::Arm(budget);
  Launch(program, tail);
  int32_t elapsed_ticks = tick_watchdog::Disarm();
  AppendToRunLog(elapsed_ticks);
  EndProgram(0);
}
