// The audit log: show, verify, purge.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cli/args.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/root.h"
#include "cli/session.h"
#include "cli/status.h"
#include "orvaudit.h"
#include "vkr/vkr.h"

namespace orvessa {
namespace {

// "2026-12-13 01:51:14" (UTC) for a time in microseconds.
std::string TimeText(int64_t us) {
  // Microseconds are divided down to whole seconds and the fraction is dropped, so
  // 1700000000123456 becomes second 1700000000.
  std::time_t t = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  // When gmtime_r cannot convert the seconds, the field shows "?" instead of a date.
  if (!gmtime_r(&t, &tm)) return "?";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// A time given on the command line: "@SECONDS", "YYYY-MM-DD" or
// "YYYY-MM-DD HH:MM[:SS]" (also with a T), taken as UTC.
int64_t ParseTime(const std::string& text) {
  // "@SECONDS" is tried before the date patterns; the seconds are bounded by ParseNumber and then
  // scaled, so "@90" yields 90000000 microseconds.
  if (!text.empty() && text[0] == '@')
    return static_cast<int64_t>(ParseNumber(text.substr(1), 0, 253402300799ull, "--since")) * 1000000;
  std::tm tm{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  char sep = 0, tail = 0;
  // The trailing %c catches anything after the seconds: "2024-05-01 10:00:00x" scans 8 fields and
  // is refused, since only 3, 6 or 7 are accepted.
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &y, &mo, &d, &sep, &h, &mi, &sec, &tail);
  // A bare date must be exactly ten characters, so "2024-5-1" scans three fields but is refused. A
  // time part needs a space or a T before the hours, and the seconds stay 0 when they are left
  // out.
  const bool ok = (n == 3 && text.size() == 10) || ((n == 6 || n == 7) && (sep == ' ' || sep == 'T'));
  // A seconds value of 60 is let through for a leap second, and years before 1970 are refused.
  if (!ok || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60 || y < 1970)
    throw UsageError("--since: a time as YYYY-MM-DD, 'YYYY-MM-DD HH:MM[:SS]' (UTC) or @SECONDS");
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC rather than local time, and the result is scaled to
  // microseconds to match record times.
  return static_cast<int64_t>(timegm(&tm)) * 1000000;
}

// Recorded text as a terminal may show it: other bytes as \xNN.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // The backslash is escaped too, so a recorded "\x41" cannot pass for an escape: it prints as
    // "\x5Cx41".
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out;
}

// A JSON string; bytes outside printable ASCII as \u00XX.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", c);
      out += esc;
    }
  }
  return out + "\"";
}

std::string EventWords(uint16_t code) {
  const char* words = orvaudit::EventText(code);
  // Codes that EventText returns null for are shown by number, e.g. "Event 42".
  return words ? words : "Event " + std::to_string(code);
}

std::string LogPathOrFail() {
  char path[kOrvauditPathSize];
  if (!ReturnOrvauditPath(path)) throw Failure("the audit log's path is too long");
  return path;
}

// ---- show ---------------------------------------------------------------------

constexpr OptionSyntax kShowOptions[] = {
    {"since", 0, "TIME", "records at or after TIME: YYYY-MM-DD, 'YYYY-MM-DD HH:MM[:SS]' (UTC) or @SECONDS"},
    {"event", 0, "CODE", "records of this event code only"},
    {"json", 0, nullptr, "one JSON array of records instead of lines"},
};
constexpr CommandSyntax kShowSyntax = {
    "audit show", "", "Show the audit log, oldest record first.", kShowOptions, 0, 0,
    "Each line: number, time (UTC), event code, what the event means, its text,\n"
    "and who raised it. The chain is not checked here: see 'orvessa audit verify'.\n"};

