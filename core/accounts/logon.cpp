/*
 * Logs users on and off and changes passwords against the key chain, reporting results through
 * tdVKRVALIDATE. Authenticate wraps LogOn, which reads the user's record and logon keys and
 * digests the typed password. LogOn then unwraps the private key, which proves the password, and
 * the session keys, makes the user current, loads the built-in users, applies the age, policy and
 * class rules and saves the record. ValidateCurrent and RecoverLoggedOnUser repeat the unwrap
 * without a full logon. SetOwnPassword and SetUserPassword rewrap the keys under a new digest, and
 * the password history record keeps the digests that may not be used again.
 */
#include "core/accounts/logon.h"

#include <cstring>
#include <new>

#include "core/accounts/accounts_host.h"
#include "core/accounts/audit.h"
#include "core/accounts/keychain.h"
#include "core/accounts/otp.h"
#include "core/accounts/password.h"
#include "core/accounts/user_store.h"
#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/crypto/der.h"
#include "core/crypto/wipe.h"
#include "core/storage/databases.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace vkr {
namespace {

constexpr uint16_t kLastLogonValue = 1007;
// A history record starts with the 20-byte user id, a 16-bit entry count at offset 20 and the
// 32-bit record size at 22; each entry is an 8-byte date followed by a 16-byte digest.
constexpr size_t kHistoryHead = 26;
constexpr size_t kHistoryEntry = 24;

// A null status is allowed and ignored; the detail is always zeroed.
void SetStatus(tdVKRVALIDATE* status, uint16_t code, uint16_t reason) {
  if (!status) return;
  status->iReturn = code;
  status->iReason = reason;
  status->iDetail = 0;
}

void MakeCurrent(AccountsHost& host, const CVKRUser& user) {
  crypto::RsaKeyHandle key = PrivateKeyOf(user);
  host.SetCurrentUser(user, key, PublicKeyOf(user));
}

// The key values a logon opens; a user without them cannot log on.
void ReadForLogon(CVKRUser& user) {
  if (!LoadLogonKeys(user)) Raise(VKR_LOGINFAILURE);
}

// An unknown name is reported as a failed logon, the same as a wrong password; other errors pass
// through unchanged.
void ReadRecordForLogon(CVKRUser& user) {
  try {
    ReadUserRecord(user);
  } catch (const CVKRException& e) {
    if (e.Code() == VKR_NOTFOUND) Raise(VKR_LOGINFAILURE);
    throw;
  }
}

// Compares the policy stored with the user's password (see CopyPolicy) with the workstation's
// current policy.
bool PolicyChanged(const CVKRUser& user, const tdVKRWSCONFIG& c) {
  return user.m_alpha.Get() != (c.bAlphaRule ? 1u : 0u) || user.m_mixed.Get() != (c.bMixedRule ? 1u : 0u) ||
         user.m_minLen.Get() != c.iMinLen;
}

// Steps of the logon after the keys are open: the age, policy and class
// rules. Returns the PWChange reason, 0 for none.
uint16_t ApplyPasswordRules(CVKRUser& user, const std::string& typed, const tdVKRWSCONFIG& c) {
  uint16_t reason = 0;
  const std::time_t now = orv::Now();
  user.m_lastLogon = CVKRDate::Now();
  const std::time_t set = user.m_passwordSet.Time();
  // Age in whole days, or 0 when the set date lies in the future; for example, 200000 seconds give
  // 2 days.
  const long long age = now > set ? static_cast<long long>(now - set) / 86400 : 0;
  // A life of 0 days sets no limit: otherwise every logon of a workstation
  // without a maximum would disable the user.
  if (c.iMinLife && age >= c.iMinLife) reason = kReasonAge;
  // A change of case sensitivity always asks for a new password, since the digest depends on it;
  // other policy changes do so only when the typed password breaks the new rules.
  if (user.m_caseSensitive.Get() != (c.bCaseSensitive ? 1u : 0u)) {
    reason = kReasonRules;
  } else if (PolicyChanged(user, c) && BrokenRule(typed, PolicyOf(c))) {
    reason = kReasonRules;
  }
  if (c.iMaxLife && age >= c.iMaxLife) {
    // The grace count is decremented first: 2 becomes 1 and asks for a change, 1 becomes 0 and
    // disables the user, and 0 stays 0 and disables the user.
    uint16_t grace = user.m_grace.Get();
    if (grace > 0) user.m_grace.Set(--grace);
    if (grace > 0) {
      reason = kReasonAge;
    } else {
      user.m_disabled.Set(1);
      reason = kReasonExpired;
    }
  }
  switch (user.m_class.Get()) {
    // The super user is never asked to change the password and is enabled again at each logon.
    case VKR_CLASS_SUPER:
      reason = 0;
      user.m_disabled.Set(0);
      break;
    case VKR_CLASS_PRIMARY: {
      if (user.m_oneTime.Get() || user.m_adminReset.Get()) reason = kReasonAdminSet;
      CVKRUser super;
      // A disabled primary user is enabled again as long as no super user exists.
      if (user.m_disabled.Get() && !UserDatabase().FindSuperUser(super)) user.m_disabled.Set(0);
      break;
    }
    case VKR_CLASS_SECONDARY:
      if (user.m_oneTime.Get() || user.m_adminReset.Get()) reason = kReasonAdminSet;
      break;
    // Guests are never asked to change the password. Each logon uses up one allowed logon, and a
    // guest with none left is disabled, though this logon still goes on.
    case VKR_CLASS_GUEST:
      reason = 0;
      if (user.m_guestCount.Get() > 0) user.m_guestCount.Set(static_cast<uint16_t>(user.m_guestCount.Get() - 1));
      else user.m_disabled.Set(1);
      break;
    default:
      break;
  }
  return reason;
}

// The logon proper; throws what fails. Returns the PWChange reason.
uint16_t LogOn(AccountsHost& host, const LogonRecord& record) {
  if (host.LoggedOn()) Raise(VKR_NORELOGON);
  LoadKernelUser(host);
  std::string password = BoundedPassword(record.password, sizeof record.password);
  // The text as typed, kept for the one-time password check and for the rule checks after the
  // digest.
  const std::string typed = password;
  CVKRUser user;
  user.SetName(FieldText(record.name, sizeof record.name));
  ReadRecordForLogon(user);
  ReadForLogon(user);
  bool high = false;
  user.m_passwordHash = PasswordDigest(password, user.m_caseSensitive.Get() != 0, &high);
  // A one-time password logon ends here: after its text check, PWChange with AdminSet tells the
  // caller that a password must be set, and no user is made current.
  if (record.one_time) {
    CheckOtpLogonText(user, typed);
    Raise(VKR_PWCHANGE, kReasonAdminSet);
  }
  UnwrapPrivateKey(user);
  // Checked only after the unwrap, so the disabled state is reported only to someone whose
  // password opened the keys.
  if (user.m_disabled.Get()) Raise(VKR_USERDISABLE);
  const bool new_k4 = UnwrapSessionKeys(user, host, true);

  MakeCurrent(host, user);
  try {
    LoadBuiltinUsers(host);
    // Saved with the record below, like the rest of what the logon changes.
    if (new_k4) WrapFourthKey(user, host);
    ConfigDatabase().SetValue(user.Name(), kLastLogonValue);
    MiniDatabase().RefreshHeader();
    host.PublishLoggedOnUser(user);
    const uint16_t c = user.m_class.Get();
    if (c == VKR_CLASS_PRIMARY || c == VKR_CLASS_SUPER) {
      // Records a whole-set conversion left unsigned are signed now; they
      // verify without a signer only until every file has been rewritten.
      const bool unsigned_records = UnsignedRecordsPending();
      if (host.DatabaseRewritten() || unsigned_records) {
        if (RewriteAllDatabases() && unsigned_records) EndUnsignedRecords();
      }
    }
    uint16_t reason = ApplyPasswordRules(user, typed, host.Configuration().Record());
    SaveUserAndMini(user);
    // Made current again so the host holds the user with the changes the rules and the save made.
    MakeCurrent(host, user);
    return reason;
  } catch (...) {
    host.ClearCurrentUser();
    host.WithdrawLoggedOnUser(user.Name());
    throw;
  }
}

void ReportLogonFailure(tdVKRVALIDATE* status, uint16_t code, uint16_t reason) {
  // A response that came too late and a record whose signature does not
  // check are told apart from a wrong password.
  if (code == VKR_OTPTIMEOUT || code == VKR_BADSIGNATURE) SetStatus(status, code, reason);
  else SetStatus(status, VKR_LOGINFAILURE, reason);
}

void AppendHistory(const CVKRUser& user) {
  // keep is the user's history length capped at kMaxHistory; 0 keeps no history at all.
  const uint16_t keep = static_cast<uint16_t>(std::min<unsigned>(user.m_history.Get(), kMaxHistory));
  if (keep == 0) return;
  PasswordHistoryBytes old;
  old.bytes.assign(user.m_userId.bytes.begin(), user.m_userId.bytes.end());
  uint16_t old_count = 0;
  try {
    HistoryDatabase().ReadHistory(old, true);
    old_count = LoadLE16(old.bytes.data() + 20);
  } catch (const CVKRException& e) {
    if (e.Code() != VKR_NOTFOUND) throw;
  }
  // The previous entries, oldest first, as many as the record really holds.
  std::vector<std::array<uint8_t, kHistoryEntry>> entries;
  const size_t avail = old.bytes.size() > kHistoryHead ? (old.bytes.size() - kHistoryHead) / kHistoryEntry : 0;
  for (size_t i = 0; i < std::min<size_t>(old_count, avail); ++i) {
    std::array<uint8_t, kHistoryEntry> e;
    std::memcpy(e.data(), old.bytes.data() + kHistoryHead + i * kHistoryEntry, kHistoryEntry);
    entries.push_back(e);
  }
  std::array<uint8_t, kHistoryEntry> now{};
  CVKRDate::Now().GetBytes(std::span<uint8_t, 8>(now.data(), 8));
  std::memcpy(now.data() + 8, user.m_passwordHash.data(), 16);
  entries.push_back(now);
  // For example, keep 3 with 3 old entries gives 4 entries, and the oldest is dropped.
  if (entries.size() > keep) entries.erase(entries.begin(), entries.end() - keep);
  // Fill from the end, as the record always holds `keep` entries.
  PasswordHistoryBytes h;
  // With keep 3 the record is 26 + 3 x 24 = 98 bytes, and that size is stored at offset 22.
  h.bytes.assign(kHistoryHead + size_t{keep} * kHistoryEntry, 0);
  std::memcpy(h.bytes.data(), user.m_userId.bytes.data(), 20);
  StoreLE16(h.bytes.data() + 20, keep);
  StoreLE32(h.bytes.data() + 22, static_cast<uint32_t>(h.bytes.size()));
  // Fewer entries than keep leave the leading slots zeroed: one old entry plus the new one with
  // keep 3 fill slots 1 and 2.
  size_t first = keep - entries.size();
  for (size_t i = 0; i < entries.size(); ++i)
    std::memcpy(h.bytes.data() + kHistoryHead + (first + i) * kHistoryEntry, entries[i].data(), kHistoryEntry);
  HistoryDatabase().SaveHistory(h);
}

bool InHistory(const CVKRUser& user, const Key16& digest) {
  PasswordHistoryBytes h;
  h.bytes.assign(user.m_userId.bytes.begin(), user.m_userId.bytes.end());
  try {
    HistoryDatabase().ReadHistory(h, true);
  } catch (const CVKRException& e) {
    if (e.Code() == VKR_NOTFOUND) return false;
    throw;
  }
  if (h.bytes.size() < kHistoryHead) return false;
  // The stored count is bounded by the entries the bytes really hold, and each digest is compared
  // from offset 8 of its entry, past the date.
  const size_t count = std::min<size_t>(LoadLE16(h.bytes.data() + 20), (h.bytes.size() - kHistoryHead) / kHistoryEntry);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = h.bytes.data() + kHistoryHead + i * kHistoryEntry + 8;
    if (std::memcmp(e, digest.data(), 16) == 0) return true;
  }
  return false;
}

