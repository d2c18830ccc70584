// Session entry points.
#include "core/base/exception.h"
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
    return result;
  });
}

VKR_API VKRBOOL VKRTerm(tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [] { vkr::Kernel().End(); });
}

VKR_API VKRBOOL VKRCreateNewKernel(void* /*pInstall*/, tdVKRVALIDATE* pValidate) {
  // Kernel creation needs the user and database layers; until they exist the
  // call refuses with NotOpen rather than pretending to have built anything.
  return vkr::Guard(pValidate, vkr::kCatchStandard, [] { vkr::Raise(VKR_NOTOPEN); });
}

}  // extern "C"