// The options are turned into an orvaudit::Filter before the log is opened, so a bad --since or
// --event fails as a usage error with nothing printed.
int RunShow(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kShowSyntax, args);
  if (a.help) return kExitOk;
  orvaudit::Filter filter;
  if (a.Has("since")) filter.since_us = ParseTime(a.Value("since"));
  if (a.Has("event")) filter.code = static_cast<uint16_t>(ParseNumber(a.Value("event"), 0, 65535, "--event"));
  const bool json = a.Has("json");
  const std::string path = LogPathOrFail();
  // first records whether any record has been printed; in JSON mode it decides the comma before
  // each object and how the array closes.
  bool first = true;
  if (json) std::printf("[");
  const orvaudit::Result r = orvaudit::ReadLog(path, filter, [&](const orvaudit::Record& rec) {
    if (json) {
      // Every object except the first is preceded by ",\n  ": two records print as "[\n  {...},\n
      // {...}\n]", and none print as "[]".
      std::printf("%s\n  {\"number\": %llu, \"time\": %s, \"time_us\": %lld, \"code\": %u, \"event\": %s, "
                  "\"text\": %s, \"user\": %s, \"uid\": %u, \"pid\": %u, \"from_boot\": %s}",
                  first ? "" : ",", static_cast<unsigned long long>(rec.number), Json(TimeText(rec.time_us)).c_str(),
                  static_cast<long long>(rec.time_us), rec.code, Json(EventWords(rec.code)).c_str(),
                  Json(rec.text).c_str(), Json(rec.user).c_str(), rec.uid, rec.pid,
                  (rec.flags & orvaudit::kFlagFromBoot) ? "true" : "false");
    } else {
      // A record flagged kFlagFromBoot shows no user. Otherwise the name is shown, or "uid N" when
      // the name is empty, followed by the pid: uid 1000 and pid 42 with no name give "uid 1000,
      // pid 42".
      std::string who = (rec.flags & orvaudit::kFlagFromBoot) ? "before start-up"
                                                                : (rec.user.empty() ? "uid " + std::to_string(rec.uid)
                                                                                    : Printable(rec.user)) +
                                                                      ", pid " + std::to_string(rec.pid);
      std::printf("%6llu  %s  %3u  %s%s%s  (%s)\n", static_cast<unsigned long long>(rec.number),
                  TimeText(rec.time_us).c_str(), rec.code, EventWords(rec.code).c_str(), rec.text.empty() ? "" : ": ",
                  Printable(rec.text).c_str(), who.c_str());
    }
    first = false;
    return true;
  });
  // The array is closed even when reading stopped early, so the JSON already printed stays
  // well-formed.
  if (json) std::printf("%s]\n", first ? "" : "\n");
  if (r == orvaudit::Result::kNoLog) {
    // stdout is flushed first so that whatever was already printed appears before the message on
    // stderr.
    std::fflush(stdout);
    std::fprintf(stderr, "orvessa: no audit log in %s yet\n", path.c_str());
    return kExitOk;
  }
  // By now records may already have been printed; they stay, and the failure is reported after
  // them.
  if (r != orvaudit::Result::kOk)
    throw Failure(std::string("the audit log could not be read to its end: ") + orvaudit::ResultText(r) +
                  " (run 'orvessa audit verify')");
  return kExitOk;
}

// ---- verify -------------------------------------------------------------------

constexpr CommandSyntax kVerifySyntax = {
    "audit verify", "", "Check the audit log's chain of digests from its first record to its last.", {}, 0, 0,
    "Exit 0 when every record verifies. A removed, changed, reordered or cut record\n"
    "gives exit 1 and names the first record that fails.\n"};

int RunVerify(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kVerifySyntax, args);
  if (a.help) return kExitOk;
  const std::string path = LogPathOrFail();
  struct stat st;
  // Only a missing file counts as "no log yet"; any other stat failure falls through to VerifyLog.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // Nothing written yet: nothing to check, as 'audit show' says too.
    std::fprintf(stderr, "orvessa: no audit log in %s yet\n", path.c_str());
    return kExitOk;
  }
  const orvaudit::Verification v = orvaudit::VerifyLog(path);
  if (v.result == orvaudit::Result::kOk) {
    std::printf("audit log intact: %llu records verified\n", static_cast<unsigned long long>(v.records));
    return kExitOk;
  }
  // A first_bad of 0 names the header, meaning no record was reached; otherwise the message reads
  // e.g. "record 12 (byte offset 3040)".
  std::string where = v.first_bad ? "record " + std::to_string(v.first_bad) + " (byte offset " +
                                        std::to_string(v.offset) + ")"
                                  : std::string("the header");
  throw Failure("the audit log does not verify at " + where + ": " + orvaudit::ResultText(v.result) + "; " +
                std::to_string(v.records) + " records before it verified");
}

// ---- purge --------------------------------------------------------------------

constexpr CommandSyntax kPurgeSyntax = {
    "audit purge", "", "Empty the audit log; the purge becomes its first record.", {}, 0, 0,
    "Needs a logon with the policy right (8) and auditing on. A refused attempt is\n"
    "recorded in the log.\n"};

int RunPurge(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kPurgeSyntax, args);
  if (a.help) return kExitOk;
  tdVKRUSER user{};
  bool logged_on = false, purged = false;
  {
    Session session;
    logged_on = session.LoggedOn(&user);
    // The purge is tried only with a logon, and a non-zero return from PurgeOrvaudit counts as
    // done.
    purged = logged_on && PurgeOrvaudit() != 0;
  }  // the session's end also writes the refusal, if any
  if (!logged_on) throw Failure("nobody is logged on: run 'orvessa login NAME' first");
  if (!purged) {
    // A missing policy right is told apart from other refusals by the VKR_RIGHT_POLICY bit of the
    // logged-on user's rights; any other refusal points at auditing.
    if (!(user.lRights & VKR_RIGHT_POLICY))
      throw Failure("the audit log was not purged: the policy right (8) is needed");
    throw Failure("the audit log was not purged (is auditing on?)");
  }
  std::printf("audit log purged\n");
  return kExitOk;
}

// Each entry pairs a subcommand name with its one-line summary and its handler, for RunFamily to
// dispatch on.
constexpr Command kAuditCommands[] = {
    {"show", "show the audit log", RunShow},
    {"verify", "check the audit log's chain", RunVerify},
    {"purge", "empty the audit log", RunPurge},
};

}  // namespace

int RunAudit(std::span<char* const> args) { return RunFamily("audit", kAuditCommands, args); }

}  // namespace orvessa
