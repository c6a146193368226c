// Fuzz target: Tally_Line's reading of a run log of arbitrary bytes, run as the program of the
// fuzz build with a fixed test number and score. The result line must carry the first number
// of the last line that holds one (0 when none does); a malformed first number on any line
// stops with 106 and one beyond 16 bits with 201, and a stop leaves the totals file, which was
// created first, empty.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "fuzz/program_run.h"
#include "fuzz/reference_numbers.h"
#include "testing/stop_capture.h"

namespace {

struct Expected {
  int status = 0;
  int32_t time = 0;
};

Expected ReferenceTime(std::string_view run_log) {
  Expected latest;
  for (const auto& line : fuzz_reference::LineTokens(run_log)) {
    if (line.empty()) continue;
    std::optional<int32_t> value = fuzz_reference::Value(line[0]);
    if (!value) return Expected{106};
    if (*value < -32768 || *value > 32767) return Expected{201};
    latest.time = *value;
  }
  return latest;
}

std::string ResultLine(int32_t time) {
  char line[40];
  snprintf(line, sizeof line, "%3d%6d%10d\r\n", 2, 7, time);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = WorkDirectory("run_log");
  std::string_view run_log(reinterpret_cast<const char*>(data), size);
  WriteFile(dir + "/Tiklim.Txt", run_log);
  WriteFile(dir + "/score", "7\r\n");
  unlink((dir + "/totals").c_str());
  Expected want = ReferenceTime(run_log);
  std::optional<ProgramRun> started =
      RunProgram(dir, "Tally_Line", {"2", "totals", "score", "Tiklim.Txt"});
  if (!started) return 0;  // Not started: the input says nothing.
  const ProgramRun& run = *started;
  std::string totals = ReadFile(dir + "/totals");
  if (run.status != want.status) {
    Finding("status " + std::to_string(run.status) + ", want " + std::to_string(want.status) +
            "\n" + run.output + run.errors);
  }
  if (want.status == 0 && (totals != ResultLine(want.time) || !run.output.empty())) {
    Finding("totals \"" + totals + "\", want \"" + ResultLine(want.time) + "\"; output " +
            run.output);
  }
  if (want.status != 0 && (!totals.empty() || !IsRuntimeErrorLine(run.output, want.status))) {
    Finding("after the stop: totals \"" + totals + "\", output " + run.output);
  }
  return 0;
}
