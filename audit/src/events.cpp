// What each event code means, in words, for the reader and the system log.
#include "orvaudit.h"

namespace orvaudit {
namespace {

struct EventName {
  uint16_t code;
  const char* text;
};

// EventText scans this table in order and returns the first match, so a duplicated code would show
// only its first text. The library's own codes 900 and 901 are listed too, so the reader and the
// system log can describe them.
constexpr EventName kEvents[] = {
    {5, "Password changed"},
    {12, "Access to an encrypted file refused: the user is not on its label"},
    {20, "User renamed"},
    {21, "Password of another user set"},
    {22, "User enabled or disabled"},
    {23, "User deleted"},
    {24, "Guest logons changed"},
    {27, "File encrypted"},
    {28, "File decrypted"},
    {31, "Workstation time-out changed"},
    {33, "Minimum password life changed"},
    {34, "Maximum password life changed"},
    {35, "Minimum password length changed"},
    {48, "Boot-lock change allowed (request 1)"},
    {49, "Boot-lock change allowed"},
    {50, "User added"},
    {52, "Upper- and lower-case password rule changed"},
    {53, "Letters-and-other-characters password rule changed"},
    {55, "Password history length changed"},
    {56, "Key size for new users changed"},
    {57, "User rights changed"},
    {60, "Uninstall allowed"},
    {61, "Password case sensitivity changed"},
    {62, "Workstation switch B changed"},
    {64, "Auditing switched on or off"},
    {65, "Workstation message 1001 changed"},
    {66, "Refused: the user lacks the right"},
    {73, "User imported"},
    {74, "User exported"},
    {75, "Folder made a Wardfold folder"},
    {76, "Wardfold folder removed"},
    {kEventLogPurged, "Audit log purged"},
    {kEventBootDataUnreadable, "Unreadable boot audit data"},
};

}  // namespace

// Example: code 27 gives "File encrypted". Code 6 is not in the table and gives null, so callers
// must test the result before printing it.
const char* EventText(uint16_t code) {
  for (const auto& e : kEvents) {
    if (e.code == code) return e.text;
  }
  return nullptr;
}

const char* ResultText(Result result) {
  switch (result) {
    case Result::kOk: return "OK";
    case Result::kNoLog: return "the audit log does not exist";
    case Result::kIoError: return "the audit file could not be read or written";
    case Result::kNoKey: return "the audit log's key is missing or damaged";
    case Result::kBadHeader: return "the audit log's header is not valid";
    case Result::kBadRecord: return "an audit record is malformed or out of sequence";
    case Result::kBadDigest: return "an audit record's chain digest does not match";
    case Result::kTruncated: return "the audit log ends inside a record";
    case Result::kBadLength: return "the boot audit file's length does not fit the file";
    case Result::kBadArgument: return "invalid argument";
  }
  // Only reached for a value outside the enumerators, such as static_cast<Result>(42), since the
  // switch returns for each of them.
  return "unknown result";
}

}  // namespace orvaudit
