// TickWatchdog: the unit that keeps the runner's time budget. Armed around the launch of the
// child, its tick handler OnTick counts the timer ticks, shows the whole seconds left (18 ticks
// to the second) at the bottom right of the colour text screen, and ends the child on the first
// tick after the budget is spent. Disarm puts every interrupt vector back and gives the ticks
// counted.
//
// The machine the watchdog touches is handed to Arm, so a test can raise INT 08h by hand over a
// vector table, a screen and a child of its own; the runner uses DosMachine().
#ifndef RUNNER_TICK_WATCHDOG_H_
#define RUNNER_TICK_WATCHDOG_H_

#include <atomic>
#include <cstdint>

#include "platform/interrupts.h"

namespace tick_watchdog {

// The PC and DOS services OnTick, Arm and Disarm reach. Every function must be safe to call
// from a tick.
struct Machine {
  dos::FarPtr (*get_vector)(uint8_t n);                                 // INT 21h 35h
  void (*set_vector)(uint8_t n, dos::FarPtr handler);                   // INT 21h 25h
  void (*read_vector_table)(uint8_t (&bytes)[dos::kVectorTableBytes]);  // 0000:0000
  void (*write_vector_table)(const uint8_t (&bytes)[dos::kVectorTableBytes]);
  void (*store_screen_byte)(uint16_t offset, uint8_t value);  // B800:offset
  bool (*child_running)();
  void (*end_child)(uint8_t return_code);  // INT 21h 4Ch from the tick
};

// The DOS layer's vector table, screen memory and child.
const Machine& DosMachine();

inline constexpr int32_t kTicksPerDisplay = 18;
inline constexpr uint8_t kDisplayAttribute = 0x4F;  // Bright white on red.
// Row 24, columns 78 and 79: the tens digit, its attribute, the units digit, its attribute.
inline constexpr uint16_t kTensDigitOffset = 0x0F9C;
inline constexpr uint16_t kUnitsDigitOffset = 0x0F9E;
inline constexpr uint8_t kChildReturnCode = 1;

// The watchdog's state, fixed for the life of the program. After Arm only OnTick changes
// TicksLeft and DisplayCountdown; Stopped is set by OnTick when it ends the child and first
// thing in Disarm, and a tick that finds it set only chains.
extern int32_t InitialTicks;
extern std::atomic<int32_t> TicksLeft;
extern std::atomic<int32_t> DisplayCountdown;
extern std::atomic<bool> Stopped;
extern dos::FarPtr SavedTickVector;
extern uint8_t SavedVectorTable[dos::kVectorTableBytes];

// Saves the vector table and the tick vector, then installs OnTick for vector 08h. Every budget
// is accepted; one of 0 or less counts as spent.
// REQUIRES: not armed.
void Arm(int32_t budget, const Machine& machine = DosMachine());

// The handler of vector 08h while armed. Chains to SavedTickVector first on every tick; then,
// unless Stopped, counts a tick while the budget lasts, showing the seconds left on every 18th,
// or ends a running child once it is spent. A spent budget with no child running changes
// nothing.
void OnTick(dos::Registers& regs);

// Stops the counting, puts SavedTickVector and then the whole saved table back, and returns the
// ticks counted since Arm (InitialTicks - TicksLeft, 0 for a budget of 0 or less).
// REQUIRES: armed.
int32_t Disarm();

}  // namespace tick_watchdog

#endif  // RUNNER_TICK_WATCHDOG_H_
