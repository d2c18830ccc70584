// Copies of events for the system log.
#pragma once

#include <string>

#include "orvaudit.h"

namespace orvaudit {

// One line: event code, its words, the text with control bytes escaped, the user.
std::string SyslogLine(const Record& r);
void SendToSyslog(const Record& r);
// An error line: the log could not be written.
void SendFailureToSyslog(const std::string& log_path, const char* why);

}  // namespace orvaudit
