// Workstation policy entry points: the configuration, the messages, the
// uninstall and boot-lock checks, boot-lock removal requests and the host
// window's notifications.
#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "core/policy/host_window.h"
#include "core/policy/policy_host.h"
#include "core/policy/workstation.h"
#include "vkr/vkr.h"

namespace {

// A null argument raises BadArea inside the guarded call, so each entry point reports a missing
// record instead of dereferencing it.
template <class T>
T& Checked(T* p) {
  if (!p) vkr::Raise(VKR_BADAREA);
  return *p;
}

// Always reports success, even for a window or identifier of 0. Since the window is shared, a null
// window makes notices of every kind return false.
VKRBOOL Register(vkr::HostNotice kind, void* window, uint16_t id) {
  vkr::RegisterHostWindow(kind, window, id);
  return 1;
}

}  // namespace

extern "C" {

// Returns the stored record, not the session's copy. The session record is reset to number 1 and
// re-read from the database first.
VKR_API VKRBOOL VKRWSConfigGet(tdVKRWSCONFIG* pConfig, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::GetConfiguration(Checked(pConfig)); });
}

// Needs the policy right. The caller's record comes back with its new change date, exactly as it
// was saved.
VKR_API VKRBOOL VKRWSConfigSet(tdVKRWSCONFIG* pConfig, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::SetConfiguration(Checked(pConfig)); });
}

// The same right guards both: a configuration change is a policy change.
VKR_API VKRBOOL VKRWSPasswordSet(tdVKRWSCONFIG* pConfig, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::SetConfiguration(Checked(pConfig)); });
}

// The lambda yields GetMessage's result, which says whether the database held the value; text too
// long for szText raises BadArea.
VKR_API VKRBOOL VKRWSMessageGet(tdVKRWSMESSAGE* pMessage, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { return vkr::GetMessage(Checked(pMessage)); });
}

VKR_API VKRBOOL VKRWSMessageSet(tdVKRWSMESSAGE* pMessage, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::SetMessage(Checked(pMessage)); });
}

// pValidate goes both to Guard and to IsOkToUninstall, which reads its iMode and may write
// iLoggedOn and the logon failure details into it.
VKR_API VKRBOOL VKRIsOkToUninstall(tdVKRLOGON* pLogon, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard,
                    [&] { return vkr::IsOkToUninstall(Checked(pLogon), pValidate); });
}

// A null pRequest is refused before it is read. Request 1 only audits; any other value hands the
// workstation key back in the logon record.
VKR_API VKRBOOL VKRIsOkToChangeBootLock(tdVKRLOGON* pLogon, const uint16_t* pRequest, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard,
                    [&] { return vkr::IsOkToChangeBootLock(Checked(pLogon), Checked(pRequest), pValidate); });
}

// A null identifier yields false without consulting the host; with no host installed, Policy still
// raises NotOpen inside the guard.
VKR_API VKRBOOL VKRIsUuidDeleted(const uint8_t* pUuid) {
  return vkr::Guard(nullptr, vkr::kCatchStandard, [&] { return pUuid && vkr::Policy().IsDeletedUser(pUuid); });
}

// Uses the storage catch set. A null name or buffer raises BadArea, and a name that is not found
// returns false with the buffer untouched.
VKR_API VKRBOOL VKRWSGetMiniUser(const char* pszName, void* pBuffer, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStorage, [&] {
    return vkr::GetMiniUserRecord(pszName, static_cast<uint8_t*>(pBuffer));
  });
}

// Any non-zero ulFlag asks for the flagged request. The call needs the boot-lock right and adds an
// internal user through the host.
VKR_API VKRBOOL VKRRequestBootlockRemove(uint32_t ulFlag, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard | vkr::kCatchDb | vkr::kCatchFile,
                    [&] { vkr::RequestBootLockRemoval(ulFlag != 0); });
}

// Returns 1 whatever Guard yields, so a missing right or a failed delete shows only in pValidate.
VKR_API VKRBOOL VKRCancelBootlockRemove(tdVKRVALIDATE* pValidate) {
  vkr::Guard(pValidate, vkr::kCatchStandard, [] { vkr::CancelBootLockRemoval(); });
  return 1;
}

// *pulFlagged becomes 1 only when the flagged request user exists. The result is true when either
// request user exists.
VKR_API VKRBOOL VKRQueryBootlockRemove(uint32_t* pulFlagged, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    uint32_t& out = Checked(pulFlagged);
    bool flagged = false;
    const bool any = vkr::QueryBootLockRemoval(flagged);
    out = flagged ? 1 : 0;
    return any;
  });
}

// Unguarded and without a status record: false means no window, no identifier for the kind, or no
// poster that delivered it.
VKR_API VKRBOOL ScreenLockConfigurationChange(void) { return vkr::NotifyHostWindow(vkr::HostNotice::kScreenLock); }
VKR_API VKRBOOL ShutdownQdautoForUninstall(void) { return vkr::NotifyHostWindow(vkr::HostNotice::kUninstall); }

// Each kind stores its own identifier but all kinds share one window, so the last of these calls
// sets the window for every kind.
VKR_API VKRBOOL PrepareForScreenLockChanges(void* hWindow, uint16_t iId) {
  return Register(vkr::HostNotice::kScreenLock, hWindow, iId);
}
VKR_API VKRBOOL PrepareForSecureDirChanges(void* hWindow, uint16_t iId) {
  return Register(vkr::HostNotice::kSecureDir, hWindow, iId);
}
VKR_API VKRBOOL PrepareForAuditChanges(void* hWindow, uint16_t iId) {
  return Register(vkr::HostNotice::kAudit, hWindow, iId);
}
VKR_API VKRBOOL PrepareForUninstall(void* hWindow, uint16_t iId) {
  return Register(vkr::HostNotice::kUninstall, hWindow, iId);
}

VKR_API VKRBOOL VKRWSGroupAdd(void) { return 1; }
VKR_API VKRBOOL VKRWSGroupDelete(void) { return 1; }
VKR_API VKRBOOL VKRWSGroupGet(void) { return 1; }
VKR_API VKRBOOL VKRWSGroupGetCount(void) { return 1; }
VKR_API VKRBOOL VKRWSGroupGetList(void) { return 1; }
VKR_API VKRBOOL VKRWSGroupSet(void) { return 1; }
VKR_API VKRBOOL VKRWSProductAdd(void) { return 1; }
VKR_API VKRBOOL VKRWSProductDelete(void) { return 1; }
VKR_API VKRBOOL VKRWSProductGet(void) { return 1; }
VKR_API VKRBOOL VKRWSProductGetCount(void) { return 1; }
VKR_API VKRBOOL VKRWSProductGetList(void) { return 1; }
VKR_API VKRBOOL VKRWSProductSet(void) { return 1; }

}  // extern "C"
