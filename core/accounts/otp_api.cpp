// One-time-password entry points.
#include <cstring>

#include "core/accounts/otp.h"
#include "core/accounts/password.h"
#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "vkr/vkr.h"

namespace {

std::string_view BoundedText(const char* text) {
  if (!text) vkr::Raise(VKR_BADAREA);
  // Reads no more than kOtpTextRead characters, so a text without a terminator is still bounded. A
  // null pointer raises BADAREA.
  return std::string_view(text, strnlen(text, vkr::kOtpTextRead));
}

void Put(char* out, const std::string& text) {
  if (!out) vkr::Raise(VKR_BADAREA);
  // Copies the terminator as well. Texts from the OTP functions stay under kOtpTextCapacity, so a
  // buffer of that size holds them.
  std::memcpy(out, text.c_str(), text.size() + 1);
}

}  // namespace

extern "C" {

VKR_API VKRBOOL VKROTPChallengeWrite(const char* pszUserName, char* pszChallenge, void*, uint16_t iFlag,
                                     tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    // Any nonzero iFlag selects the W(11) block instead of W(4). The name is read up to 101
    // characters.
    std::string name = vkr::FieldText(pszUserName, 101);
    Put(pszChallenge, vkr::ChallengeWrite(name, iFlag != 0));
  });
}

VKR_API VKRBOOL VKROTPChallengeRead(const char*, const char* pszChallenge, uint16_t iSize, char* pszResponse, void*,
                                    tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard,
                    [&] { Put(pszResponse, vkr::ChallengeRead(BoundedText(pszChallenge), iSize)); });
}

// Does nothing and reports success.
VKR_API VKRBOOL VKROTPResponseWrite(void*, void*, tdVKRVALIDATE*) { return 1; }

VKR_API VKRBOOL VKROTPResponseRead(const char* pszUserName, const char* pszResponse, uint16_t iSize,
                                   tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    std::string name = vkr::FieldText(pszUserName, 101);
    vkr::ResponseRead(name, BoundedText(pszResponse), iSize);
  });
}

}  // extern "C"
