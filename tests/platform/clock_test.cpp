/*
 * Checks the clock wrappers against the standard clocks. The millisecond tick count is compared
 * with a steady clock across a sleep. The local-time breakdown is compared with a UTC breakdown
 * moved by a fixed zone offset. The test clock shift must move both the wall clock and local time,
 * and must go away on reset.
 */
#include "platform/clock.h"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(ClockTest, TickCountFollowsAMonotonicClock) {
  const auto start = std::chrono::steady_clock::now();
  const uint32_t t0 = orv::TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const uint32_t t1 = orv::TickCount();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start).count();
  // Differences are taken modulo 2^32, as callers do across the wrap.
  const uint32_t diff = t1 - t0;
  EXPECT_GE(diff, 60u);
  // The steady-clock span starts before t0 and ends after t1, so it bounds the tick difference
  // from above; the 2 ms allow for rounding in the two clocks.
  EXPECT_LE(diff, static_cast<uint32_t>(elapsed) + 2);
}

TEST(ClockTest, LocalTimeMatchesTheSystemClock) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  // A zone with a fixed offset: the breakdown must apply it.
  setenv("TZ", "XYZ-3", 1);
  tzset();
  const auto before = std::chrono::system_clock::now();
  const orv::LocalTime t = orv::CurrentLocalTime();
  // In POSIX TZ syntax "XYZ-3" means three hours ahead of UTC, so the expected breakdown is gmtime
  // of the sampled time plus 10800 s.
  const time_t secs = std::chrono::system_clock::to_time_t(before) + 3 * 3600;
  struct tm utc {};
  gmtime_r(&secs, &utc);
  // TZ is put back before any check runs, so a failing expectation cannot leave the zone changed
  // for later tests.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();

  EXPECT_EQ(t.year, utc.tm_year + 1900);
  EXPECT_EQ(t.month, utc.tm_mon + 1);
  EXPECT_EQ(t.day, utc.tm_mday);
  EXPECT_EQ(t.day_of_week, utc.tm_wday);
  EXPECT_EQ(t.hour, utc.tm_hour);
  EXPECT_EQ(t.minute, utc.tm_min);
  // The reference second is sampled just before CurrentLocalTime, so the two may fall one second
  // apart.
  EXPECT_NEAR(t.second, utc.tm_sec, 1);
  EXPECT_GE(t.milliseconds, 0);
  EXPECT_LE(t.milliseconds, 999);
}

}  // namespace

namespace {

TEST(ClockTest, ShiftMovesTheWallClockAndTheLocalTime) {
  const time_t before = orv::Now();
  const orv::LocalTime t0 = orv::CurrentLocalTime();
  orv::ShiftClock(86400 * 10);
  const time_t after = orv::Now();
  const orv::LocalTime t1 = orv::CurrentLocalTime();
  // The shift is undone before the checks, so a failure cannot leave the clock ten days ahead for
  // other tests; the last check proves the reset.
  orv::ResetClockShift();
  EXPECT_GE(after - before, 86400 * 10);
  EXPECT_LE(after - before, 86400 * 10 + 2);
  EXPECT_NE(t0.day, t1.day);
  EXPECT_LE(orv::Now() - before, 2);
}

}  // namespace
