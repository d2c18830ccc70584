// The core's side of the audit log: whether auditing is active in this
// process, the one log handle the process writes through, and the start,
// change and end of auditing. The log itself is liborvaudit's.
#pragma once

#include <cstdint>
#include <string>

#include "vkr/vkr.h"

namespace orvaudit {
struct Options;
}

namespace vkr {

// Event codes the workstation policy raises.
enum PolicyAuditEvent : uint16_t {
  kAuditTimeout = 31,
  kAuditMinLife = 33,
  kAuditMaxLife = 34,
  kAuditMinLength = 35,
  kAuditBootLockRequest1 = 48,
  kAuditBootLockChange = 49,
  kAuditMixedCaseRule = 52,
  kAuditLettersAndOthersRule = 53,
  kAuditHistory = 55,
  kAuditKeySize = 56,
  kAuditUninstall = 60,
  kAuditCaseSensitive = 61,
  kAuditSwitchB = 62,
  kAuditAuditing = 64,
  kAuditMessage = 65,
  // A change or a check refused for want of the right; the text says what
  // was asked and by whom.
  kAuditRefused = 66,
};

// Whether events are written in this process now.
bool AuditActive();

// Adds one event (code and text, the two further fields 0) when auditing is
// active: the log's result, 0 when inactive. A failed write never stops the
// operation that raised the event.
int AddAuditEvent(uint16_t code, const char* text = nullptr);
int AddAuditEvent(uint16_t code, const std::string& text);
// Records an attempt refused for want of `what`, naming the user asking.
void AuditRefusal(const std::string& what, const std::string& user);

// Starts auditing with a configuration already read: carries the boot audit
// over and clears its file, then makes the log ready. With auditing off in
// the configuration the boot audit file is still cleared and 1 is returned.
int StartAuditing(const tdVKRWSCONFIG& config);
// Follows a change of the auditing switch; event 64 is written once per change.
int FollowAuditingSetting(const tdVKRWSCONFIG& config);
// Writes what this process has buffered; 0 when inactive.
int FlushAudit();
// Ends auditing in this process (what is buffered is written first); always 1.
int StopAuditing();
// Empties the log; its first record is then the purge. 0 when inactive.
int PurgeAudit();

// Where the log handles of this process write and whether they copy events
// to the system log (tests and benchmarks); an inactive process only.
void SetAuditOptions(const orvaudit::Options& options);

}  // namespace vkr
