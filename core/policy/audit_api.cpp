// Auditing entry points. They report through their results only: no status
// record, and nothing thrown reaches the caller.
#include "core/base/wrapper.h"
#include "core/policy/audit.h"
#include "core/policy/workstation.h"
#include "vkr/vkr.h"

namespace {

// The configuration as the database holds it now, or false.
bool ReadConfiguration(tdVKRWSCONFIG& config) {
  tdVKRVALIDATE v{};
  return vkr::Guard(&v, vkr::kCatchStandard, [&] { vkr::GetConfiguration(config); }) != 0;
}

}  // namespace

extern "C" {

VKR_API VKRBOOL VKRAuditAdd(const tagAuditEvent* pEvent) {
  if (!pEvent) return 0;
  return vkr::Guard(nullptr, vkr::kCatchStandard, [&] { return vkr::AddAuditEvent(pEvent->iEvent, pEvent->pszText); });
}

VKR_API VKRBOOL InitializeAuditing(void) {
  return vkr::Guard(nullptr, vkr::kCatchStandard, [] {
    tdVKRWSCONFIG config{};
    vkr::StopAuditing();
    if (!ReadConfiguration(config)) return 0;
    return vkr::StartAuditing(config);
  });
}

VKR_API VKRBOOL AuditConfigurationChange(void) {
  return vkr::Guard(nullptr, vkr::kCatchStandard, [] {
    tdVKRWSCONFIG config{};
    if (!ReadConfiguration(config)) return 0;
    return vkr::FollowAuditingSetting(config);
  });
}

VKR_API VKRBOOL PurgeOrvaudit(void) {
  return vkr::Guard(nullptr, vkr::kCatchStandard, [] { return vkr::PurgeAuditLog(); });
}

VKR_API VKRBOOL FlushAuditBuffer(void) {
  return vkr::Guard(nullptr, vkr::kCatchStandard, [] { return vkr::FlushAudit(); });
}

VKR_API VKRBOOL ShutdownAuditing(void) {
  return vkr::Guard(nullptr, vkr::kCatchStandard, [] { return vkr::StopAuditing(); });
}

}  // extern "C"
