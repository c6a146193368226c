// The program services over POSIX: the program segment prefix, the signals that enter the
// interrupt vectors, character output and the end of the process.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/posix_support.h"

namespace dos {
namespace {

std::string command_tail;
volatile sig_atomic_t break_requested = 0;

void OnBreakSignal(int) { break_requested = 1; }

void OnDivideError(int) {
  Registers regs;
  RaiseInterrupt(kDivideErrorVector, regs);
  // A handler that returns cannot resume the faulting division.
  signal(SIGFPE, SIG_DFL);
  raise(SIGFPE);
}

void InstallSignals() {
  // A program starts with no signal blocked, whatever its parent left blocked: the tick, the
  // end of a child and Ctrl-C must come through.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocked read returns, and the DOS call enters vector 23h.
  action.sa_handler = OnBreakSignal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  action.sa_handler = OnDivideError;
  sigaction(SIGFPE, &action, nullptr);
  // A closed pipe, and a write past the file size limit, are failed writes, reported as such,
  // not a silent death.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// Opens the null device on each of descriptors 0 to 2 that came closed, so that no file opened
// later takes its number and receives what is meant for standard output.
void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

}  // namespace

void LoadProgram(int argc, char** argv) {
  HoldStandardDescriptors();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_tail += ' ';
    command_tail += argv[i];
  }
  InitStandardHandles();
  InstallDefaultVectors();
  InstallSignals();
}

std::string_view CommandTail() { return command_tail; }

bool TakeBreakRequest() {
  if (!break_requested) return false;
  break_requested = 0;
  return true;
}

void DosCharOut(uint8_t ch) {
  while (write(1, &ch, 1) < 0 && errno == EINTR) {
  }
}

void DosExit(uint8_t code) { _exit(code); }

}  // namespace dos
