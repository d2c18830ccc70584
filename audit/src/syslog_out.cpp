/*
 * Formats audit records as single text lines and sends them, or a note that the log cannot be
 * written, to the system log under the authpriv facility. Both senders open the connection through
 * Open, which calls openlog once per process and tags each line with the PID. SyslogLine only
 * builds the text, so it can be used without sending anything.
 */
#include "syslog_out.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace orvaudit {

std::string SyslogLine(const Record& r) {
  std::string line = "audit event " + std::to_string(r.code);
  if (const char* words = EventText(r.code)) line += std::string(" (") + words + ")";
  if (!r.text.empty()) {
    line += ": ";
    // Only the first 1024 bytes of text are kept; control bytes, DEL and backslash become \xNN, so
    // a newline shows as "\x0a" and the entry stays on one line.
    for (unsigned char c : r.text.substr(0, 1024)) {
      if (c < 0x20 || c == 0x7F || c == '\\') {
        char esc[5];
        std::snprintf(esc, sizeof esc, "\\x%02x", c);
        line += esc;
      } else {
        line += static_cast<char>(c);
      }
    }
  }
  // Boot records carry no uid, so none is shown for them.
  if (r.flags & kFlagFromBoot) line += " [recorded at boot]";
  else line += " [uid " + std::to_string(r.uid) + (r.user.empty() ? "" : " " + r.user) + "]";
  return line;
}

namespace {

void Open() {
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("orvessa", LOG_PID, LOG_AUTHPRIV); });
}

}  // namespace

// The line goes through "%s", so a '%' in the record text is not read as a format directive.
void SendToSyslog(const Record& r) {
  Open();
  ::syslog(LOG_AUTHPRIV | LOG_NOTICE, "%s", SyslogLine(r).c_str());
}

void SendFailureToSyslog(const std::string& log_path, const char* why) {
  Open();
  ::syslog(LOG_AUTHPRIV | LOG_ERR, "audit log %s cannot be written: %s", log_path.c_str(), why);
}

}  // namespace orvaudit
