// The user entry points' operations: add, delete, read, count, list,
// change, the last logged-on name, the delete list and the key record.
#pragma once

#include <cstdint>
#include <string>

#include "core/users/user.h"
#include "vkr/vkr.h"

namespace vkr {

// The key record of VKRUserSetKeys.
inline constexpr size_t kKeyRecordHead = 264;

// Adds the user described by `record` with `password`; on success the
// record receives the stored user. The status is cleared once the name is
// known to be new.
void AddUser(tdVKRUSER& record, const char* password, tdVKRVALIDATE* status);
// Adds a user of the kernel's own making (kernel creation): no logon check,
// the class limits of the kernel user.
// keep_identifier: the user comes with its fixed identifier (the guest).
CVKRUser AddUserAs(CVKRUser user, const std::string& password, bool keep_identifier = false);
void DeleteUser(const char* name);
// The product's own records kept as users (boot-lock removal requests):
// internal, without rights, placed and withdrawn whatever the logged-on
// user's class; the caller decides who may.
void AddProductRecordUser(tdVKRUSER& record, const char* password);
void DeleteProductRecordUser(const char* name);
// False (status untouched) when there is no such user.
bool GetUser(tdVKRUSER& record);
uint16_t CountUsers();
void ListUsers(void* buffer, uint16_t count);
void GetCurrentUser(tdVKRUSER& record);
// False with NotFound (10) in the status when the identifier is unknown.
bool ChangeUser(tdVKRUSER& record, tdVKRVALIDATE* status);
bool LastLoggedOnName(char* buffer);
void AddToDeleteList(const uint8_t* identifier);
void GetUserKeys(const tdVKRUSER& record, uint8_t* key_record);

}  // namespace vkr
