// Copies of events for the system log.
#pragma once

#include <string>

#include "orvaudit.h"

namespace orvaudit {

// One line: event code, its words, the text with control bytes escaped, the user.
std::string SyslogLine(const Record& r);
void SendToSyslog(const Record& r);

}  // namespace orvaudit
