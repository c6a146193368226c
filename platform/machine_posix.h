// What the POSIX files of the PC machine (timer, screen, program loading) share. Included only by
// files in platform/.
#ifndef PLATFORM_MACHINE_POSIX_H_
#define PLATFORM_MACHINE_POSIX_H_

#include "platform/interrupts.h"

namespace dos {

// The platform's own handler of vector 08h, in place from program start: it advances the BIOS
// tick count at 0040:006Ch.
FarPtr PlatformTimerHandler();

// Told by DosSetVector of every new handler of vector 08h. The first handler other than the
// platform's own starts the tick timer, so a program that never hooks the timer never runs one.
void OnTimerVectorSet(FarPtr handler);

// The signal that brings the ticks once the tick timer runs (0 before): SIGRTMIN, or SIGALRM
// where no POSIX timer could be made.
int TickSignal();

// The controlling terminal, opened close-on-exec when the tick timer starts; -1 when there is
// none.
int TerminalDescriptor();
void OpenTerminal();

// Sends the screen cells stored to since the last call to the terminal, in one write, whether
// or not their bytes changed: the child may have cleared or scrolled the terminal meanwhile.
// Async-signal-safe; called after every tick.
void ShowScreenChanges();

}  // namespace dos

#endif  // PLATFORM_MACHINE_POSIX_H_
