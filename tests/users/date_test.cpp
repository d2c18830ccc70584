/*
 * Checks vkr::CVKRDate's packed eight-byte form against its time value. The form is a
 * little-endian 16-bit year, one byte each for month, day, hour, minute and second, then an extra
 * byte. The tests cover the accepted year range, rejection of each out-of-range field with a
 * validation exception that leaves the object as it was, random round trips, reading the fields as
 * local time, and the defaults of a new date. The fixture pins the zone so the expected times
 * hold.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/base/exception.h"
#include "core/users/date.h"
#include "core/users/value_types.h"
#include "tests/support/test_support.h"

namespace {

// Dates are local time: pin the zone so that the fields are predictable.
class DateTest : public orvtest::ZoneTest {};

struct Fields {
  unsigned year, month, day, hour, minute, second, extra;
};

// Values above 255 are truncated to one byte, e.g. year 65535 packs as FF FF and month 255 stays
// FF.
std::array<uint8_t, 8> Pack(const Fields& f) {
  return {static_cast<uint8_t>(f.year), static_cast<uint8_t>(f.year >> 8), static_cast<uint8_t>(f.month),
          static_cast<uint8_t>(f.day),  static_cast<uint8_t>(f.hour),      static_cast<uint8_t>(f.minute),
          static_cast<uint8_t>(f.second), static_cast<uint8_t>(f.extra)};
}

TEST_F(DateTest, LimitsOfTheRangeAreAccepted) {
  vkr::CVKRDate d;
  d.SetBytes(Pack({1970, 1, 1, 0, 0, 0, 0}));
  // In the fixture's zone, midnight 1970-01-01 is time 0.
  EXPECT_EQ(d.Time(), 0);
  auto top = Pack({2038, 12, 31, 23, 59, 59, 0x7F});
  d.SetBytes(top);
  std::array<uint8_t, 8> back{};
  d.GetBytes(back);
  EXPECT_EQ(back, top);  // beyond 2038-01-19: time is 64-bit here
  // 2177452799 is one second before 2039-01-01 UTC, above INT32_MAX (2147483647).
  EXPECT_EQ(d.Time(), 2177452799);
}

TEST_F(DateTest, EveryFieldOutOfRangeIsRejectedWithClass2) {
  // Each row puts one field just outside its range: year 1969, 2039 or 0; month 0 or 13; day 0 or
  // 32; hour 24; minute 60 or second 60. The last row sets every field to its maximum.
  const Fields bad[] = {
      {1969, 12, 31, 23, 59, 59, 0}, {2039, 1, 1, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0},
      {2000, 0, 1, 0, 0, 0, 0},      {2000, 13, 1, 0, 0, 0, 0}, {2000, 1, 0, 0, 0, 0, 0},
      {2000, 1, 32, 0, 0, 0, 0},     {2000, 1, 1, 24, 0, 0, 0}, {2000, 1, 1, 0, 60, 0, 0},
      {2000, 1, 1, 0, 0, 60, 0},     {65535, 255, 255, 255, 255, 255, 255},
  };
  for (const Fields& f : bad) {
    vkr::CVKRDate d(12345, 7);
    try {
      d.SetBytes(Pack(f));
      ADD_FAILURE() << "accepted " << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":"
                    << f.minute << ":" << f.second;
    } catch (const CVKRException& e) {
      EXPECT_EQ(e.Code(), VKR_VALIDATE);
      EXPECT_EQ(e.Reason(), vkr::kClassDate);
      EXPECT_EQ(e.Detail(), 0);
    }
    EXPECT_EQ(d, vkr::CVKRDate(12345, 7)) << "a rejected date must not change the object";
  }
}

TEST_F(DateTest, FieldsRoundTripAndExtraKeepsItsLowByte) {
  orvtest::TestRng rng(7);
  for (int i = 0; i < 500; ++i) {
    // Days stop at 28 so every month is valid; years run from 1970 to 2038 and extra covers 0–255.
    Fields f{1970 + rng.Below(69), 1 + rng.Below(12), 1 + rng.Below(28), rng.Below(24),
             rng.Below(60), rng.Below(60), rng.Below(256)};
    vkr::CVKRDate d;
    d.SetBytes(Pack(f));
    std::array<uint8_t, 8> back{};
    d.GetBytes(back);
    ASSERT_EQ(back, Pack(f)) << i;
  }
  // 86400 seconds is 1970-01-02 00:00 in this zone, and only the low byte 0x34 of the extra 0x1234
  // appears in the bytes.
  vkr::CVKRDate d(86400, 0x1234);
  auto b = Pack({0, 0, 0, 0, 0, 0, 0});
  d.GetBytes(b);
  EXPECT_EQ(b, Pack({1970, 1, 2, 0, 0, 0, 0x34}));
}

TEST_F(DateTest, FieldsAreLocalTime) {
  // In a POSIX zone string "-3" means three hours east, so local 03:00 on 1970-01-01 is time 0.
  SetZone("XST-3");  // three hours east of UTC, no daylight saving
  vkr::CVKRDate d;
  d.SetBytes(Pack({1970, 1, 1, 3, 0, 0, 0}));
  EXPECT_EQ(d.Time(), 0);
  // 3600 is 01:00 UTC, which reads as 04:00 local.
  tdVKRDATE pub = vkr::CVKRDate(3600, 0).Get();
  EXPECT_EQ(pub.iYear, 1970);
  EXPECT_EQ(pub.bHour, 4);
}

TEST_F(DateTest, ANewDateIsNow) {
  const time_t before = std::time(nullptr);
  vkr::CVKRDate d;
  EXPECT_GE(d.Time(), before);
  EXPECT_LE(d.Time(), std::time(nullptr));
  EXPECT_EQ(d.Extra(), 0);
}

}  // namespace
