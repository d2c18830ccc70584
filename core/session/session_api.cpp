// Session entry points.
#include "core/base/exception.h"
#include "core/session/accounts_host.h"
#include "core/session/kernel.h"
#include "core/base/wrapper.h"
#include "vkr/vkr.h"

extern "C" {

VKR_API VKRBOOL VKRInit(tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [pValidate] {
    vkr::CVKRKernel& kernel = vkr::Kernel();
    bool result = kernel.StartUp();
    // A user logged on in another process makes this one act as that user.
    if (kernel.Hooks().recover_logged_on_user) kernel.Hooks().recover_logged_on_user(pValidate);
    else vkr::RecoverSharedLogon(pValidate);
    return result;
  });
}

VKR_API VKRBOOL VKRTerm(tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [] { vkr::Kernel().End(); });
}

}  // extern "C"
