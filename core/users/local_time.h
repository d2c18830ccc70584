// Local-time conversions of the date type.
#pragma once

#include <ctime>

namespace vkr {

// The time of the calendar fields read as local time (DST decided by the
// zone rules). Fields out of their usual range are normalised.
time_t MakeLocalTime(std::tm fields);
// The calendar fields of a time in local time.
std::tm LocalTime(time_t time);

}  // namespace vkr
