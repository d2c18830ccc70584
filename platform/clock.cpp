/*
 * Keeps a process-wide, adjustable wall clock, a monotonic millisecond tick and the broken-down
 * local time. One atomic shift, created on first use and seeded from the environment, is added to
 * the system time by Now and CurrentLocalTime; the other functions change or read it.
 */
#include "platform/clock.h"

#include <stdlib.h>
#include <time.h>

#include <atomic>

namespace orv {
namespace {

int64_t InitialShift() {
  const char* env = getenv("ORVESSA_CLOCK_SHIFT");
  // A value that does not start with a number parses as 0, so the clock starts unshifted.
  return env ? strtoll(env, nullptr, 10) : 0;
}

std::atomic<int64_t>& Shift() {
  // Initialised once, on the first call from any thread.
  static std::atomic<int64_t> shift{InitialShift()};
  return shift;
}

}  // namespace

std::time_t Now() { return time(nullptr) + static_cast<std::time_t>(Shift().load(std::memory_order_relaxed)); }
void ShiftClock(int64_t seconds) { Shift().fetch_add(seconds, std::memory_order_relaxed); }
void ResetClockShift() { Shift().store(0, std::memory_order_relaxed); }
int64_t ClockShift() { return Shift().load(std::memory_order_relaxed); }

uint32_t TickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps only the low 32 bits, so the count wraps to 0 after 2^32 ms.
  return static_cast<uint32_t>(ms);
}

LocalTime CurrentLocalTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += static_cast<time_t>(ClockShift());
  struct tm tm {};
  localtime_r(&ts.tv_sec, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.day_of_week = tm.tm_wday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  // Truncates rather than rounds: 999999999 ns gives 999.
  t.milliseconds = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

}  // namespace orv
