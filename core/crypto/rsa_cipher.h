// The two public-key cipher methods, 1003 ("RSA Public key") and 1004
// ("RSA Private Key"), and the operations with key handles built on them.
// All input of one Init ... Final is one block; Final produces the output.
#pragma once

#include <cstdint>

#include "core/crypto/rsa_key.h"
#include "vkr/vkr.h"

namespace vkr::crypto {

inline constexpr size_t kMinModulusBytes = 12;

// Sets method, direction and key field (a pointer to the handle) in the
// caller's block and runs Init, Update and Final over the block's input into
// its output buffer; iOutputLength receives the bytes produced. Throws
// CVKRException (RSA with an engine error) on failure.
void RsaBlockCrypt(tdVKRCRYPT& block, uint16_t method, bool encrypt, const RsaKeyHandle* key);

inline void EncryptWithPublicKey(tdVKRCRYPT& b, const RsaKeyHandle* k) { RsaBlockCrypt(b, VKR_METHOD_RSA_PUBLIC, true, k); }
inline void DecryptWithPublicKey(tdVKRCRYPT& b, const RsaKeyHandle* k) { RsaBlockCrypt(b, VKR_METHOD_RSA_PUBLIC, false, k); }
inline void EncryptWithPrivateKey(tdVKRCRYPT& b, const RsaKeyHandle* k) { RsaBlockCrypt(b, VKR_METHOD_RSA_PRIVATE, true, k); }
inline void DecryptWithPrivateKey(tdVKRCRYPT& b, const RsaKeyHandle* k) { RsaBlockCrypt(b, VKR_METHOD_RSA_PRIVATE, false, k); }

// The handle a block's key field designates for the public-key methods and
// signatures; RSA kRsaKeyKind when the field is empty.
const RsaKeyHandle& KeyHandleOf(const tdVKRCRYPT& block);

}  // namespace vkr::crypto
