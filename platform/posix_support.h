// What the POSIX side of the DOS layer shares between its files: the DOS code for an errno, the
// retry of calls that signals interrupt, and the descriptors behind the DOS handles. Included
// only by files in platform/.
#ifndef PLATFORM_POSIX_SUPPORT_H_
#define PLATFORM_POSIX_SUPPORT_H_

#include <cerrno>
#include <cstdint>

#include "platform/machine.h"

namespace dos {

// The DOS error code for `err`, the errno of the failing call `function` (the INT 21h function
// number) made on `name` (may be null). Device errors (EIO, ENXIO, ENOMEDIUM, EROFS) go through
// the critical-error handler (INT 24h), whose answer is the code.
uint16_t DosErrorFromErrno(uint8_t function, int err, const char* name);

// Makes the system call `call` until it is not interrupted by a signal, entering vector 23h
// between tries when a Ctrl-Break is pending; gives what the last try returned (errno set).
template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
    CheckBreak();
  }
}

// The file descriptor behind a DOS handle, or -1 when the handle is not open.
int DescriptorOf(uint16_t handle);

// Notes which standard handles (0 to 2) lead to disk files.
void InitStandardHandles();

// The controlling terminal's descriptor once OpenTerminal has opened it (close-on-exec); -1 when
// there is none.
int TerminalDescriptor();

// The signal that brings the ticks once the tick timer runs (0 before): SIGRTMIN, or SIGALRM
// where no POSIX timer could be made.
int TickSignal();

}  // namespace dos

#endif  // PLATFORM_POSIX_SUPPORT_H_
