// The handlers DOS has in the interrupt vectors when a program starts, the same for every
// backend.
#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/machine.h"

namespace dos {
namespace {

void ReturnFromInterrupt(Registers&) {}
void DefaultDivideError(Registers&) { DosExit(0xFF); }
void DefaultCtrlBreak(Registers&) { DosExit(0xFF); }
void DefaultCriticalError(Registers& regs) {
  regs.ax = kFailOnCriticalError;
  regs.carry = true;
}

}  // namespace

void InstallDefaultVectors() {
  FarPtr iret = RegisterHandler(ReturnFromInterrupt);
  for (int n = 0; n < kVectorCount; ++n) DosSetVector(static_cast<uint8_t>(n), iret);
  DosSetVector(kTimerVector, PlatformTimerHandler());
  DosSetVector(kDivideErrorVector, RegisterHandler(DefaultDivideError));
  DosSetVector(kCtrlBreakVector, RegisterHandler(DefaultCtrlBreak));
  DosSetVector(kCriticalErrorVector, RegisterHandler(DefaultCriticalError));
}

}  // namespace dos
