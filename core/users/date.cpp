/*
 * Converts a date between its 8-byte stored form and a time_t read as local time. SetBytes checks
 * every field's range before building the time, so an invalid date raises Validate and leaves the
 * object unchanged. GetBytes breaks the time back into local fields. Set and Get pass the public
 * tdVKRDATE through the same byte form.
 */
#include "core/users/date.h"

#include <cstring>

#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/users/value_types.h"
#include "platform/calendar.h"
#include "platform/clock.h"

namespace vkr {

CVKRDate::CVKRDate() : m_time(orv::Now()), m_extra(0) {}

void CVKRDate::SetBytes(std::span<const uint8_t, kSize> b) {
  // The year is little-endian, so bytes 0xE8 0x07 give 2024; the range check accepts day 31 in any
  // month.
  const unsigned year = LoadLE16(b.data());
  const unsigned month = b[2], day = b[3], hour = b[4], minute = b[5], second = b[6];
  if (year < 1970 || year > 2038 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59)
    RaiseValidate(kClassDate);
  std::tm tm{};
  tm.tm_year = static_cast<int>(year) - 1900;
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  m_time = orv::MakeLocalTime(tm);
  m_extra = b[7];
}

void CVKRDate::GetBytes(std::span<uint8_t, kSize> b) const {
  const std::tm tm = orv::LocalTime(m_time);
  StoreLE16(b.data(), static_cast<uint16_t>(tm.tm_year + 1900));
  b[2] = static_cast<uint8_t>(tm.tm_mon + 1);
  b[3] = static_cast<uint8_t>(tm.tm_mday);
  b[4] = static_cast<uint8_t>(tm.tm_hour);
  b[5] = static_cast<uint8_t>(tm.tm_min);
  b[6] = static_cast<uint8_t>(tm.tm_sec);
  // Only the low byte of the extra field is stored, so an extra of 0x1234 comes back from SetBytes
  // as 0x34.
  b[7] = static_cast<uint8_t>(m_extra);
}

void CVKRDate::Set(const tdVKRDATE& date) {
  uint8_t bytes[kSize];
  std::memcpy(bytes, &date, kSize);
  SetBytes(bytes);
}

tdVKRDATE CVKRDate::Get() const {
  uint8_t bytes[kSize];
  GetBytes(bytes);
  tdVKRDATE date;
  std::memcpy(&date, bytes, kSize);
  return date;
}

}  // namespace vkr
