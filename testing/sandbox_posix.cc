// Runs kit programs as POSIX processes in the sandbox, capturing their output.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/read_all.h"
#include "testing/sandbox.h"

namespace testing_support {

std::string ProgramPath(const std::string& program) {
  return std::string(KIT_BIN_DIR) + "/" + program;
}

std::string NewSandboxDirectory() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/kit-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

RunResult Sandbox::RunPath(const std::string& path, const std::vector<std::string>& args,
                           const RunOptions& options) const {
  // Output goes to files, not pipes: a program's standard output is then a disk file, as when a
  // judging script redirects it.
  std::string out_path = TempFileIn(dir_, "out");
  std::string err_path = TempFileIn(dir_, "err");
  std::string in_path = TempFileIn(dir_, "in");
  {
    std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
    in << options.input;
  }
  int pipe_fds[2] = {-1, -1};
  if (options.output_to_pipe && pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = options.output_to_pipe ? pipe_fds[1]
                                     : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(dir_.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (options.output_closed) close(1);
    if (options.file_size_limit >= 0) {
      // A shell's `ulimit -f` leaves SIGXFSZ at its default, which the programs must cope with.
      // A memory checker run in front of them writes files of its own as it starts, before the
      // program can ignore the signal: then it is ignored from the start.
      const char* prefix = getenv("KIT_RUN_PREFIX");
      signal(SIGXFSZ, prefix && *prefix ? SIG_IGN : SIG_DFL);
      rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                   static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(path.c_str(), argv.data());
    _exit(127);
  }
  RunResult result;
  if (options.output_to_pipe) {
    close(pipe_fds[1]);
    result.output = ReadAll(pipe_fds[0]);
    close(pipe_fds[0]);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (!options.output_to_pipe) {
    int out = open(out_path.c_str(), O_RDONLY);
    result.output = ReadAll(out);
    close(out);
  }
  int err = open(err_path.c_str(), O_RDONLY);
  result.errors = ReadAll(err);
  close(err);
  return result;
}

}  // namespace testing_support
