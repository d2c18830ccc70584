// User import and export, the DOS logon export and the console report.
#include "core/accounts/console.h"
#include "core/accounts/dos_export.h"
#include "core/accounts/transfer.h"
#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "vkr/vkr.h"

namespace {
template <class T>
T& Checked(T* p) {
  if (!p) vkr::Raise(VKR_BADAREA);
  return *p;
}
}  // namespace

extern "C" {

VKR_API VKRBOOL VKRUserExport(const tdVKRTRANSFER* pTransfer, void* pRecord, void* /*pReserved*/,
                              tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    vkr::ExportUser(Checked(pTransfer), static_cast<uint8_t*>(pRecord));
  });
}

VKR_API VKRBOOL VKRUserImport(const tdVKRTRANSFER* pTransfer, const void* pRecord, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStorage, [&] {
    vkr::ImportUserRecord(Checked(pTransfer), static_cast<const uint8_t*>(pRecord));
  });
}

VKR_API VKRBOOL VKRUserPunchDosFat(tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStorage, [] { vkr::PunchDosFat(); });
}

VKR_API VKRBOOL VKRReportPrimary(tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    vkr::ReportOutcome outcome = vkr::ReportPrimaryUser();
    // No installation directory is said plainly; the other ways of not
    // reporting are no errors.
    if (outcome == vkr::ReportOutcome::kNoDirectory) vkr::Raise(VKR_QDADB, vkr::kConsoleUnreachable);
    return outcome == vkr::ReportOutcome::kReported;
  });
}

}  // extern "C"
