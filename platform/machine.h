// What the files of the PC machine (the vector table, timer, screen, program loading) share, the
// same for every backend: the portable files call it, each backend implements it. Included only
// by files in platform/.
#ifndef PLATFORM_MACHINE_H_
#define PLATFORM_MACHINE_H_

#include "platform/interrupts.h"

namespace dos {

// The platform's own handler of vector 08h, in place from program start: it advances the BIOS
// tick count at 0040:006Ch.
FarPtr PlatformTimerHandler();

// Told by DosSetVector of every new handler of vector 08h. The first handler other than the
// platform's own starts the tick timer, so a program that never hooks the timer never runs one.
void OnTimerVectorSet(FarPtr handler);

// Opens the screen the seconds are shown on (the controlling terminal or the console), when
// the tick timer starts or a child is run; nothing is shown when there is none.
void OpenTerminal();

// Sends the screen cells stored to since the last call to the terminal, in one write, whether
// or not their bytes changed: the child may have cleared or scrolled the terminal meanwhile.
// Async-signal-safe; called after every tick.
void ShowScreenChanges();

}  // namespace dos

#endif  // PLATFORM_MACHINE_H_
