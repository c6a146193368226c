// End-to-end test support: a fresh temporary directory in which a program of the kit is run as
// a process, with files to give it and files to read back afterwards.
#ifndef TESTING_SANDBOX_H_
#define TESTING_SANDBOX_H_

#include <string>
#include <vector>

namespace testing_support {

// The path of a built program of the kit ("Vercomp", "Tiklim", ...).
std::string ProgramPath(const std::string& program);

struct RunResult {
  int status = -1;     // Exit status, or 128 + the signal that ended the process.
  std::string output;  // Everything written to standard output.
  std::string errors;  // Everything written to standard error.
};

struct RunOptions {
  long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored; -1 for none.
  std::string input;          // Standard input.
  // Standard output through a pipe (a character device to the program) instead of a file,
  // which a file size limit would also cut.
  bool output_to_pipe = false;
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
  bool Exists(const std::string& name) const;
  void MakeDir(const std::string& name) const;

  // Runs `program` of the kit with `args` in the sandbox as the current directory.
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
