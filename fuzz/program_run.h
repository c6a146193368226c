// Fuzz target support: runs a program of the kit's fuzz build as a process in a directory of the
// target's own, for the programs whose reading ends in a program stop and so cannot run inside
// the fuzzer. The program is built with the sanitizers: a report of theirs fails its run.
#ifndef FUZZ_PROGRAM_RUN_H_
#define FUZZ_PROGRAM_RUN_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ProgramRun {
  int status = -1;     // Exit status, or 128 + the signal that ended it.
  std::string output;  // Standard output.
  std::string errors;  // Standard error.
};

// A directory of this process's own for the target `stem`, made on first use.
std::string WorkDirectory(const std::string& stem);

// Runs the kit's `program` with `args` in `dir`. A start that fails for want of a process or
// memory (a busy machine) is tried again for a while; when it still fails, the input is
// skipped with a note on standard error and nothing is returned: it says nothing of the
// program. Any other failure to start is a finding.
std::optional<ProgramRun> RunProgram(const std::string& dir, const std::string& program,
                                     const std::vector<std::string>& args);

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

#endif  // FUZZ_PROGRAM_RUN_H_
