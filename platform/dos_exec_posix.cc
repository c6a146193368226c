// Program loading over fork and exec: the child in a process group of its own, the caller a
// child subreaper, and the whole tree ended and reaped before DosExec returns.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/command_tail.h"
#include "platform/dos.h"
#include "platform/dos_exec.h"
#include "platform/machine.h"
#include "platform/posix_support.h"

extern char** environ;

namespace dos {
namespace {

// The segment the program segment prefix names for the program's own environment.
constexpr uint16_t kOwnEnvironmentSegment = 0x0F00;
constexpr uint8_t kExecFunction = 0x4B;

volatile sig_atomic_t child_group = 0;
volatile sig_atomic_t child_running = 0;

void WakeOnChildSignal(int) {}

uint16_t ExecErrorFromErrno(int err, const char* program) {
  switch (err) {
    case ENOEXEC:
      return kInvalidFormat;
    case E2BIG:
      return kNotEnoughMemory;
    default:
      return DosErrorFromErrno(kExecFunction, err, program);
  }
}

bool InTerminalForeground() {
  int terminal = TerminalDescriptor();
  return terminal >= 0 && tcgetpgrp(terminal) == getpgrp();
}

// In the forked child, async-signal-safe calls only: what the caller changed is undone.
[[noreturn]] void StartChild(const char* program, char* const argv[], int error_pipe,
                             bool take_terminal) {
  setpgid(0, 0);
  if (take_terminal) tcsetpgrp(TerminalDescriptor(), getpid());
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(program, argv, environ);
  int err = errno;
  while (write(error_pipe, &err, sizeof err) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// The errno of a failed exec, or 0 once the child runs the program.
int ReadExecError(int error_pipe) {
  int err = 0;
  ssize_t n;
  do n = read(error_pipe, &err, sizeof err);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

// Waits for the child; a Ctrl-Break request meanwhile ends its group and is noted.
int WaitForChild(pid_t pid, const sigset_t& waiting_mask, bool* break_requested) {
  int status = 0;
  for (;;) {
    pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return status;
    if (reaped < 0 && errno != EINTR) return 0;
    if (TakeBreakRequest()) {
      *break_requested = true;
      killpg(pid, SIGKILL);
    }
    sigsuspend(&waiting_mask);
  }
}

void KillChildrenOfOurs() {
  std::string path = "/proc/self/task/" + std::to_string(getpid()) + "/children";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char text[4096];
  ssize_t n;
  do n = read(fd, text, sizeof text - 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return;
  text[n] = '\0';
  for (char* p = text; *p;) {
    char* end;
    long pid = strtol(p, &end, 10);
    if (end == p) break;
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);
    p = end;
  }
}

// Ends the child's group and every process left to us as subreaper, until none is left.
void EndDescendants(pid_t group) {
  constexpr timespec kPause = {0, 1000000};
  for (;;) {
    killpg(group, SIGKILL);
    KillChildrenOfOurs();
    int status;
    pid_t reaped = waitpid(-1, &status, WNOHANG);
    if (reaped > 0 || (reaped < 0 && errno == EINTR)) continue;
    if (reaped < 0) return;  // No child left
    nanosleep(&kPause, nullptr);
  }
}

void PrepareSignals(sigset_t* saved, sigset_t* waiting) {
  static bool child_signal_caught = false;
  if (!child_signal_caught) {
    // SIGCHLD left at its default is discarded and would not end the wait.
    struct sigaction action = {};
    action.sa_handler = WakeOnChildSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);
    child_signal_caught = true;
  }
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGTTOU}) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, saved);
  // Waiting, only SIGTTOU stays blocked: with it blocked the runner may draw on and take back
  // a terminal the child owns.
  *waiting = *saved;
  sigaddset(waiting, SIGTTOU);
}

}  // namespace

uint16_t DosEnvironmentSegment() { return kOwnEnvironmentSegment; }

bool DosChildRunning() { return child_running != 0; }

void DosEndRunningChild(uint8_t /*return_code*/) {
  if (!child_running) return;
  child_running = 0;
  killpg(child_group, SIGKILL);
}

uint16_t DosExec(const char* program, const ExecParameterBlock& parameters) {
  CheckBreak();
  if (parameters.environment_segment != 0 &&
      parameters.environment_segment != kOwnEnvironmentSegment) {
    return kInvalidEnvironment;
  }
  std::vector<std::string> words;
  for (std::string_view word : SplitCommandTail(parameters.command_tail)) words.emplace_back(word);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  prctl(PR_SET_CHILD_SUBREAPER, 1);
  OpenTerminal();
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) return ExecErrorFromErrno(errno, nullptr);
  sigset_t saved_mask, waiting_mask;
  PrepareSignals(&saved_mask, &waiting_mask);
  bool take_terminal = InTerminalForeground();

  pid_t pid = fork();
  if (pid == 0) StartChild(program, argv.data(), error_pipe[1], take_terminal);
  int fork_error = errno;
  close(error_pipe[1]);
  if (pid < 0) {
    close(error_pipe[0]);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    return ExecErrorFromErrno(fork_error == EAGAIN ? ENOMEM : fork_error, nullptr);
  }
  setpgid(pid, pid);  // Also here, so the group exists before anything signals it.
  if (take_terminal) tcsetpgrp(TerminalDescriptor(), pid);
  child_group = pid;

  // The child runs once its exec has succeeded; a tick while it is still being started, or
  // after it failed to start, changes nothing.
  int exec_error = ReadExecError(error_pipe[0]);
  close(error_pipe[0]);
  if (exec_error == 0) child_running = 1;
  bool break_requested = false;
  int status = WaitForChild(pid, waiting_mask, &break_requested);
  child_running = 0;
  EndDescendants(pid);
  if (take_terminal) tcsetpgrp(TerminalDescriptor(), getpgrp());
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);

  // A child that died of the terminal's Ctrl-C was stopped by the user, as the runner would be.
  bool interrupted_at_terminal = take_terminal && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
  if (break_requested || interrupted_at_terminal) {
    Registers regs;
    RaiseInterrupt(kCtrlBreakVector, regs);
  }
  return exec_error != 0 ? ExecErrorFromErrno(exec_error, program) : 0;
}

}  // namespace dos
