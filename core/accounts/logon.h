// Logon, logoff, re-validation, the recovery of a user logged on in another
// process, and password changes.
#pragma once

#include <cstdint>
#include <string>

#include "core/users/user.h"
#include "vkr/vkr.h"

namespace vkr {

// Reasons of PWChange (27).
enum PasswordChangeReason : uint16_t {
  kReasonAge = 2003,
  kReasonRules = 2006,
  kReasonAdminSet = 2007,
  kReasonExpired = 2008,
};

// The logon record (356 + 2 bytes) and the password record (546 bytes).
struct LogonRecord {
  char name[100];
  char password[256];
  uint16_t one_time;
};
static_assert(sizeof(LogonRecord) == 358);

struct PasswordRecord {
  char new_password[256];
  char old_password[256];
  uint8_t unused[2];
  uint8_t new_digest[16];
  uint8_t old_digest[16];
};
static_assert(sizeof(PasswordRecord) == 546);
static_assert(offsetof(PasswordRecord, new_digest) == 514);
static_assert(offsetof(PasswordRecord, old_digest) == 530);

// The whole logon, with its own status handling: 1 logged on without a
// request; 0 otherwise (PWChange 27 with the process logged on, or a
// failure with the process logged off).
VKRBOOL Authenticate(const LogonRecord* record, tdVKRVALIDATE* status) noexcept;
// Re-proves the logged-on user's password.
VKRBOOL ValidateCurrent(const char* password, tdVKRVALIDATE* status) noexcept;
// Logs this process on as the user named in the shared state with its
// digest, without any rule; iReturn 0 on success, 9 on failure.
void RecoverLoggedOnUser(const std::string& name, const Key16& digest, tdVKRVALIDATE* status) noexcept;
// Forgets the logged-on user of this process and, when it is the one the
// workstation shares, of every process that starts later.
void LogOff();

void SetOwnPassword(PasswordRecord& record);
void SetUserPassword(const tdVKRUSER& target, const char* password);

}  // namespace vkr
