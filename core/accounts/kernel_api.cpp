// Kernel creation entry point.
#include "core/accounts/kernel_creation.h"
#include "core/base/wrapper.h"
#include "vkr/vkr.h"

extern "C" {

// Hands the installation record to CreateNewKernel inside vkr::Guard, with the caller's validate
// structure and the kCatchStandard setting.
VKR_API VKRBOOL VKRCreateNewKernel(void* pInstall, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard,
                    [&] { vkr::CreateNewKernel(static_cast<const uint8_t*>(pInstall)); });
}

}  // extern "C"
