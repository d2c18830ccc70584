#include "platform/calendar.h"

#include <time.h>

namespace orv {

time_t MakeLocalTime(std::tm fields) {
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

std::tm LocalTime(time_t time) {
  std::tm out{};
  localtime_r(&time, &out);  // the reentrant form: several threads format dates
  return out;
}

}  // namespace orv
