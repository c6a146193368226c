// The PC timer interrupt 08h over a POSIX timer: a signal every 65536/1193182 s enters whatever
// vector 08h holds, then the screen changes go to the terminal.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "platform/machine.h"
#include "platform/real_memory.h"

namespace dos {
namespace {

// 65536 / 1193182 Hz in nanoseconds, rounded; the error is under a microsecond an hour.
constexpr long kTickNanoseconds = 54925494;
constexpr long kNanosecondsPerSecond = 1000000000;
// Ticks in a day: the BIOS count passes midnight here.
constexpr uint32_t kTicksPerDay = 0x1800B0;

timer_t tick_timer;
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

int TickSignal() { return SIGRTMIN; }

// One interrupt for every period since the last signal, counting the ones a late signal
// covers, so no tick is lost or doubled.
void OnTickSignal(int) {
  int saved_errno = errno;
  int overrun = timer_getoverrun(tick_timer);
  for (int i = 0; i <= overrun; ++i) {
    Registers regs;
    RaiseInterrupt(kTimerVector, regs);
  }
  ShowScreenChanges();
  errno = saved_errno;
}

void StartTickTimer() {
  struct sigaction action = {};
  action.sa_handler = OnTickSignal;
  action.sa_flags = SA_RESTART;  // A tick is no failure of the call it interrupts.
  sigemptyset(&action.sa_mask);
  // Drawing on a terminal the child owns must not stop the runner.
  sigaddset(&action.sa_mask, SIGTTOU);
  sigaction(TickSignal(), &action, nullptr);

  sigevent event = {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = TickSignal();
  // The PC's timer never fails; a machine without one cannot keep a budget.
  if (timer_create(CLOCK_MONOTONIC, &event, &tick_timer) != 0) abort();

  // Ticks counted from now, at absolute times, so a late signal does not shift the later ones.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  itimerspec schedule = {};
  schedule.it_interval.tv_nsec = kTickNanoseconds;
  schedule.it_value = now;
  schedule.it_value.tv_nsec += kTickNanoseconds;
  if (schedule.it_value.tv_nsec >= kNanosecondsPerSecond) {
    schedule.it_value.tv_nsec -= kNanosecondsPerSecond;
    ++schedule.it_value.tv_sec;
  }
  if (timer_settime(tick_timer, TIMER_ABSTIME, &schedule, nullptr) != 0) abort();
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