// Stores the workstation policy the new password was checked against, for PolicyChanged at later
// logons.
void CopyPolicy(CVKRUser& user, const tdVKRWSCONFIG& c) {
  user.m_alpha.Set(c.bAlphaRule ? 1 : 0);
  user.m_mixed.Set(c.bMixedRule ? 1 : 0);
  user.m_caseSensitive.Set(c.bCaseSensitive ? 1 : 0);
  user.m_minLen.Set(c.iMinLen);
  user.m_maxLife.Set(c.iMaxLife);
  user.m_minLife.Set(c.iMinLife);
  user.m_history.Set(std::min(c.iHistory, kMaxHistory));
}

// K2 equal to K1 is what UnwrapPrivateKey expects outside reset state, where W7 gives both.
void NewK1(CVKRUser& user, AccountsHost& host) {
  host.Random().Fill(user.m_k1.data(), user.m_k1.size());
  user.m_k2 = user.m_k1;
}

}  // namespace

// Returns 1 only for a logon with nothing to change; a required change returns 0 with PWChange and
// its reason in the status.
VKRBOOL Authenticate(const LogonRecord* record, tdVKRVALIDATE* status) noexcept {
  try {
    if (!record) Raise(VKR_BADAREA);
    AccountsHost& host = Accounts();
    if (host.LoggedOn()) Raise(VKR_NORELOGON);
    uint16_t reason = 0;
    try {
      reason = LogOn(host, *record);
    } catch (const CVKRException& e) {
      // PWChange and NoRelogon reach the outer handler, which copies the exception to the status;
      // every other logon error goes through ReportLogonFailure.
      if (e.Code() == VKR_PWCHANGE || e.Code() == VKR_NORELOGON) throw;
      ReportLogonFailure(status, e.Code(), e.Reason());
      return 0;
    } catch (const orv::FileError& e) {
      ReportLogonFailure(status, VKR_FILESYS, static_cast<uint16_t>(e.cause()));
      return 0;
    }
    SetStatus(status, reason ? VKR_PWCHANGE : VKR_OK, reason);
    return reason ? 0 : 1;
  } catch (const CVKRException& e) {
    e.CopyToStatus(status);
  } catch (const std::bad_alloc&) {
    SetStatus(status, VKR_LOGINFAILURE, 0);
  } catch (...) {
    SetStatus(status, VKR_LOGINFAILURE, 0);
  }
  return 0;
}

