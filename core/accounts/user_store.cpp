/*
 * Reads and writes users for the account operations and applies the class and rights rules. Reads
 * go through the user database with the signature checked. A save either writes a DOS-loggable
 * user's mini-user record and strips the logon slots from the main record, or packs slots 5–8 into
 * the main record and removes the mini-user record. LoadLogonKeys undoes either form. The built-in
 * kernel, console and OTP users are loaded into the host session.
 */
#include "core/accounts/user_store.h"

#include <algorithm>

#include "core/accounts/keychain.h"
#include "core/base/exception.h"
#include "core/storage/databases.h"
#include "core/users/builtin_users.h"

namespace vkr {
namespace {

// Lower is mightier.
int Rank(uint16_t user_class) {
  // Any class not listed, the guest included, ranks lowest at 5.
  switch (user_class) {
    case VKR_CLASS_INTERNAL: return 0;
    case VKR_CLASS_SUPER: return 1;
    case VKR_CLASS_PRIMARY: return 2;
    case VKR_CLASS_SECONDARY: return 3;
    case VKR_CLASS_KEYLIST: return 4;
    default: return 5;  // guest
  }
}

bool LoadBuiltin(CVKRUser& into, BuiltinUserString name) {
  CVKRUser user;
  user.SetName(BuiltinText(name));
  if (!FindUser(user)) return false;
  // A key unwrapped at logon stays with the session's copy.
  auto key = into.m_privateKey;
  into = user;
  if (!into.m_privateKey) into.m_privateKey = key;
  return true;
}

}  // namespace

void ReadUserRecord(CVKRUser& user) { UserDatabase().ReadUser(user, true); }

bool FindUser(CVKRUser& user) {
  try {
    ReadUserRecord(user);
    return true;
  } catch (const CVKRException& e) {
    // Only NotFound becomes false; BadSignature and other errors still propagate.
    if (e.Code() == VKR_NOTFOUND) return false;
    throw;
  }
}

namespace {
// Slots packed into the user record, in this order, for users without a mini-user record.
constexpr int kLogonKeySlots[] = {5, 6, 7, 8};
}  // namespace

void SaveUserRecord(const CVKRUser& user) {
  if (user.KeptInMini()) {
    // The mini-user record holds the logon keys, so any copy in the main record is left out.
    if (user.m_logonKeys.empty()) {
      UserDatabase().SaveUser(user);
      return;
    }
    CVKRUser copy = user;
    copy.m_logonKeys.clear();
    UserDatabase().SaveUser(copy);
    return;
  }
  CVKRUser copy = user;
  Bytes& packed = copy.m_logonKeys;
  packed.clear();
  // Each slot is written as a two-byte little-endian length and then its bytes; e.g. slot lengths
  // 3, 0, 0 and 0 give 03 00 plus three bytes, followed by three 00 00 pairs.
  for (int w : kLogonKeySlots) {
    const Bytes& v = user.W(w);
    // A length must fit in its two-byte prefix.
    if (v.size() > 0xFFFF) Raise(VKR_BADAREA);
    packed.push_back(static_cast<uint8_t>(v.size()));
    packed.push_back(static_cast<uint8_t>(v.size() >> 8));
    packed.insert(packed.end(), v.begin(), v.end());
  }
  UserDatabase().SaveUser(copy);
}

void SaveMiniRecord(const CVKRUser& user) {
  if (user.KeptInMini()) MiniDatabase().SaveMini(user);
  else MiniDatabase().DeleteByName(user.Name());
}

void SaveUserAndMini(const CVKRUser& user) {
  SaveUserRecord(user);
  SaveMiniRecord(user);
}

bool LoadLogonKeys(CVKRUser& user) {
  try {
    MiniDatabase().ReadMini(user.Name(), user);
    return true;
  } catch (const CVKRException& e) {
    // Only a missing mini-user record falls back to the packed slots; any other error propagates.
    if (e.Code() != VKR_NOTFOUND) throw;
  }
  const Bytes& packed = user.m_logonKeys;
  if (packed.empty()) return false;
  size_t at = 0;
  for (int w : kLogonKeySlots) {
    // Since `at` never passes the size, these subtractions cannot wrap, and a truncated length or
    // body raises BadArea.
    if (packed.size() - at < 2) Raise(VKR_BADAREA);
    size_t n = packed[at] | size_t{packed[at + 1]} << 8;
    at += 2;
    if (packed.size() - at < n) Raise(VKR_BADAREA);
    user.W(w).assign(packed.begin() + static_cast<std::ptrdiff_t>(at), packed.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return true;
}

void LoadKernelUser(AccountsHost& host) {
  if (!LoadBuiltin(host.KernelUser(), kStrKernelName)) Raise(VKR_NOTFOUND);
}

void LoadBuiltinUsers(AccountsHost& host) {
  host.ConsoleLoaded() = LoadBuiltin(host.ConsoleUser(), kStrConsoleName) ? 1 : 0;
  host.HolderLoaded() = LoadBuiltin(host.OtpHolder(), kStrOtpName) ? 1 : 0;
}

void RequireLogon(AccountsHost& host) {
  if (!host.LoggedOn()) Raise(VKR_NOIANDA);
}

void CheckMayManage(const CVKRUser& actor, uint16_t target_class) {
  int mine = Rank(actor.m_class.Get());
  // Rank 0 (internal) may act on anyone. Others may act on their own rank or lower but never on
  // internal users; e.g. a primary actor may manage primary or secondary users but not the super
  // user.
  if (mine == 0) return;
  if (target_class == VKR_CLASS_INTERNAL || Rank(target_class) < mine) Raise(VKR_NORIGHTS);
}

void CheckMayGrant(const CVKRUser& actor, uint32_t old_rights, uint32_t new_rights) {
  uint16_t c = actor.m_class.Get();
  if (c == VKR_CLASS_INTERNAL || c == VKR_CLASS_SUPER) return;
  // Only newly added bits are checked, so removing rights is never refused; e.g. old 0101 and new
  // 0111 add 0010, which the actor must hold.
  uint32_t added = new_rights & ~old_rights;
  if (added & ~actor.m_rights.Get()) Raise(VKR_NORIGHTS);
}

bool IsGuest(const CVKRUser& user) {
  // Compares the identifier's leading bytes with the guest's fixed identifier.
  return std::equal(kGuestUuid.begin(), kGuestUuid.end(), user.m_userId.bytes.begin());
}

}  // namespace vkr
