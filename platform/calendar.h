// Conversions between a calendar time and its local-time fields.
#pragma once

#include <ctime>

namespace orv {

// The time of the calendar fields read as local time (DST decided by the
// zone rules). Fields out of their usual range are normalised.
time_t MakeLocalTime(std::tm fields);
// The calendar fields of a time in local time.
std::tm LocalTime(time_t time);

}  // namespace orv