// Proves the typed password against the current user's stored keys without changing the session;
// any failure reports LoginFailure and keeps the exception's reason.
VKRBOOL ValidateCurrent(const char* password, tdVKRVALIDATE* status) noexcept {
  try {
    AccountsHost& host = Accounts();
    RequireLogon(host);
    CVKRUser user = host.CurrentUser();
    ReadRecordForLogon(user);
    ReadForLogon(user);
    std::string text = BoundedPassword(password);
    user.m_passwordHash = PasswordDigest(text, user.m_caseSensitive.Get() != 0);
    UnwrapPrivateKey(user);
    SetStatus(status, VKR_OK, 0);
    return 1;
  } catch (const CVKRException& e) {
    SetStatus(status, VKR_LOGINFAILURE, e.Reason());
  } catch (...) {
    SetStatus(status, VKR_LOGINFAILURE, 0);
  }
  return 0;
}

// Rebuilds the session for a named user from a digest instead of a password; make_k4 is off, so a
// user without W12 fails here.
void RecoverLoggedOnUser(const std::string& name, const Key16& digest, tdVKRVALIDATE* status) noexcept {
  AccountsHost* host = InstalledAccountsHost();
  try {
    if (!host) Raise(VKR_NOTOPEN);
    LoadKernelUser(*host);
    CVKRUser user;
    user.SetName(name);
    ReadRecordForLogon(user);
    ReadForLogon(user);
    user.m_passwordHash = digest;
    UnwrapPrivateKey(user);
    UnwrapSessionKeys(user, *host);
    LoadBuiltinUsers(*host);
    MakeCurrent(*host, user);
    SetStatus(status, VKR_OK, 0);
  } catch (const CVKRException& e) {
    SetStatus(status, VKR_LOGINFAILURE, e.Reason());
  } catch (...) {
    SetStatus(status, VKR_LOGINFAILURE, 0);
  }
}

