// The interrupt vector table at 0000:0000 and the handlers its vectors point at.
//
// A vector holds a far address, as on the PC. Code of ours becomes reachable through a far
// address by registering it: the registry maps each address it hands out to one handler, so a
// vector can be saved, set, copied and restored as plain 32-bit data, and raising an interrupt
// enters whatever handler the vector names at that moment.
#ifndef PLATFORM_INTERRUPTS_H_
#define PLATFORM_INTERRUPTS_H_

#include <cstdint>

namespace dos {

struct FarPtr {
  uint16_t offset = 0;
  uint16_t segment = 0;
  friend bool operator==(FarPtr, FarPtr) = default;
};

// The registers an interrupt handler is entered with and returns. Only the fields a given
// interrupt uses are meaningful (INT 24h: AH the failing function, DI the device error code;
// it answers in AX with the carry).
struct Registers {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint16_t si = 0;
  uint16_t di = 0;
  bool carry = false;
};

using InterruptHandler = void (*)(Registers& regs);

inline constexpr int kVectorCount = 256;
inline constexpr int kVectorTableBytes = 4 * kVectorCount;

// Interrupts the platform enters by itself.
inline constexpr uint8_t kDivideErrorVector = 0x00;
inline constexpr uint8_t kTimerVector = 0x08;
inline constexpr uint8_t kCtrlBreakVector = 0x23;
inline constexpr uint8_t kCriticalErrorVector = 0x24;

// Gives `handler` a far address of its own. Registering the same handler again gives the same
// address. There is room for a few dozen handlers; they are never unregistered.
FarPtr RegisterHandler(InterruptHandler handler);

// INT 21h function 35h: the far address vector `n` holds.
FarPtr DosGetVector(uint8_t n);

// INT 21h function 25h: vector `n` passes to `handler` in one store, so an interrupt never
// enters through a half-written vector.
void DosSetVector(uint8_t n, FarPtr handler);

// Enters the handler vector `n` holds now, as the processor does for INT n.
void RaiseInterrupt(uint8_t n, Registers& regs);

// Calls the handler at `address` as an interrupt (pushed flags and a far call). An address that
// no handler was registered under does nothing, like a vector pointing at an IRET.
void CallInterruptHandler(FarPtr address, Registers& regs);

// The 1024 bytes at 0000:0000: 256 vectors, each the 16-bit offset then the 16-bit segment,
// low byte first. Writing moves each vector in one store.
void ReadVectorTable(uint8_t (&bytes)[kVectorTableBytes]);
void WriteVectorTable(const uint8_t (&bytes)[kVectorTableBytes]);

}  // namespace dos

#endif  // PLATFORM_INTERRUPTS_H_
