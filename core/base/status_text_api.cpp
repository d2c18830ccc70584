// The words of a status record, for callers that show failures to people.
#include <cstring>
#include <string>

#include "core/base/strings.h"
#include "core/base/wrapper.h"
#include "vkr/vkr.h"

extern "C" {

// Copies the text of pValidate's return code (with the validation class
// name for Validate) into pszText, cut to fit and always NUL-terminated.
// Returns 0 without writing for a null record or an empty buffer, and 0
// after writing a text that had to be cut; 1 when the whole text fit.
VKR_API VKRBOOL VKRGetStatusText(const tdVKRVALIDATE* pValidate, char* pszText, uint16_t iCapacity) {
  return vkr::Guard(nullptr, vkr::kCatchStandard, [&]() -> bool {
    if (!pValidate || !pszText || iCapacity == 0) return false;
    const std::string text = vkr::StatusMessage(pValidate->iReturn, pValidate->iReason);
    const size_t n = text.size() < iCapacity ? text.size() : iCapacity - 1u;
    std::memcpy(pszText, text.data(), n);
    pszText[n] = '\0';
    return n == text.size();
  });
}

}  // extern "C"
