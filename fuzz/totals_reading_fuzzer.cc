// Fuzz target: Tally_Tot's reading of a totals file of arbitrary bytes, run as the program of
// the fuzz build. The summary must be the reference's sums of each line's second and third
// numbers (a number missing on its line counts as 0; numbers after the third are not read); a
// malformed number among a line's first three stops with 106, a sum beyond 32 bits with 215,
// and a stop leaves the summary file as it was.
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
  int32_t ball = 0;
  int32_t time = 0;
};

Expected ReferenceSums(std::string_view totals) {
  Expected sums;
  for (const auto& line : fuzz_reference::LineTokens(totals)) {
    int32_t group[3] = {0, 0, 0};
    for (size_t i = 0; i < line.size() && i < 3; ++i) {
      std::optional<int32_t> value = fuzz_reference::Value(line[i]);
      if (!value) return Expected{106};
      group[i] = *value;
    }
    if (__builtin_add_overflow(sums.ball, group[1], &sums.ball)) return Expected{215};
    if (__builtin_add_overflow(sums.time, group[2], &sums.time)) return Expected{215};
  }
  return sums;
}

std::string Summary(const Expected& sums) {
  char line[32];
  snprintf(line, sizeof line, "%9d%10d\r\n", sums.ball, sums.time);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = WorkDirectory("totals");
  std::string_view totals(reinterpret_cast<const char*>(data), size);
  WriteFile(dir + "/totals", totals);
  WriteFile(dir + "/summary", "old");
  Expected want = ReferenceSums(totals);
  std::optional<ProgramRun> started = RunProgram(dir, "Tally_Tot", {"totals", "summary"});
  if (!started) return 0;  // Not started: the input says nothing.
  const ProgramRun& run = *started;
  std::string summary = ReadFile(dir + "/summary");
  if (run.status != want.status) {
    Finding("status " + std::to_string(run.status) + ", want " + std::to_string(want.status) +
            "\n" + run.output + run.errors);
  }
  if (want.status == 0 && (summary != Summary(want) || !run.output.empty())) {
    Finding("summary \"" + summary + "\", want \"" + Summary(want) + "\"; output " + run.output);
  }
  if (want.status != 0 && (summary != "old" || !IsRuntimeErrorLine(run.output, want.status))) {
    Finding("after the stop: summary \"" + summary + "\", output " + run.output);
  }
  return 0;
}
