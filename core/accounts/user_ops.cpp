/*
 * Runs the account operations behind the user entry points. Most start from the Accounts() host
 * and RequireLogon, find the target with FindUser, apply CheckMayManage and CheckMayGrant, then
 * write through SaveUserAndMini and record an audit event. Every add ends in AddChecked, which
 * fills password policy and key material from the workstation configuration; for a primary user it
 * first asks the console through AskConsole, which may import the console's record or adopt its
 * identifier. Deletes end in DeleteRead, which clears the user, mini-user and history databases.
 */
#include "core/accounts/user_ops.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/accounts/accounts_host.h"
#include "core/accounts/audit.h"
#include "core/accounts/console.h"
#include "core/accounts/keychain.h"
#include "core/accounts/logon.h"
#include "core/accounts/password.h"
#include "core/accounts/transfer.h"
#include "core/accounts/user_store.h"
#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/crypto/identifiers.h"
#include "core/storage/databases.h"
#include "core/users/builtin_users.h"
#include "platform/text_case.h"

namespace vkr {
namespace {

// Key under which the configuration database holds the last logged-on name that LastLoggedOnName
// reads.
constexpr uint16_t kLastLogonValue = 1007;
// Tag written into the first two bytes of the key record built by GetUserKeys.
constexpr uint16_t kKeyRecordTag = 528;

// Tolerates a null status, since internal callers pass nullptr.
void ClearStatus(tdVKRVALIDATE* status) {
  if (status) std::memset(status, 0, sizeof *status);
}

void SetDatesNow(tdVKRUSER& r) {
  tdVKRDATE now = CVKRDate::Now().Get();
  // All five dates get the same instant, so the caller's record passes the date checks in
  // FromRecord.
  r.dtLastLogon = r.dtDate2 = r.dtKeyPair = r.dtCreated = r.dtPasswordSet = now;
}

// A user from a caller's record; the dates are checked like every field.
CVKRUser FromRecord(const tdVKRUSER& r) {
  CVKRUser user;
  user.SetFromPublic(r);
  return user;
}

// The user and mini-user records go by name, the password history by identifier, so a user found
// only by name still loses its history only when the identifier was read.
void Remove(const CVKRUser& user) {
  UserDatabase().DeleteByName(user.Name());
  MiniDatabase().DeleteByName(user.Name());
  HistoryDatabase().DeleteByUuid(user.m_userId.bytes);
}

// Deletes a user already read (or only named); records a user created here
// in the delete list first.
void DeleteRead(AccountsHost& host, CVKRUser& user, bool found) {
  // When the user was not found, only its name is known: Remove still runs by name, but no
  // delete-list entry, rewrite or audit follows. Reloading keeps the host's in-memory deleted set
  // in step with the list just written.
  if (found && user.m_creation.Get() == VKR_CREATED_HERE) {
    DeleteListDatabase().AddEntry(user);
    host.ReloadDeletedUsers();
  }
  Remove(user);
  // Removing the primary user rewrites every database, and internal users are never audited.
  if (found && user.m_class.Get() == VKR_CLASS_PRIMARY) RewriteAllDatabases();
  if (found && user.m_class.Get() != VKR_CLASS_INTERNAL)
    AuditAccountEvent(kAuditUserDeleted, {user.Name(), UserClassName(user.m_class.Get())});
}

// A primary user may be one the console already holds. Raises what the
// console's answer asks for; true when the console's record was taken into
// `user` (a user created here, in the administrator-reset state).
bool AskConsole(AccountsHost& host, CVKRUser& user, tdVKRVALIDATE* status) {
  // One zero-filled export record is the buffer, and a local status stands in when the caller gave
  // none.
  std::vector<uint8_t> record(kExportRecordSize, 0);
  tdVKRVALIDATE local{};
  // Preset to unreachable, so a lookup that leaves the answer unchanged ends in false and a normal
  // add.
  uint16_t answer = kConsoleUnreachable;
  LookUpConsoleUser(user.Name(), record.data(), status ? status : &local, &answer);
  if (answer == kConsoleRefused) Raise(VKR_QDADB, kConsoleRefused);
  if (answer != kConsoleHeld && answer != kConsoleAdminReset) return false;
  // The console answers for the name it was asked about, or not at all.
  if (SummariseExportRecord(record.data(), record.size()).name != user.Name()) Raise(VKR_QDADB, answer);
  // A held record is stored whole by ImportUser as the primary user; raising IMPORTEDFIRST then
  // ends the add so AddChecked does not store a second copy.
  if (answer == kConsoleHeld) {
    // The console's own library wrote the record: it is taken as the
    // console vouches for it, with every length still checked.
    ImportRequest request;
    request.user_class = VKR_CLASS_PRIMARY;
    request.accept_unsigned = true;
    request.rights = user.m_rights.Get();
    request.require_private_key = true;
    ImportUser(request, record.data(), record.size());
    Raise(VKR_IMPORTEDFIRST, 0);
  }
  // In the administrator-reset case only the record's identifier and other decoded fields survive;
  // name, class, rights, dates and case flag come from the caller, and every key is cleared
  // because AddChecked builds fresh ones.
  CVKRUser taken = DecodeExportRecord(record.data(), record.size());
  taken.SetName(user.Name());
  taken.m_class.Set(VKR_CLASS_PRIMARY);
  taken.m_creation.Set(VKR_CREATED_HERE);
  taken.m_rights.Set(user.m_rights.Get());
  taken.m_lastLogon = user.m_lastLogon;
  taken.m_created = user.m_created;
  taken.m_passwordSet = user.m_passwordSet;
  taken.m_caseSensitive.Set(user.m_caseSensitive.Get());
  for (auto& w : taken.m_wrapped) w.clear();
  taken.m_logonKeys.clear();
  taken.m_publicKey.clear();
  taken.m_privateKey.reset();
  user = taken;
  // Sets the console-report flag in the workstation configuration record.
  host.Configuration().Record().bConsoleReport = 1;
  return true;
}

CVKRUser AddChecked(AccountsHost& host, CVKRUser user, std::string password, bool case_flag_given,
                    tdVKRVALIDATE* status, bool keep_identifier = false, bool product_record = false) {
  const CVKRUser& actor = host.CurrentUser();
  CVKRUser existing;
  existing.SetName(user.Name());
  // The duplicate check comes before ClearStatus, so a name clash leaves the caller's status as it
  // was.
  if (FindUser(existing)) Raise(VKR_DUPLICATE);
  ClearStatus(status);
  const uint16_t cls = user.m_class.Get();
  // Product records skip the class check; the rights check still runs but passes, because their
  // rights are 0 and nothing is added.
  if (!product_record) CheckMayManage(actor, cls);
  CheckMayGrant(actor, 0, user.m_rights.Get());
  CVKRUser other;
  if (cls == VKR_CLASS_SUPER && UserDatabase().FindSuperUser(other)) Raise(VKR_DUPSUPER);
  if (cls == VKR_CLASS_PRIMARY && UserDatabase().FindPrimaryUser(other)) Raise(VKR_DUPPRIMARY);
  // A console answer that was taken fixes the identifier from the console's record instead of
  // deriving it from the name.
  if (cls == VKR_CLASS_PRIMARY && AskConsole(host, user, status)) keep_identifier = true;

  if (!keep_identifier) crypto::MakeUserIdentifier(user.Name().c_str(), user.m_userId.bytes.data());
  const tdVKRWSCONFIG& c = host.Configuration().Record();
  // A primary user presented as case-sensitive keeps its password's case
  // folded: the console that reports it cannot know the workstation's case.
  if (cls == VKR_CLASS_PRIMARY && case_flag_given) user.m_caseSensitive.Set(0);
  else user.m_caseSensitive.Set(c.bCaseSensitive ? 1 : 0);
  user.m_alpha.Set(c.bAlphaRule ? 1 : 0);
  user.m_mixed.Set(c.bMixedRule ? 1 : 0);
  user.m_minLen.Set(c.iMinLen);
  user.m_maxLife.Set(c.iMaxLife);
  user.m_minLife.Set(c.iMinLife);
  // The history is capped, e.g. a configured 200 becomes kMaxHistory, 150.
  user.m_history.Set(std::min(c.iHistory, kMaxHistory));

  bool high = false;
  // The digest uses the case flag chosen just above; PasswordDigest also reports a flag, kept in
  // m_highChars.
  user.m_passwordHash = PasswordDigest(password, user.m_caseSensitive.Get() != 0, &high);
  user.m_highChars.Set(high ? 1 : 0);
  // K1 and K4 are 16 random bytes each, K2 starts as a copy of K1, and K3 is the workstation key;
  // all of them, with the new key pair, are wrapped before the save.
  host.Random().Fill(user.m_k1.data(), 16);
  user.m_k2 = user.m_k1;
  host.Random().Fill(user.m_k4.data(), 16);
  user.m_k3 = host.WorkstationKey();
  MakeKeyPair(user, c.iKeySize, host.Random());
  user.m_oneTime.Set(0);
  user.m_adminReset.Set(1);
  user.m_field316 = 1;
  user.W(1).clear();
  WrapKeys(user, host);
  SaveUserAndMini(user);
  return user;
}

}  // namespace

namespace {

// The record's dates are set before FromRecord checks them, and the user's own dates are set to
// now again afterwards. The case flag comes from the record's bCaseSensitive, and on success the
// record is refilled from the stored user.
void AddFromRecord(tdVKRUSER& record, const char* password, tdVKRVALIDATE* status, bool product_record) {
  AccountsHost& host = Accounts();
  RequireLogon(host);
  std::string text = BoundedPassword(password);
  SetDatesNow(record);
  CVKRUser user = FromRecord(record);
  user.m_lastLogon = user.m_created = user.m_passwordSet = CVKRDate::Now();
  user.m_creation.Set(VKR_CREATED_HERE);
  CVKRUser saved = AddChecked(host, user, text, record.bCaseSensitive != 0, status, false, product_record);
  saved.GetPublic(&record);
  if (saved.m_class.Get() != VKR_CLASS_INTERNAL)
    AuditAccountEvent(kAuditUserAdded, {saved.Name(), UserClassName(saved.m_class.Get())});
}

}  // namespace

void AddUser(tdVKRUSER& record, const char* password, tdVKRVALIDATE* status) {
  AddFromRecord(record, password, status, false);
}

void AddProductRecordUser(tdVKRUSER& record, const char* password) {
  // Only an internal user with no rights may be added this way, and it gets no status.
  if (record.iClass != VKR_CLASS_INTERNAL || record.lRights != 0) Raise(VKR_NORIGHTS);
  AddFromRecord(record, password, nullptr, true);
}

// The case flag is taken from the user itself, and keep_identifier passes through, so a fixed
// identifier survives AddChecked.
CVKRUser AddUserAs(CVKRUser user, const std::string& password, bool keep_identifier) {
  AccountsHost& host = Accounts();
  RequireLogon(host);
  user.m_lastLogon = user.m_created = user.m_passwordSet = CVKRDate::Now();
  bool case_flag = user.m_caseSensitive.Get() != 0;
  CVKRUser saved = AddChecked(host, user, password, case_flag, nullptr, keep_identifier);
  if (saved.m_class.Get() != VKR_CLASS_INTERNAL)
    AuditAccountEvent(kAuditUserAdded, {saved.Name(), UserClassName(saved.m_class.Get())});
  return saved;
}

void DeleteUser(const char* name) {
  AccountsHost& host = Accounts();
  RequireLogon(host);
  CVKRUser user;
  // Names longer than 101 characters are cut before the lookup.
  user.SetName(FieldText(name, 101));
  bool found = FindUser(user);
  // An unknown name raises nothing: DeleteRead deletes by name and neither audits nor records it.
  if (found) CheckMayManage(host.CurrentUser(), user.m_class.Get());
  DeleteRead(host, user, found);
}

void DeleteProductRecordUser(const char* name) {
  AccountsHost& host = Accounts();
  RequireLogon(host);
  CVKRUser user;
  user.SetName(FieldText(name, 101));
  // An unknown name is no error; a known one must be internal with no rights, and the actor's
  // class is not checked.
  if (!FindUser(user)) return;
  if (user.m_class.Get() != VKR_CLASS_INTERNAL || user.m_rights.Get() != 0) Raise(VKR_NORIGHTS);
  DeleteRead(host, user, true);
}

bool GetUser(tdVKRUSER& record) {
  AccountsHost& host = Accounts();
  RequireLogon(host);
  CVKRUser user;
  user.SetName(FieldText(record.szName, sizeof record.szName));
  // The 20-byte identifier is copied as well, so the record is found by identifier when the name
  // is empty.
  std::memcpy(user.m_userId.bytes.data(), &record.tUserId, 20);
  try {
    ReadUserRecord(user);
  } catch (const CVKRException& e) {
    // NotFound and BadSignature become false with the record untouched; any other error
    // propagates.
    if (e.Code() == VKR_NOTFOUND || e.Code() == VKR_BADSIGNATURE) return false;
    throw;
  }
  user.GetPublic(&record);
  return true;
}

uint16_t CountUsers() {
  RequireLogon(Accounts());
  return UserDatabase().CountLive();
}

void ListUsers(void* buffer, uint16_t count) {
  RequireLogon(Accounts());
  UserDatabase().ListUsers(static_cast<uint8_t*>(buffer), count);
}

void GetCurrentUser(tdVKRUSER& record) {
  AccountsHost& host = Accounts();
  RequireLogon(host);
  host.CurrentUser().GetPublic(&record);
}

// The stored user is found by identifier alone, so the record may carry a new name. Every check
// runs before anything is written, so a refusal changes nothing.
bool ChangeUser(tdVKRUSER& record, tdVKRVALIDATE* status) {
  if (status) status->iReturn = status->iReason = 0;
  AccountsHost& host = Accounts();
  RequireLogon(host);
  const CVKRUser& actor = host.CurrentUser();
  CVKRUser wanted = FromRecord(record);
  const std::string new_name = wanted.Name();
  CVKRUser user;
  user.m_userId = wanted.m_userId;
  if (!FindUser(user)) {
    if (status) status->iReturn = VKR_NOTFOUND;
    return false;
  }
  // Captured before SetFromPublic overwrites them, for the checks and the audit events below.
  const uint16_t old_guests = user.m_guestCount.Get();
  const uint16_t old_disabled = user.m_disabled.Get();
  const uint32_t old_rights = user.m_rights.Get();
  const uint16_t old_class = user.m_class.Get();
  const std::string old_name = user.Name();
  // Not on a user above oneself, not to a class above oneself, and no
  // right one does not hold.
  CheckMayManage(actor, old_class);
  // Both the current and the wanted class must be within reach; e.g. a secondary actor cannot
  // raise a secondary user to primary.
  CheckMayManage(actor, wanted.m_class.Get());
  CheckMayGrant(actor, old_rights, wanted.m_rights.Get());
  // The uniqueness checks run only on a class change, so a primary user kept primary does not
  // clash with itself.
  if (old_class != wanted.m_class.Get()) {
    CVKRUser other;
    if (wanted.m_class.Get() == VKR_CLASS_SUPER && UserDatabase().FindSuperUser(other)) Raise(VKR_DUPSUPER);
    if (wanted.m_class.Get() == VKR_CLASS_PRIMARY && UserDatabase().FindPrimaryUser(other)) Raise(VKR_DUPPRIMARY);
  }
  if (new_name != old_name) {
    CVKRUser clash;
    clash.SetName(new_name);
    if (FindUser(clash)) Raise(VKR_DUPLICATE);
  }
  // The flags that choose how the key chain opens stay as stored: changing
  // them here would lock the user out of its own keys.
  const uint16_t reset = user.m_adminReset.Get(), case_sensitive = user.m_caseSensitive.Get();
  user.SetFromPublic(record);
  user.m_adminReset.Set(reset);
  user.m_caseSensitive.Set(case_sensitive);
  const uint16_t cls = user.m_class.Get();
  if (old_guests != user.m_guestCount.Get() && cls == VKR_CLASS_GUEST) AuditAccountEvent(kAuditGuestLogons);
  // The key material of a logon lives in the mini-user record: read it
  // under the old name before anything is moved.
  {
    // LoadLogonKeys reads the mini-user record by the old name, or unpacks the copy's stored
    // slots; the values go into `user` so the save writes them under the new name.
    CVKRUser keys = user;
    keys.SetName(old_name);
    if (LoadLogonKeys(keys))
      for (int w : {2, 3, 4, 5, 6, 7, 8, 11}) user.W(w) = keys.W(w);
  }
  if (old_disabled != user.m_disabled.Get() && (cls == VKR_CLASS_SECONDARY || cls == VKR_CLASS_GUEST))
    AuditAccountEvent(kAuditEnableDisable,
                      {user.Name(), BuiltinText(static_cast<BuiltinUserString>(user.m_disabled.Get() ? 3210 : 3209))});
  if (new_name != old_name) {
    // The old records are removed by the old name before the save; otherwise both names would
    // remain stored.
    UserDatabase().DeleteByName(old_name);
    MiniDatabase().DeleteByName(old_name);
    AuditAccountEvent(kAuditRename, {old_name, new_name});
  }
  if (old_rights != user.m_rights.Get()) AuditAccountEvent(kAuditRightsChanged, {user.Name()});
  SaveUserAndMini(user);
  user.GetPublic(&record);
  return true;
}

bool LastLoggedOnName(char* buffer) {
  if (!buffer) Raise(VKR_BADAREA);
  std::string text;
  bool ok = ConfigDatabase().GetValue(kLastLogonValue, text);
  // At most 100 characters are copied, upper-cased; the buffer is written even when the value is
  // missing, and the result says whether it was found.
  SetFieldText(buffer, 100, orv::ToUpper(text.substr(0, 100)));
  return ok;
}

void AddToDeleteList(const uint8_t* identifier) {
  if (!identifier) Raise(VKR_BADAREA);
  AccountsHost& host = Accounts();
  CVKRUser user;
  std::memcpy(user.m_userId.bytes.data(), identifier, 20);
  // An unknown identifier is listed without a logon check. A known user needs a logon and the
  // right to manage its class, and is then fully deleted.
  if (!FindUser(user)) {
    user.m_creation.Set(VKR_CREATED_HERE);
    DeleteListDatabase().AddEntry(user);
    host.ReloadDeletedUsers();
    return;
  }
  RequireLogon(host);
  CheckMayManage(host.CurrentUser(), user.m_class.Get());
  // Forcing created-here makes DeleteRead add the user to the delete list whatever its stored
  // origin.
  user.m_creation.Set(VKR_CREATED_HERE);
  DeleteRead(host, user, true);
}

void GetUserKeys(const tdVKRUSER& record, uint8_t* out) {
  AccountsHost& host = Accounts();
  RequireLogon(host);
  if (!out) Raise(VKR_BADAREA);
  // Layout: the tag at offset 0, the public key length at offset 2, and the key bytes from
  // kKeyRecordHead; the buffer must hold 264 bytes plus the key.
  std::memset(out, 0, kKeyRecordHead);
  StoreLE16(out, kKeyRecordTag);
  CVKRUser user;
  user.SetName(FieldText(record.szName, sizeof record.szName));
  std::memcpy(user.m_userId.bytes.data(), &record.tUserId, 20);
  ReadUserRecord(user);
  StoreLE16(out + 2, static_cast<uint16_t>(user.m_publicKey.size()));
  std::memcpy(out + kKeyRecordHead, user.m_publicKey.data(), user.m_publicKey.size());
  // Key providers are outside components that are not installed here: a
  // user that names one has no provider material to give.
  if (user.m_hasKeyProvider) Raise(VKR_NOTFOUND);
}

}  // namespace vkr
