// The millisecond tick count and the current local time.
#pragma once

#include <cstdint>
#include <ctime>

namespace orv {

// The wall clock in seconds, as every date the product stores is taken.
// Tests move it with ShiftClock instead of sleeping; the shift also applies
// to CurrentLocalTime. A process started with ORVESSA_CLOCK_SHIFT (seconds)
// in its environment begins shifted, so that a test can move the clock of
// the programs it runs.
std::time_t Now();
// Adds `seconds` to the clock's shift (negative moves it back).
void ShiftClock(int64_t seconds);
// Returns the clock to the system time.
void ResetClockShift();
int64_t ClockShift();

// Milliseconds of a monotonic clock, wrapping at 2^32 (about 49.7 days), as
// callers that take its low bits or compare differences expect.
uint32_t TickCount();

// The current local time, broken down.
struct LocalTime {
  int year = 0;          // full year, e.g. 2026
  int month = 0;         // 1-12
  int day = 0;           // 1-31
  int day_of_week = 0;   // 0 Sunday - 6 Saturday
  int hour = 0;          // 0-23
  int minute = 0;        // 0-59
  int second = 0;        // 0-60 (a leap second shows as 60)
  int milliseconds = 0;  // 0-999
};
// (Elaborated: calendar.h has a function of the same name.)
struct LocalTime CurrentLocalTime();

}  // namespace orv
