// What the files of the PC machine (the vector table, timer, screen, program loading) share, the
// same for every backend: the portable files implement part of it and each backend the rest, and
// each side calls the other's. Included only by files in platform/.
#ifndef PLATFORM_MACHINE_H_
#define PLATFORM_MACHINE_H_

#include <cstdint>

#include "platform/interrupts.h"

namespace dos {

struct ExecParameterBlock;

// The platform's own handler of vector 08h, in place from program start: it advances the BIOS
// tick count at 0040:006Ch.
FarPtr PlatformTimerHandler();

// Fills the vector table with what DOS has in it before a program changes it: an IRET in every
// vector but four. Vector 08h holds the platform's timer handler; a divide error (00h) and a
// Ctrl-Break (23h) end the program with code 255; a critical error (24h) fails the call.
void InstallDefaultVectors();

// Told by DosSetVector of every new handler of vector 08h. The first handler other than the
// platform's own starts the tick timer, so a program that never hooks the timer never runs one.
void OnTimerVectorSet(FarPtr handler);

// Starts the backend's tick timer, once: from then on vector 08h is entered once for every
// 65536/1193182 s passed, none lost or doubled when a wake-up is late, each time followed by
// ShowScreenChanges.
void StartTickTimer();

// Opens the screen the seconds are shown on (the controlling terminal or the console), when
// the tick timer starts or a child is run; nothing is shown when there is none.
void OpenTerminal();

// True when a Ctrl-C or Ctrl-Break (on POSIX also SIGINT, SIGTERM or SIGHUP) arrived since the
// last call; clears the request. The backend's.
bool TakeBreakRequest();

// Called at the start of every DOS call and whenever a system call was interrupted or cancelled
// by a Ctrl-Break: enters vector 23h when a request is pending.
void CheckBreak();

// Enters the critical-error handler (INT 24h) for a device error of the DOS call `function` (AH)
// with `device_error` (DI, kDeviceWriteProtected ...); gives its answer, the DOS code the call
// fails with.
uint16_t RaiseCriticalError(uint8_t function, uint16_t device_error);

// The start of DosExec on every backend: enters vector 23h when a Ctrl-Break is pending, and
// gives kInvalidEnvironment unless the child is to get the program's own environment, else 0.
uint16_t BeginExec(const ExecParameterBlock& parameters);

// Sends the screen cells stored to since the last call to the terminal, in one write, whether
// or not their bytes changed: the child may have cleared or scrolled the terminal meanwhile.
// Async-signal-safe; called after every tick.
void ShowScreenChanges();

}  // namespace dos

#endif  // PLATFORM_MACHINE_H_
