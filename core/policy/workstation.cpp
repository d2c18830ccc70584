/*
 * Carries out the workstation policy for the entry points: the configuration, the stored messages,
 * the uninstall and boot-lock checks, boot-lock removal requests held as internal users, mini-user
 * lookups and the audit purge. Changes to the configuration, the messages, the removal requests
 * and the audit log first check a right of the logged-on user through the installed PolicyHost,
 * and a refusal is audited before NoRights is raised. A configuration change compares the old and
 * new records to write one audit event per changed field. Those events are ordered around
 * switching auditing on or off. Callers that must prove who they are go through Authenticated, and
 * the ones allowed get the workstation key in the logon record's password area.
 */
#include "core/policy/workstation.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/base/exception.h"
#include "core/policy/audit.h"
#include "core/policy/host_window.h"
#include "core/policy/policy_host.h"
#include "core/storage/databases.h"
#include "core/users/date.h"

namespace vkr {
namespace {

// The names and password of the internal users that stand for boot-lock
// removal requests.
constexpr const char* kRemoveFlagged = "\tREMOVE2";
// When this user exists without the flagged one, QueryBootLockRemoval reports a request that is
// not flagged.
constexpr const char* kRemovePlain = "\tREMOVE1";
constexpr char kRequestPassword[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f";

// Passes only when someone is logged on and holds the bit. Otherwise the refusal is audited under
// the current name, and an empty name becomes "nobody logged on", before NoRights with reason 0 is
// raised.
void RequireRight(PolicyHost& host, uint32_t right, const char* what) {
  if (host.LoggedOn() && (host.CurrentRights() & right)) return;
  AuditRefusal(what, host.CurrentName());
  Raise(VKR_NORIGHTS, 0);
}

std::string Decimal(uint16_t v) { return std::to_string(v); }
const char* OnOff(uint16_t v) { return v ? "On" : "Off"; }

// The audited fields in the order their events are written, with the text
// each event carries.
std::vector<std::pair<uint16_t, std::string>> ChangedFields(const tdVKRWSCONFIG& was, const tdVKRWSCONFIG& now) {
  std::vector<std::pair<uint16_t, std::string>> events;
  // For example, iMinLen going from 6 to 8 adds (35, "8"); equal values add nothing.
  auto number = [&](uint16_t a, uint16_t b, uint16_t code) {
    if (a != b) events.emplace_back(code, Decimal(b));
  };
  auto on_off = [&](uint16_t a, uint16_t b, uint16_t code) {
    if (a != b) events.emplace_back(code, OnOff(b));
  };
  // The order of these calls fixes the order of the audit records, with history first and key size
  // last.
  number(was.iHistory, now.iHistory, kAuditHistory);
  number(was.iMinLife, now.iMinLife, kAuditMinLife);
  number(was.iMaxLife, now.iMaxLife, kAuditMaxLife);
  number(was.iMinLen, now.iMinLen, kAuditMinLength);
  on_off(was.bCaseSensitive, now.bCaseSensitive, kAuditCaseSensitive);
  on_off(was.bMixedRule, now.bMixedRule, kAuditMixedCaseRule);
  on_off(was.bAlphaRule, now.bAlphaRule, kAuditLettersAndOthersRule);
  // Switch B's event carries no text, and WriteEvents turns that into a null text.
  if (was.bSwitchB != now.bSwitchB) events.emplace_back(kAuditSwitchB, std::string());
  number(was.iTimeout, now.iTimeout, kAuditTimeout);
  number(was.iKeySize, now.iKeySize, kAuditKeySize);
  return events;
}

// An empty text is passed as null, so the event has no text rather than an empty one.
void WriteEvents(const std::vector<std::pair<uint16_t, std::string>>& events) {
  for (const auto& [code, text] : events) AddAuditEvent(code, text.empty() ? nullptr : text.c_str());
}

void CheckMessageNumber(uint16_t number) {
  // Other numbers name the configuration itself and the random state.
  if (number < kFirstMessage || number > kLastMessage) Raise(VKR_BADAREA);
}

// The caller proves who it is: the record's user is logged on when nobody
// is, else the record's password must be the logged-on user's.
bool Authenticated(PolicyHost& host, tdVKRLOGON& logon, tdVKRVALIDATE* status) {
  // With nobody logged on, the record's user is logged on here. A failure whose only return is
  // PwChange still counts, and success is then judged by whether the host now reports a logon.
  if (!host.LoggedOn()) {
    tdVKRVALIDATE v{};
    // The failed logon's return, reason and detail are copied into the caller's status so that it
    // can see why.
    if (!host.LogOn(logon, &v) && v.iReturn != VKR_PWCHANGE) {
      if (status) {
        status->iReturn = v.iReturn;
        status->iReason = v.iReason;
        status->iDetail = v.iDetail;
      }
      return false;
    }
    return host.LoggedOn();
  }
  // szPassword may fill its whole area with no terminator, so a zeroed copy one byte longer is
  // checked and then wiped.
  char password[sizeof logon.szPassword + 1] = {};
  std::memcpy(password, logon.szPassword, sizeof logon.szPassword);
  const bool same = host.IsCurrentPassword(password);
  std::memset(password, 0, sizeof password);
  // A wrong password raises LoginFailure instead of returning false.
  if (!same) Raise(VKR_LOGINFAILURE, 0);
  return true;
}

// The 256-byte area after the name carries the workstation key out, or
// nothing.
void GiveKey(PolicyHost& host, tdVKRLOGON& logon) {
  // The whole area is zeroed before the key is copied, so nothing of the password is left after
  // the key bytes.
  std::memset(logon.szPassword, 0, sizeof logon.szPassword);
  const auto& key = host.WorkstationKey();
  std::memcpy(logon.szPassword, key.data(), key.size());
}

}  // namespace

void GetConfiguration(tdVKRWSCONFIG& record) {
  CVKRConfig& config = Policy().Configuration();
  // Resetting the number and re-reading means the session copy always matches the database after a
  // Get, and any other record number set earlier is lost.
  config.SetRecordNumber(kWorkstationConfigRecord);
  config.Read();
  config.CopyToRecord(&record);
}

void SetConfiguration(tdVKRWSCONFIG& record) {
  PolicyHost& host = Policy();
  RequireRight(host, kRightPolicy, "workstation configuration change");
  CVKRConfig& config = host.Configuration();
  const tdVKRWSCONFIG was = config.Record();
  // The range is checked only when the key size changes, so a record that keeps an already stored
  // size saves even if that size is outside the range.
  if (record.iKeySize != was.iKeySize && (record.iKeySize < kMinKeySize || record.iKeySize > kMaxKeySize))
    RaiseValidate(kKeySizeValueClass);
  record.dtChanged = CVKRDate::Now().Get();
  // The events are computed before the date is stamped into the session copy, and dtChanged is
  // never among the compared fields.
  const auto events = ChangedFields(was, record);
  config.LoadFromRecord(record);
  config.SetRecordNumber(kWorkstationConfigRecord);
  try {
    config.Save();
  } catch (...) {
    // The session keeps what the database holds.
    config.LoadFromRecord(was);
    throw;
  }
  // Switched on: the switch's own event first, then the changes; switched
  // off: the changes while they can still be written.
  const bool auditing_changed = (was.bAuditing != 0) != (record.bAuditing != 0);
  if (auditing_changed && record.bAuditing) FollowAuditingSetting(config.Record());
  WriteEvents(events);
  if (auditing_changed && !record.bAuditing) FollowAuditingSetting(config.Record());
  // The caller gets the record back exactly as it was saved, new date and record number 1
  // included.
  config.CopyToRecord(&record);
}

bool GetMessage(tdVKRWSMESSAGE& message) {
  CheckMessageNumber(message.iNumber);
  std::string text;
  const bool read = ConfigDatabase().GetValue(message.iNumber, text);
  // Text of sizeof szText bytes or more would leave no room for the terminator, so it raises
  // BadArea before szText is touched.
  if (text.size() >= sizeof message.szText) Raise(VKR_BADAREA);
  std::memset(message.szText, 0, sizeof message.szText);
  std::memcpy(message.szText, text.data(), text.size());
  // iLength excludes the terminator.
  message.iLength = static_cast<uint16_t>(text.size());
  return read;
}

void SetMessage(const tdVKRWSMESSAGE& message) {
  PolicyHost& host = Policy();
  RequireRight(host, kRightMessages, "message change");
  CheckMessageNumber(message.iNumber);
  // szText need not be terminated; at most its full size is taken.
  const std::string text(message.szText, strnlen(message.szText, sizeof message.szText));
  // The value is stored before the header refresh and the audit, so a store that raises leaves
  // both undone.
  ConfigDatabase().SetValue(text, message.iNumber);
  MiniDatabase().RefreshHeader();
  // Only a change to the first message is audited, and its event carries no text.
  if (message.iNumber == kFirstMessage) AddAuditEvent(kAuditMessage);
}

VKRBOOL IsOkToUninstall(tdVKRLOGON& logon, tdVKRVALIDATE* status) {
  PolicyHost& host = Policy();
  // A non-zero iMode marks an unattended caller; without a status record the caller counts as
  // interactive.
  const bool unattended = status && status->iMode != 0;
  // Unattended with nobody logged on, the call succeeds with iLoggedOn 0 and the password area
  // cleared, so no key is handed out.
  if (unattended && !host.LoggedOn()) {
    status->iLoggedOn = 0;
    std::memset(logon.szPassword, 0, sizeof logon.szPassword);
  } else {
    // An unattended caller skips authentication and relies on the user already logged on.
    if (!unattended && !Authenticated(host, logon, status)) return 0;
    // Without a password only a holder of the uninstall right logged on
    // here is given the key; anybody else is refused like an interactive
    // caller without the right.
    if (!(host.CurrentRights() & kRightUninstall)) {
      // The area is cleared before the refusal so that the password never goes back to the caller.
      std::memset(logon.szPassword, 0, sizeof logon.szPassword);
      RequireRight(host, kRightUninstall, unattended ? "unattended uninstall" : "uninstall");
    }
    if (unattended) status->iLoggedOn = 1;
    GiveKey(host, logon);
  }
  // Both branches end here: the uninstall is audited and the host window is told.
  AddAuditEvent(kAuditUninstall);
  NotifyHostWindow(HostNotice::kUninstall);
  return 1;
}

VKRBOOL IsOkToChangeBootLock(tdVKRLOGON& logon, uint16_t request, tdVKRVALIDATE* status) {
  PolicyHost& host = Policy();
  if (!Authenticated(host, logon, status)) return 0;
  RequireRight(host, kRightBootLock, "boot-lock change");
  // Request 1 is only audited; any other value also hands the workstation key out.
  if (request == 1) {
    AddAuditEvent(kAuditBootLockRequest1);
  } else {
    GiveKey(host, logon);
    AddAuditEvent(kAuditBootLockChange);
  }
  return 1;
}

void RequestBootLockRemoval(bool flagged) {
  tdVKRUSER user{};
  const char* name = flagged ? kRemoveFlagged : kRemovePlain;
  // The name is copied without its terminator, so it relies on the zeroed record to end it.
  std::memcpy(user.szName, name, std::strlen(name));
  user.iClass = VKR_CLASS_INTERNAL;
  user.iCreation = VKR_CREATED_HERE;
  user.bDosLoggable = 1;
  user.lRights = 0;
  PolicyHost& host = Policy();
  // The right is checked after the record is built but before anything is stored, so a refusal
  // adds no user.
  RequireRight(host, kRightBootLock, "boot-lock removal request");
  host.AddUser(user, kRequestPassword);
}

void CancelBootLockRemoval() {
  PolicyHost& host = Policy();
  RequireRight(host, kRightBootLock, "boot-lock removal withdrawal");
  // Both requests are withdrawn whichever exists; deleting a user that does not exist is not a
  // failure.
  for (const char* name : {kRemoveFlagged, kRemovePlain}) host.DeleteUser(name);
}

bool QueryBootLockRemoval(bool& flagged) {
  PolicyHost& host = Policy();
  // flagged is always written, and it is false when only the plain request exists or none does.
  flagged = host.UserExists(kRemoveFlagged);
  return flagged || host.UserExists(kRemovePlain);
}

bool GetMiniUserRecord(const char* name, uint8_t* buffer) {
  if (!name || !buffer) Raise(VKR_BADAREA);
  // At most szName bytes of the name form the key.
  const std::string_view key(name, strnlen(name, sizeof(tdVKRUSER::szName)));
  CVKRDBMini& mini = MiniDatabase();
  uint32_t offset = 0;
  // A name that is not found returns false and leaves the buffer untouched.
  if (!mini.FindByName(key, &offset)) return false;
  mini.ReadRecord(buffer, offset);
  return true;
}

bool PurgeAuditLog() {
  // The right is checked before the purge, so a refused caller leaves the log whole. With auditing
  // inactive the result is false.
  RequireRight(Policy(), kRightPolicy, "audit log purge");
  return PurgeAudit() != 0;
}

}  // namespace vkr
