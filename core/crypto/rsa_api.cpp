// Key pair generation, public key lookup and the BER-keyed RSA calls.
#include <cstring>
#include <vector>

#include "core/crypto/der.h"
#include "core/crypto/key_lookup.h"
#include "core/crypto/random.h"
#include "core/crypto/rsa_cipher.h"
#include "core/crypto/rsa_errors.h"
#include "core/crypto/rsa_keygen.h"
#include "core/base/wrapper.h"
#include "vkr/vkr.h"

namespace vkr::crypto {
namespace {

// The key is encoded twice, once as public BER and once as private BER, into caller buffers.
// VKR_BADAREA is raised when a buffer is null or below its capacity.
void GenerateKeyPair(tdVKRKEYPAIR& pair) {
  RsaKeyHandle key = GenerateRsaKey(pair.iModulusBits, SessionRandom());
  std::vector<uint8_t> pub = EncodePublicKeyBer(*key);
  // The public key is written before the private buffer is checked. A failure on the private side
  // therefore still leaves the public length set.
  if (pub.size() > pair.iPublicCapacity || !pair.pPublicBER) Raise(VKR_BADAREA);
  std::memcpy(pair.pPublicBER, pub.data(), pub.size());
  pair.iPublicLength = static_cast<uint16_t>(pub.size());
  std::vector<uint8_t> priv = EncodePrivateKeyBer(*key);
  const bool fits = priv.size() <= pair.iPrivateCapacity && pair.pPrivateBER;
  if (fits) {
    std::memcpy(pair.pPrivateBER, priv.data(), priv.size());
    pair.iPrivateLength = static_cast<uint16_t>(priv.size());
  }
  // The encoded private key is wiped on both paths before any raise.
  SecureWipe(priv.data(), priv.size());
  if (!fits) Raise(VKR_BADAREA);
}

// A null or unknown name is not an error: it reports *length = 0. A key that is found but empty
// may come with a null buffer.
void GetPublicBer(const char* name, uint8_t* buffer, uint16_t capacity, uint16_t* length) {
  if (!length) Raise(VKR_BADAREA);
  *length = capacity;
  KeyLookup* lookup = InstalledKeyLookup();
  if (!lookup) Raise(VKR_NOTOPEN);
  std::vector<uint8_t> ber;
  if (!name || !lookup->FindPublicKeyBer(name, &ber)) {
    *length = 0;
    return;
  }
  if (ber.size() > capacity || (!ber.empty() && !buffer)) Raise(VKR_BADAREA);
  if (!ber.empty()) std::memcpy(buffer, ber.data(), ber.size());
  *length = static_cast<uint16_t>(ber.size());
}

// A null key pointer is accepted only together with a zero length.
const uint8_t* KeyBytes(const tdVKRCRYPT& block) {
  if (!block.pKey && block.iKeyLength) Raise(VKR_BADAREA);
  return static_cast<const uint8_t*>(block.pKey);
}

// Runs one method over the block with a key imported from its key field;
// the caller's key pointer is back in place afterwards.
void CryptWithBer(tdVKRCRYPT& block, bool public_key) {
  const uint8_t* ber = KeyBytes(block);
  RsaKeyHandle key = public_key ? DecodePublicKeyBer(ber, block.iKeyLength)
                                : DecodePrivateKeyBer(ber, block.iKeyLength);
  // RsaBlockCrypt replaces pKey with a pointer to the local handle. The guard's destructor
  // restores the caller's BER pointer, even when an exception leaves the function. Without it, the
  // block would point at a handle that no longer exists.
  void* caller_key = block.pKey;
  struct Restore {
    tdVKRCRYPT& b;
    void* k;
    ~Restore() { b.pKey = k; }
  } restore{block, caller_key};
  if (public_key) EncryptWithPublicKey(block, &key);
  else DecryptWithPrivateKey(block, &key);
}

}  // namespace
}  // namespace vkr::crypto

using namespace vkr::crypto;

extern "C" {

VKR_API VKRBOOL VKRGenerateKeyPair(tdVKRKEYPAIR* pPair, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    // A null record raises inside the guarded lambda, the same way errors from deeper calls do.
    if (!pPair) vkr::Raise(VKR_BADAREA);
    GenerateKeyPair(*pPair);
  });
}

VKR_API VKRBOOL VKRGetPublicBER(const char* pszUserName, uint8_t* pBuffer, uint16_t iCapacity,
                                uint16_t* piLength, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard,
                    [&] { GetPublicBer(pszUserName, pBuffer, iCapacity, piLength); });
}

VKR_API VKRBOOL VKREncryptPublicKey(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    if (!pCrypt) vkr::Raise(VKR_BADAREA);
    CryptWithBer(*pCrypt, true);
  });
}

VKR_API VKRBOOL VKRDecryptPrivateKey(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    if (!pCrypt) vkr::Raise(VKR_BADAREA);
    CryptWithBer(*pCrypt, false);
  });
}

}  // extern "C"
