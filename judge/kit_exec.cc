// The judging tool's exec wrapper: Tiklim starts it in place of the solution; it runs the solution
// as its child and writes how the solution ended to a status file, which Tiklim never reports.
// It is a tool around the kit, like the fault shim of the tests, so it calls POSIX itself.
//
// Everything comes from the environment, which Tiklim passes on, so that no path has to survive
// the kit's splitting of command lines at blanks:
//   KIT_EXEC_STATUS     the status file, created or emptied; or KIT_EXEC_STATUS_FD, a descriptor
//                       of it that an outer kit-exec left open.
//   KIT_EXEC_SANDBOX    a file of NUL-ended arguments: the sandbox command that starts this
//                       program once more inside the sandbox. This process becomes that command.
//   KIT_EXEC_JOB        a file of NUL-ended arguments: the solution's command, when no arguments
//                       are given on the command line (there, argv[1] on is the command).
//   KIT_EXEC_DIR        the folder the solution runs in.
// The status file then holds one line: "exit N", "signal N", or "nostart ERRNO" when the
// solution could not be started. It stays empty when the wrapper itself was ended, as Tiklim
// does to everything when the budget is spent. The variables are removed before the solution
// starts, and it inherits no descriptor of the status file.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int kToolFailure = 125;  // The wrapper itself could not do its job.

[[noreturn]] void Die(const char* what) {
  fprintf(stderr, "kit-exec: %s: %s\n", what, strerror(errno));
  _exit(kToolFailure);
}

// The NUL-ended arguments of FILE.
std::vector<std::string> ReadArguments(const char* file) {
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die(file);
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;  // Retry
    if (got < 0) Die(file);
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  std::vector<std::string> arguments;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    arguments.push_back(text.substr(start, end - start));
  }
  return arguments;
}

std::vector<char*> ArgvOf(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

int OpenStatus() {
  if (const char* path = getenv("KIT_EXEC_STATUS")) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) Die(path);
    return fd;
  }
  if (const char* number = getenv("KIT_EXEC_STATUS_FD")) return atoi(number);
  errno = EINVAL;
  Die("no KIT_EXEC_STATUS");
}

void ForgetEnvironment() {
  for (const char* name : {"KIT_EXEC_STATUS", "KIT_EXEC_STATUS_FD", "KIT_EXEC_SANDBOX",
                           "KIT_EXEC_JOB", "KIT_EXEC_DIR"}) {
    unsetenv(name);
  }
}

// Becomes the sandbox command, which starts kit-exec again inside with the status descriptor.
[[noreturn]] void EnterSandbox(int status_fd, const char* sandbox_file) {
  std::vector<std::string> command = ReadArguments(sandbox_file);
  if (command.empty()) {
    errno = EINVAL;
    Die(sandbox_file);
  }
  ForgetEnvironment();
  setenv("KIT_EXEC_STATUS_FD", std::to_string(status_fd).c_str(), 1);
  std::vector<char*> argv = ArgvOf(command);
  execv(argv[0], argv.data());
  Die(argv[0]);
}

void WriteStatus(int fd, const char* kind, int number) {
  char line[64];
  int length = snprintf(line, sizeof line, "%s %d\n", kind, number);
  while (write(fd, line, static_cast<size_t>(length)) < 0 && errno == EINTR) {
  }
}

// Runs COMMAND as a child and returns its wait status, or -1 with *exec_error set when it could
// not be started.
int RunChild(std::vector<std::string>& command, int* exec_error) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) Die("pipe");
  std::vector<char*> argv = ArgvOf(command);
  pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    // execv, not execvp: no search path, and no retry with /bin/sh on a file that is no program.
    execv(argv[0], argv.data());
    int error = errno;
    while (write(report[1], &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
  }
  close(report[1]);
  *exec_error = 0;
  ssize_t got;
  while ((got = read(report[0], exec_error, sizeof *exec_error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) Die("waitpid");
  }
  return got == sizeof *exec_error ? -1 : status;
}

}  // namespace

int main(int argc, char** argv) {
  int status_fd = OpenStatus();
  if (const char* sandbox_file = getenv("KIT_EXEC_SANDBOX")) EnterSandbox(status_fd, sandbox_file);

  std::vector<std::string> command;
  if (argc > 1) {
    command.assign(argv + 1, argv + argc);
  } else if (const char* job = getenv("KIT_EXEC_JOB")) {
    command = ReadArguments(job);
  }
  if (command.empty()) {
    errno = EINVAL;
    Die("no command");
  }
  if (const char* dir = getenv("KIT_EXEC_DIR"); dir != nullptr && chdir(dir) != 0) Die(dir);
  ForgetEnvironment();
  if (fcntl(status_fd, F_SETFD, FD_CLOEXEC) != 0) Die("status descriptor");

  int exec_error = 0;
  int status = RunChild(command, &exec_error);
  if (status < 0) {
    WriteStatus(status_fd, "nostart", exec_error);
    return 127;
  }
  if (WIFSIGNALED(status)) {
    WriteStatus(status_fd, "signal", WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  WriteStatus(status_fd, "exit", WEXITSTATUS(status));
  return WEXITSTATUS(status);
}
