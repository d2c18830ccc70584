// A point in time as the user records keep it: a calendar time (seconds,
// local time) and a 16-bit extra field. Exchanged and stored as 8 bytes:
// u16 year, month, day, hour, minute, second, and the extra field's low byte.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>

#include "vkr/vkr.h"

namespace vkr {

class CVKRDate {
 public:
  static constexpr size_t kSize = 8;

  // The current time, extra 0.
  CVKRDate();
  CVKRDate(time_t time, uint16_t extra) : m_time(time), m_extra(extra) {}

  static CVKRDate Now() { return CVKRDate(); }

  // Sets the date from its 8-byte form. Raises Validate (2) unless year is
  // 1970-2038, month 1-12, day 1-31, hour 0-23, minute 0-59, second 0-59;
  // then builds the time from the fields as local time.
  void SetBytes(std::span<const uint8_t, kSize> bytes);
  // The 8-byte form: the fields of the local time and the extra's low byte.
  void GetBytes(std::span<uint8_t, kSize> bytes) const;

  void Set(const tdVKRDATE& date);
  tdVKRDATE Get() const;

  time_t Time() const { return m_time; }
  uint16_t Extra() const { return m_extra; }
  void SetTime(time_t time) { m_time = time; }
  void SetExtra(uint16_t extra) { m_extra = extra; }

  friend bool operator==(const CVKRDate& a, const CVKRDate& b) {
    return a.m_time == b.m_time && a.m_extra == b.m_extra;
  }

 private:
  time_t m_time;
  uint16_t m_extra;
};

}  // namespace vkr
