// The PC timer interrupt 08h over a POSIX timer: a signal every 65536/1193182 s enters whatever
// vector 08h holds, then the screen changes go to the terminal. Where no POSIX timer can be made
// (no room left for queued signals, as under `ulimit -i 0`), the interval timer of SIGALRM wakes
// the handler instead. Either way the ticks are counted from the monotonic clock, so a late or
// lost signal neither loses nor doubles one.
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/machine.h"
#include "platform/posix_support.h"

namespace dos {
namespace {

// 65536 / 1193182 Hz in nanoseconds, rounded; the error is under a microsecond an hour.
constexpr long kTickNanoseconds = 54925494;
constexpr long kNanosecondsPerSecond = 1000000000;

// The interval timer's period in microseconds, rounded up: its signal never comes before the
// tick it announces.
constexpr long kIntervalMicroseconds = (kTickNanoseconds + 999) / 1000;

timer_t tick_timer;
int tick_signal = 0;
// The clock at the start of tick 1's period, and the ticks raised since.
timespec ticks_origin;
int64_t ticks_raised = 0;

int64_t TicksDue() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t elapsed = (now.tv_sec - ticks_origin.tv_sec) * kNanosecondsPerSecond +
                    (now.tv_nsec - ticks_origin.tv_nsec);
  return elapsed / kTickNanoseconds;
}

// One interrupt for every tick period completed since the last signal, counting the ones a late
// signal covers.
void OnTickSignal(int) {
  int saved_errno = errno;
  for (int64_t due = TicksDue(); ticks_raised < due; ++ticks_raised) {
    Registers regs;
    RaiseInterrupt(kTimerVector, regs);
  }
  ShowScreenChanges();
  errno = saved_errno;
}

void CatchTickSignal(int signal) {
  struct sigaction action = {};
  action.sa_handler = OnTickSignal;
  action.sa_flags = SA_RESTART;  // A tick is no failure of the call it interrupts.
  sigemptyset(&action.sa_mask);
  // Drawing on a terminal the child owns must not stop the runner.
  sigaddset(&action.sa_mask, SIGTTOU);
  sigaction(signal, &action, nullptr);
  tick_signal = signal;
}

// A POSIX timer at absolute times from the origin, so a late signal does not shift the later
// ones. False when none can be made.
bool StartPosixTimer() {
  sigevent event = {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGRTMIN;
  if (timer_create(CLOCK_MONOTONIC, &event, &tick_timer) != 0) return false;
  CatchTickSignal(SIGRTMIN);
  itimerspec schedule = {};
  schedule.it_interval.tv_nsec = kTickNanoseconds;
  schedule.it_value = ticks_origin;
  schedule.it_value.tv_nsec += kTickNanoseconds;
  if (schedule.it_value.tv_nsec >= kNanosecondsPerSecond) {
    schedule.it_value.tv_nsec -= kNanosecondsPerSecond;
    ++schedule.it_value.tv_sec;
  }
  if (timer_settime(tick_timer, TIMER_ABSTIME, &schedule, nullptr) == 0) return true;
  timer_delete(tick_timer);
  return false;
}

// The interval timer needs no queued signal; it cannot fail with a valid period.
void StartIntervalTimer() {
  CatchTickSignal(SIGALRM);
  itimerval schedule = {};
  schedule.it_interval.tv_usec = kIntervalMicroseconds;
  schedule.it_value.tv_usec = kIntervalMicroseconds;
  setitimer(ITIMER_REAL, &schedule, nullptr);
}

}  // namespace

int TickSignal() { return tick_signal; }

void StartTickTimer() {
  clock_gettime(CLOCK_MONOTONIC, &ticks_origin);
  ticks_raised = 0;
  if (!StartPosixTimer()) StartIntervalTimer();
}

}  // namespace dos
