// Identifier and name lookups on the user cache.
#include <cstring>

#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "core/storage/databases.h"

extern "C" {

// The identifier's full size is copied into pUuid, so the caller's buffer must hold that many
// bytes; a name that is not in the cache raises NotFound.
VKR_API VKRBOOL VKRGetUuid(const char* pszUserName, uint8_t* pUuid, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    if (!pszUserName || !pUuid) vkr::Raise(VKR_BADAREA);
    vkr::UserIdentifier id = vkr::UserDatabase().IdentifierForName(pszUserName);
    std::memcpy(pUuid, id.data(), id.size());
  });
}

// pszUserName must hold 100 bytes, the size of the name field, and pUuid is read for the
// identifier's full size; an identifier that is not in the cache raises NotFound.
VKR_API VKRBOOL VKRGetUserName(const uint8_t* pUuid, char* pszUserName, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    if (!pszUserName || !pUuid) vkr::Raise(VKR_BADAREA);
    vkr::UserIdentifier id;
    std::memcpy(id.data(), pUuid, id.size());
    std::string name = vkr::UserDatabase().NameForIdentifier(id);
    vkr::StoreFixedText(reinterpret_cast<uint8_t*>(pszUserName), vkr::dbfmt::kNameSize, name);
  });
}

}  // extern "C"
