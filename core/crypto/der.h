// The two key encodings: DER X.509 SubjectPublicKeyInfo for public keys and
// DER PKCS #8 PrivateKeyInfo for private keys, both holding PKCS #1 RSA keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/crypto/rsa_key.h"

namespace vkr::crypto {

std::vector<uint8_t> EncodePublicKeyBer(const RsaKey& key);
std::vector<uint8_t> EncodePrivateKeyBer(const RsaKey& key);  // kRsaKeyKind for a public key

// Strict readers: every length inside the buffer, the expected tags, no
// trailing bytes, positive integers, the key values consistent. Anything else
// raises RSA (3) (kRsaBadBer, kRsaBadAlgorithm or kRsaBadKey). The public
// reader also takes the X.500 RSA algorithm identifier 2.5.8.1.1.
RsaKeyHandle DecodePublicKeyBer(const uint8_t* p, size_t n);
RsaKeyHandle DecodePrivateKeyBer(const uint8_t* p, size_t n);

}  // namespace vkr::crypto
