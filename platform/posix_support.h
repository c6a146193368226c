// What the POSIX side of the DOS layer shares between its files: the DOS code for an errno, the
// Ctrl-Break request that signals leave for the next DOS call, and the handle table. Included
// only by files in platform/.
#ifndef PLATFORM_POSIX_SUPPORT_H_
#define PLATFORM_POSIX_SUPPORT_H_

#include <cerrno>
#include <cstdint>

namespace dos {

// The DOS error code for `err`, the errno of the failing call `function` (the INT 21h function
// number) made on `name` (may be null). Device errors (EIO, ENXIO, ENOMEDIUM, EROFS) go through
// the critical-error handler (INT 24h), whose answer is the code.
uint16_t DosErrorFromErrno(uint8_t function, int err, const char* name);

// True when SIGINT, SIGTERM or SIGHUP arrived since the last call; clears the request.
bool TakeBreakRequest();

// Called at the start of every DOS call and whenever a system call was interrupted: enters
// vector 23h when a Ctrl-Break request is pending.
void CheckBreak();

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

}  // namespace dos

#endif  // PLATFORM_POSIX_SUPPORT_H_
