// End-to-end test support: a fresh temporary directory in which a program of the kit is run as
// a process, with files to give it and files to read back afterwards.
#ifndef TESTING_SANDBOX_H_
#define TESTING_SANDBOX_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// The path of a built program of the kit ("Vercomp", "Tiklim", ...).
std::string ProgramPath(const std::string& program);

// The path of a file named after the sandbox's directory `dir`, beside it, with the ending
// `stem`: where a run's standard streams are kept, out of the program's sight.
std::string TempFileIn(const std::string& dir, const char* stem);

// Makes a fresh temporary directory for a sandbox and gives its path.
std::string NewSandboxDirectory();

struct RunResult {
  int status = -1;     // Exit status, or 128 + the signal that ended the process.
  std::string output;  // Everything written to standard output.
  std::string errors;  // Everything written to standard error.
};

struct RunOptions {
  // RLIMIT_FSIZE in bytes, with SIGXFSZ at its default as a shell's `ulimit -f` leaves it
  // (ignored under KIT_RUN_PREFIX); -1 for none. POSIX only: Windows has no such limit.
  long file_size_limit = -1;
  std::string input;  // Standard input.
  // Standard output through a pipe (a character device to the program) instead of a file,
  // which a file size limit would also cut.
  bool output_to_pipe = false;
  bool output_closed = false;            // Started with standard output closed, as `>&-` does.
  std::vector<std::string> environment;  // NAME=value entries added to the program's environment.
};

// A temporary directory, removed with everything in it when the sandbox goes.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  // A file of `hole` bytes that take no disk space (they read as zeros), then `tail`: a file
  // past 4 GiB at no cost.
  void WriteSparse(const std::string& name, uint64_t hole, const std::string& tail) const;
  // The last `count` bytes of the file (all of a shorter one), and its size.
  std::string ReadTail(const std::string& name, uint64_t count) const;
  uint64_t Size(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void MakeDir(const std::string& name) const;

  // Runs `program` of the kit with `args` in the sandbox as the current directory. When the
  // environment variable KIT_RUN_PREFIX is set, its blank-separated words come first on the
  // command line (a memory checker that runs the program, say).
  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                const RunOptions& options = {}) const;
  // Runs any executable the same way.
  RunResult RunPath(const std::string& path, const std::vector<std::string>& args,
                    const RunOptions& options = {}) const;

 private:
  std::string dir_;
};

}  // namespace testing_support

#endif  // TESTING_SANDBOX_H_
