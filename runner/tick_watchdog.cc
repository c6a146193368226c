// The tick watchdog: Arm, OnTick and Disarm over fixed state.
#include "runner/tick_watchdog.h"

#include "platform/dos_exec.h"
#include "platform/real_memory.h"

namespace tick_watchdog {

// Arm fills this shared state and hooks the timer vector, OnTick then runs on each timer
// interrupt, and Disarm unhooks it and works out the ticks used. The handler receives only
// registers, so the budget, countdown and saved vectors pass between the three as globals. Arm
// must come first, as it sets the machine pointer and vectors the others use.
int32_t InitialTicks = 0;
std::atomic<int32_t> TicksLeft{0};
std::atomic<int32_t> DisplayCountdown{0};
std::atomic<bool> Stopped{false};
dos::FarPtr SavedTickVector;
uint8_t SavedVectorTable[dos::kVectorTableBytes];

namespace {

const Machine* machine = nullptr;

void StoreScreenByte(uint16_t offset, uint8_t value) {
  dos::PokeByte(dos::kColourTextSegment, offset, value);
}

const Machine kDosMachine = {dos::DosGetVector,      dos::DosSetVector, dos::ReadVectorTable,
                             dos::WriteVectorTable,  StoreScreenByte,   dos::DosChildRunning,
                             dos::DosEndRunningChild};

// Two digits of `seconds`, units first, as the display is stored.
void ShowSeconds(int32_t seconds) {
  machine->store_screen_byte(kUnitsDigitOffset, static_cast<uint8_t>('0' + seconds % 10));
  machine->store_screen_byte(kUnitsDigitOffset + 1, kDisplayAttribute);
  machine->store_screen_byte(kTensDigitOffset, static_cast<uint8_t>('0' + seconds / 10 % 10));
  machine->store_screen_byte(kTensDigitOffset + 1, kDisplayAttribute);
}

void CountTick() {
  int32_t left = TicksLeft.load(std::memory_order_relaxed);
  int32_t countdown = DisplayCountdown.load(std::memory_order_relaxed);
  // Tested before the decrement, so a countdown of 18 first shows on tick 19: a budget of 91 then
  // has 73 left, and 73 / 18 shows 04.
  if (countdown == 0) {
    countdown = kTicksPerDisplay;
    ShowSeconds(left / kTicksPerDisplay);
  }
  TicksLeft.store(left - 1, std::memory_order_relaxed);
  DisplayCountdown.store(countdown - 1, std::memory_order_relaxed);
}

}  // namespace

const Machine& DosMachine() { return kDosMachine; }

void Arm(int32_t budget, const Machine& with) {
  machine = &with;
  InitialTicks = budget;
  TicksLeft.store(budget, std::memory_order_relaxed);
  DisplayCountdown.store(kTicksPerDisplay, std::memory_order_relaxed);
  // Copied before OnTick is installed, or Disarm would write OnTick's own vector back.
  machine->read_vector_table(SavedVectorTable);
  SavedTickVector = machine->get_vector(dos::kTimerVector);
  machine->set_vector(dos::kTimerVector, dos::RegisterHandler(OnTick));
  // Cleared last, so on arming again after a Disarm an early tick only chains.
  Stopped.store(false);
}

void OnTick(dos::Registers& regs) {
  dos::CallInterruptHandler(SavedTickVector, regs);
  if (Stopped.load()) return;
  // A spent budget is never decremented further, so Disarm's difference cannot exceed a positive
  // budget.
  if (TicksLeft.load(std::memory_order_relaxed) <= 0) {
    if (!machine->child_running()) return;  // Not started yet, or already ended.
    // Set before the call, so a tick arriving during end_child does not end the child twice.
    Stopped.store(true);
    machine->end_child(kChildReturnCode);
    return;
  }
  CountTick();
}

int32_t Disarm() {
  Stopped.store(true);
  machine->set_vector(dos::kTimerVector, SavedTickVector);
  machine->write_vector_table(SavedVectorTable);
  return InitialTicks - TicksLeft.load(std::memory_order_relaxed);
}

}  // namespace tick_watchdog