// Releases the kernel user's private key and wipes the workstation key before the user is cleared;
// without a logon this does nothing.
void LogOff() {
  AccountsHost& host = Accounts();
  if (!host.LoggedOn()) return;
  std::string name = host.CurrentUser().Name();
  host.WithdrawLoggedOnUser(name);
  SetPrivateKey(host.KernelUser(), nullptr);
  crypto::Wipe(host.WorkstationKey().data(), host.WorkstationKey().size());
  host.ClearCurrentUser();
}

void SetOwnPassword(PasswordRecord& record) {
  AccountsHost& host = Accounts();
  RequireLogon(host);
  CVKRUser user = host.CurrentUser();
  if (IsGuest(user)) Raise(VKR_NORIGHTS);
  const tdVKRWSCONFIG& c = host.Configuration().Record();

  // The old password is digested with the user's stored case sensitivity, the new one with the
  // workstation's current setting.
  std::string old_text = BoundedPassword(record.old_password, sizeof record.old_password);
  Key16 old_digest = PasswordDigest(old_text, user.m_caseSensitive.Get() != 0);
  // Both digests are written into the caller's record before the checks, so they are there even
  // when the change is refused.
  std::memcpy(record.old_digest, old_digest.data(), 16);

  std::string new_text = BoundedPassword(record.new_password, sizeof record.new_password);
  CheckPasswordRules(new_text, PolicyOf(c));
  SetFieldText(record.new_password, sizeof record.new_password, new_text);
  bool high = false;
  Key16 new_digest = PasswordDigest(new_text, c.bCaseSensitive != 0, &high);
  std::memcpy(record.new_digest, new_digest.data(), 16);

  // The old password must match the session's digest, and a new password equal to the old one or
  // found in the history is refused.
  if (old_digest != user.m_passwordHash) Raise(VKR_LOGINFAILURE);
  if (new_digest == old_digest || InHistory(user, new_digest)) Raise(VKR_PASSWORDREUSE);

  CopyPolicy(user, c);
  user.m_highChars.Set(high ? 1 : 0);
  user.m_passwordHash = new_digest;
  user.m_passwordSet = CVKRDate::Now();
  user.m_disabled.Set(0);
  // Clearing the reset and one-time state makes the next logon use W7 and the K2-wrapped W5.
  user.m_adminReset.Set(0);
  user.m_oneTime.Set(0);
  // A new K1, with K2 equal to it, and a full rewrap under the new digest; the history gets the
  // new digest only after the save.
  NewK1(user, host);
  WrapKeys(user, host);
  SaveUserAndMini(user);
  host.PublishLoggedOnUser(user);
  MakeCurrent(host, user);
  AppendHistory(user);
}

