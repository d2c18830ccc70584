// Reading and writing users as the account operations need them, and the
// rules on who may act on whom.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/accounts/accounts_host.h"
#include "core/users/user.h"

namespace vkr {

// The largest password history a record can hold with room to spare.
inline constexpr uint16_t kMaxHistory = 150;

// Reads the user record by name (by identifier when the name is empty),
// checking its signature: NotFound (10), BadSignature (16).
void ReadUserRecord(CVKRUser& user);
// The same, false when there is no such user.
bool FindUser(CVKRUser& user);

// The user record. A user kept out of the mini-user database (not
// DOS-loggable) carries the key values a logon opens in the record itself,
// or it could never log on.
void SaveUserRecord(const CVKRUser& user);
// The mini-user record for a DOS-loggable user; removed for the others.
void SaveMiniRecord(const CVKRUser& user);
void SaveUserAndMini(const CVKRUser& user);
// The key values a logon opens (W2-W8, W11 as the mini-user record keeps
// them): from the mini-user record, else from the user record already read.
// False when the user has neither.
bool LoadLogonKeys(CVKRUser& user);

// Loads "VKR_KERNEL" into the session, keeping an unwrapped private key.
void LoadKernelUser(AccountsHost& host);
// Loads "VKR_CONSOLE" and "VKR_OTP"; the flags say which exist.
void LoadBuiltinUsers(AccountsHost& host);

// Raises NoIandA (19) unless the process is logged on.
void RequireLogon(AccountsHost& host);

// Who may act on whom: a user may not create, change or delete a user of a
// higher class, nor grant rights it does not hold. The built-in internal
// users (kernel creation) may do anything. NoRights (31) otherwise.
void CheckMayManage(const CVKRUser& actor, uint16_t target_class);
void CheckMayGrant(const CVKRUser& actor, uint32_t old_rights, uint32_t new_rights);

// The guest's fixed identifier.
bool IsGuest(const CVKRUser& user);

}  // namespace vkr
