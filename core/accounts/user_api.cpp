// User, logon and password entry points.
#include <cstring>
#include <string>

#include "core/accounts/audit.h"
#include "core/accounts/logon.h"
#include "core/accounts/user_ops.h"
#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "vkr/vkr.h"

// The public structs and the internal records must match byte for byte, because the entry points
// below reinterpret one as the other; the offset checks pin two fields so a layout change fails
// the build.
static_assert(sizeof(tdVKRLOGON) == sizeof(vkr::LogonRecord));
static_assert(sizeof(tdVKRPASSWORD) == sizeof(vkr::PasswordRecord));
static_assert(offsetof(tdVKRLOGON, bOneTime) == 356);
static_assert(offsetof(tdVKRPASSWORD, abNewDigest) == 514);

namespace {
// A null caller pointer raises BadArea (7) before anything is read through it; otherwise the
// pointee is returned as a reference.
template <class T>
T& Checked(T* p) {
  if (!p) vkr::Raise(VKR_BADAREA);
  return *p;
}
}  // namespace

extern "C" {

// Authentication and validation take the caller's status directly instead of going through Guard,
// so they fill pValidate themselves.
VKR_API VKRBOOL VKRUserAuthenticate(const tdVKRLOGON* pLogon, tdVKRVALIDATE* pValidate) {
  return vkr::Authenticate(reinterpret_cast<const vkr::LogonRecord*>(pLogon), pValidate);
}

VKR_API VKRBOOL VKRUserValidate(const char* pszPassword, tdVKRVALIDATE* pValidate) {
  return vkr::ValidateCurrent(pszPassword, pValidate);
}

// Always reports success; it takes no status and checks nothing.
VKR_API VKRBOOL VKRUserIsPWValid(void) { return 1; }

VKR_API VKRBOOL VKRUserLogoff(tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [] { vkr::LogOff(); });
}

VKR_API VKRBOOL VKRPasswordSet(tdVKRPASSWORD* pPassword, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    vkr::SetOwnPassword(reinterpret_cast<vkr::PasswordRecord&>(Checked(pPassword)));
    // The audit runs only after SetOwnPassword returns; a raised error skips it.
    vkr::AuditAccountEvent(vkr::kAuditOwnPassword);
  });
}

VKR_API VKRBOOL VKRPasswordUserSet(tdVKRUSER* pUser, const char* pszPassword, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    vkr::SetUserPassword(Checked(pUser), pszPassword);
    // The audited name is read from the caller's struct after the change, bounded by the field
    // width so an unterminated name is not overrun.
    vkr::AuditAccountEvent(vkr::kAuditPasswordSetByAdmin,
                           {std::string(pUser->szName, strnlen(pUser->szName, sizeof pUser->szName))});
  });
}

VKR_API VKRBOOL VKRUserAdd(tdVKRUSER* pUser, const char* pszPassword, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStorage | vkr::kCatchMemoryClearReason | vkr::kCatchAny,
                    [&] { vkr::AddUser(Checked(pUser), pszPassword, pValidate); });
}

VKR_API VKRBOOL VKRUserDelete(const char* pszName, tdVKRVALIDATE* pValidate) {
  // Checked on a char pointer yields its first character, and taking its address gives back the
  // same pointer, now known to be non-null.
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::DeleteUser(&Checked(pszName)); });
}

VKR_API VKRBOOL VKRUserGet(tdVKRUSER* pUser, tdVKRVALIDATE* pValidate) {
  // Zeroing first matters because GetUser returns false for an unknown user without touching the
  // status, so the caller sees false with zero codes.
  if (pValidate) pValidate->iReturn = pValidate->iReason = 0;
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { return vkr::GetUser(Checked(pUser)); });
}

VKR_API VKRBOOL VKRUserGetCount(uint16_t* pCount, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard | vkr::kCatchFile, [&] {
    // The count is zeroed before CountUsers runs, so a failure leaves 0 in the caller's variable
    // instead of an old value.
    Checked(pCount) = 0;
    *pCount = vkr::CountUsers();
  });
}

VKR_API VKRBOOL VKRUserGetList(void* pBuffer, uint16_t iCount, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::ListUsers(pBuffer, iCount); });
}

VKR_API VKRBOOL VKRUserGetCurrent(tdVKRUSER* pUser, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::GetCurrentUser(Checked(pUser)); });
}

VKR_API VKRBOOL VKRUserSet(tdVKRUSER* pUser, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard | vkr::kCatchFile,
                    [&] { return vkr::ChangeUser(Checked(pUser), pValidate); });
}

VKR_API VKRBOOL VKRUserLastLog(char* pszName, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { return vkr::LastLoggedOnName(pszName); });
}

VKR_API VKRBOOL VKRUserAddDeleteList(const uint8_t* pUserId, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::AddToDeleteList(pUserId); });
}

VKR_API VKRBOOL VKRUserSetKeys(tdVKRUSER* pUser, void* pKeyRecord, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard,
                    [&] { vkr::GetUserKeys(Checked(pUser), static_cast<uint8_t*>(pKeyRecord)); });
}

}  // extern "C"
