// The handlers DOS has in the interrupt vectors when a program starts, and the platform's own
// entries into vectors 23h and 24h, the same for every backend.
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

void CheckBreak() {
  if (!TakeBreakRequest()) return;
  Registers regs;
  RaiseInterrupt(kCtrlBreakVector, regs);
}

uint16_t RaiseCriticalError(uint8_t function, uint16_t device_error) {
  Registers regs;
  regs.ax = uint16_t{function} << 8;
  regs.di = device_error;
  RaiseInterrupt(kCriticalErrorVector, regs);
  return regs.ax;
}

}  // namespace dos
