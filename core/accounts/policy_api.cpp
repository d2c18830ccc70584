// The workstation configuration as the session holds it, for the account
// tools that show the password policy.
#include "core/accounts/accounts_host.h"
#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "vkr/vkr.h"

extern "C" {

VKR_API VKRBOOL VKRWSConfigGet(tdVKRWSCONFIG* pConfig, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    if (!pConfig) vkr::Raise(VKR_BADAREA);
    vkr::CVKRConfig& config = vkr::Accounts().Configuration();
    config.SetRecordNumber(vkr::kWorkstationConfigRecord);
    config.Read();
    config.CopyToRecord(pConfig);
  });
}

}  // extern "C"
