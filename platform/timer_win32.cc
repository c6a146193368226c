// The PC timer interrupt 08h over a Win32 waitable timer: a thread of its own waits for each
// tick, 65536/1193182 s apart, enters whatever vector 08h holds, then the screen changes go to
// the console.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "platform/machine.h"

namespace dos {
namespace {

constexpr int64_t kTimerHz = 1193182;
constexpr int64_t kTimerDivisor = 65536;
// Waitable timer due times are in units of 100 ns.
constexpr int64_t kDueTimeUnitsPerSecond = 10000000;
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which mingw-w64's headers do not declare yet; systems
// without it refuse the flag, and the timer falls back to the ordinary resolution.
constexpr DWORD kHighResolutionTimer = 0x00000002;

int64_t Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Tick `n` is due n periods after the arming time; the counter runs at `frequency` Hz. The
// products are wide so that no run is long enough to overflow them.
int64_t DueCount(int64_t armed, int64_t frequency, int64_t n) {
  return armed + static_cast<int64_t>(__int128{n} * kTimerDivisor * frequency / kTimerHz);
}

// The ticks whose due time has passed, counted from the arming time.
int64_t TicksDue(int64_t armed, int64_t frequency, int64_t now) {
  return static_cast<int64_t>(__int128{now - armed} * kTimerHz / (kTimerDivisor * frequency));
}

// Every tick due since the last wake-up enters the vector once, so a late wake-up loses none
// and the next one, due by the arming time, doubles none.
DWORD WINAPI RunTicks(void*) {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
  if (!timer) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  // The PC's timer never fails; a machine without one cannot keep a budget.
  if (!timer) abort();
  LARGE_INTEGER frequency_value;
  QueryPerformanceFrequency(&frequency_value);
  const int64_t frequency = frequency_value.QuadPart;
  const int64_t armed = Now();
  int64_t ticks_entered = 0;
  for (;;) {
    int64_t wait = DueCount(armed, frequency, ticks_entered + 1) - Now();
    if (wait > 0) {
      LARGE_INTEGER due;
      // Negative: relative to now, in 100 ns units, rounded up so the wait is never short.
      due.QuadPart = -((wait * kDueTimeUnitsPerSecond + frequency - 1) / frequency);
      if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) abort();
      WaitForSingleObject(timer, INFINITE);
    }
    int64_t due_now = TicksDue(armed, frequency, Now());
    for (; ticks_entered < due_now; ++ticks_entered) {
      Registers regs;
      RaiseInterrupt(kTimerVector, regs);
    }
    ShowScreenChanges();
  }
}

}  // namespace

void StartTickTimer() {
  HANDLE thread = CreateThread(nullptr, 0, RunTicks, nullptr, 0, nullptr);
  if (!thread) abort();
  // A tick is due at its time, whatever the program's own thread is busy with.
  SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
  CloseHandle(thread);
}

}  // namespace dos
