#include "core/crypto/cipher_methods.h"

#include <cstring>

#include "core/base/strings.h"
#include "core/base/wrapper.h"

namespace vkr::crypto {
namespace {

constexpr uint16_t kFirst = 1000;
constexpr uint16_t kLast = 1014;
// The list walk runs one number past the last method.
constexpr uint16_t kListEnd = 1015;
constexpr uint32_t kNameBase = 400;

struct Flags {
  uint8_t block, stream, available, flag4;
};

constexpr Flags kFlags[kLast - kFirst + 1] = {
    {0, 1, 0, 1},  // 1000 File Locking
    {1, 0, 1, 1},  // 1001 DES CBC mode
    {0, 1, 1, 1},  // 1002 RC4
    {0, 0, 0, 1},  // 1003 RSA Public key
    {0, 0, 0, 1},  // 1004 RSA Private Key
    {1, 0, 1, 1},  // 1005 RC5
    {1, 0, 0, 1},  // 1006 Blowfish
    {0, 1, 0, 0},  // 1007 FastCrypt
    {1, 0, 1, 1},  // 1008 Triple DES
    {1, 0, 0, 1},  // 1009 Skipjack
    {1, 0, 0, 1},  // 1010 DES on Token
    {1, 0, 0, 1},  // 1011 TripleDES on Token
    {0, 1, 1, 1},  // 1012 International RC4
    {1, 0, 1, 1},  // 1013 International DES
    {1, 0, 1, 1},  // 1014 Blowfish CBC
};

bool Defined(uint16_t method) { return method >= kFirst && method <= kLast; }

}  // namespace

void DescribeMethod(uint16_t method, tdVKRMETHODINFO& info) {
  std::memset(&info, 0, sizeof info);
  if (const char* name = LoadString(method + kNameBase)) {
    std::strncpy(info.szName, name, sizeof info.szName - 1);
  }
  if (!Defined(method)) {
    info.ulMethod = kFirst;
    return;
  }
  const Flags& f = kFlags[method - kFirst];
  info.iBlock = f.block;
  info.iStream = f.stream;
  info.iAvailable = f.available;
  info.iFlag4 = f.flag4;
  info.iKnown = 1;
  info.ulMethod = method;
}

bool MethodAvailable(uint16_t method) { return Defined(method) && kFlags[method - kFirst].available; }

bool MethodFullStrength(uint16_t method) {
  return method != VKR_METHOD_INTL_RC4 && method != VKR_METHOD_INTL_DES;
}

}  // namespace vkr::crypto

extern "C" {

VKR_API VKRBOOL VKRMethodInfo(tdVKRMETHODINFO* pInfo, uint16_t iMethod) {
  return vkr::Guard(nullptr, vkr::kCatchStandard, [&] {
    if (pInfo) vkr::crypto::DescribeMethod(iMethod, *pInfo);
  });
}

VKR_API VKRBOOL VKRMethodCount(uint16_t* pCount, tdVKRVALIDATE* /*pValidate*/) {
  return vkr::Guard(nullptr, vkr::kCatchStandard, [&] {
    uint16_t count = 0;
    for (uint16_t m = vkr::crypto::kFirst; m <= vkr::crypto::kLast; ++m)
      if (vkr::crypto::MethodAvailable(m)) ++count;
    if (pCount) *pCount = count;
  });
}

// The room test comes before the availability test for every number, so the
// buffer must hold one record more than it receives.
VKR_API VKRBOOL VKRMethodList(void* pBuffer, uint16_t iSize, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&]() -> bool {
    auto* out = static_cast<uint8_t*>(pBuffer);
    size_t size = out ? iSize : 0;
    if (size) std::memset(out, 0, size);
    size_t used = 0;
    for (uint16_t m = vkr::crypto::kFirst; m <= vkr::crypto::kListEnd; ++m) {
      if (size - used < sizeof(tdVKRMETHODINFO)) {
        vkr::detail::SetStatusCode(pValidate, VKR_BADAREA);
        return false;
      }
      tdVKRMETHODINFO info;
      vkr::crypto::DescribeMethod(m, info);
      if (info.iAvailable) {
        std::memcpy(out + used, &info, sizeof info);
        used += sizeof info;
      }
    }
    return true;
  });
}

}  // extern "C"
