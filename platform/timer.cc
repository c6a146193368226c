// The timer interrupt 08h, the same for every backend: the platform's own handler, which advances
// the BIOS tick count at 0040:006Ch and sets the midnight flag when the count passes a day, and
// the moment the backend's tick timer starts.
#include <cstdint>

#include "platform/machine.h"
#include "platform/real_memory.h"

namespace dos {
namespace {

// Ticks in a day: the BIOS count passes midnight here.
constexpr uint32_t kTicksPerDay = 0x1800B0;

bool platform_handler_installed = false;
bool timer_started = false;

uint32_t LoadTickCount() {
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i) {
    count |= uint32_t{PeekByte(kBiosDataSegment, kBiosTickCountOffset + i)} << (8 * i);
  }
  return count;
}

void StoreTickCount(uint32_t count) {
  for (int i = 0; i < 4; ++i) {
    PokeByte(kBiosDataSegment, kBiosTickCountOffset + i, static_cast<uint8_t>(count >> (8 * i)));
  }
}

void AdvanceBiosTickCount(Registers&) {
  uint32_t count = LoadTickCount() + 1;
  if (count >= kTicksPerDay) {
    count = 0;
    PokeByte(kBiosDataSegment, kBiosMidnightFlagOffset, 1);
  }
  StoreTickCount(count);
}

}  // namespace

FarPtr PlatformTimerHandler() { return RegisterHandler(AdvanceBiosTickCount); }

void OnTimerVectorSet(FarPtr handler) {
  // While the program loads, the vectors are filled before the platform's own is put in.
  if (handler == PlatformTimerHandler()) platform_handler_installed = true;
  if (timer_started || !platform_handler_installed || handler == PlatformTimerHandler()) return;
  timer_started = true;
  OpenTerminal();
  StartTickTimer();
}

}  // namespace dos