void SetUserPassword(const tdVKRUSER& target_record, const char* password) {
  AccountsHost& host = Accounts();
  RequireLogon(host);
  const CVKRUser& admin = host.CurrentUser();
  const uint16_t admin_class = admin.m_class.Get();
  // Only primary and super users may set a password, and only the super user may set one for a
  // user not created here.
  if (admin_class != VKR_CLASS_PRIMARY && admin_class != VKR_CLASS_SUPER) Raise(VKR_NORIGHTS);
  CVKRUser target;
  target.SetName(FieldText(target_record.szName, sizeof target_record.szName));
  ReadUserRecord(target);
  if (target.m_creation.Get() != VKR_CREATED_HERE && admin_class != VKR_CLASS_SUPER) Raise(VKR_NORIGHTS);
  if (!(admin.m_rights.Get() & VKR_RIGHT_SET_PASSWORD)) Raise(VKR_NORIGHTS);
  // Whoever sets a password can open that user's keys: not above one's own class.
  CheckMayManage(admin, target.m_class.Get());
  // Only an administering session holds the kernel user's private key, which UnwrapSessionKeys
  // opened from W6.
  crypto::RsaKeyHandle kernel_key = PrivateKeyOf(host.KernelUser());
  if (!kernel_key) Raise(VKR_NORIGHTS);

  std::string text = BoundedPassword(password);
  target.m_passwordHash = PasswordDigest(text, target.m_caseSensitive.Get() != 0);
  target.m_passwordSet = CVKRDate::Now();
  target.m_disabled.Set(0);
  target.m_adminReset.Set(1);
  target.m_oneTime.Set(1);

  if (!LoadLogonKeys(target)) Raise(VKR_NOPRIVATE);
  // K1 comes from W10 with the kernel key and the private key from W9 with K1; K2 from W8 and K4
  // from W12 then come with that private key.
  target.m_k1 = Key16{};
  Bytes k1 = RsaPrivateDecrypt(target.W(10), kernel_key);
  if (k1.size() != 16 || target.W(10).empty()) Raise(VKR_NOPRIVATE);
  std::copy(k1.begin(), k1.end(), target.m_k1.begin());
  Bytes ber = Rc4Crypt(target.W(9), target.m_k1.data(), 16);
  crypto::RsaKeyHandle key = crypto::DecodePrivateKeyBer(ber.data(), ber.size());
  crypto::Wipe(ber.data(), ber.size());
  SetPrivateKey(target, key);
  Bytes k2 = RsaPrivateDecrypt(target.W(8), key);
  if (k2.size() != 16) Raise(VKR_NOPRIVATE);
  std::copy(k2.begin(), k2.end(), target.m_k2.begin());
  // K3 and K4 of the target, without touching this session's keys.
  target.m_k3 = host.WorkstationKey();
  Bytes k4 = RsaPrivateDecrypt(target.W(12), key);
  if (k4.size() != 16) Raise(VKR_NOPRIVATE);
  std::copy(k4.begin(), k4.end(), target.m_k4.begin());

  // Rewrapping with reset and one-time state set stores W3 and W8 for the reset path and W5 in the
  // clear, so at the next logon a primary or secondary target is asked for a new password.
  NewK1(target, host);
  WrapKeys(target, host);
  SaveUserAndMini(target);
}

}  // namespace vkr
