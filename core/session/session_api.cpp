// Session entry points.
#include "core/session/exception.h"
#include "core/session/wrapper.h"
#include "vkr/vkr.h"

extern "C" {

VKR_API VKRBOOL VKRCreateNewKernel(void* /*pInstall*/, tdVKRVALIDATE* pValidate) {
  // Kernel creation needs the user and database layers; until they exist the
  // call refuses with NotOpen rather than pretending to have built anything.
  return vkr::Guard(pValidate, vkr::kCatchStandard, [] { vkr::Raise(VKR_NOTOPEN); });
}

}  // extern "C"
