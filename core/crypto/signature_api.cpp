// The exported signature calls: with key handles, with BER keys, and in
// steps with the logged-on user's keys.
#include "core/crypto/der.h"
#include "core/crypto/handle_registry.h"
#include "core/crypto/key_lookup.h"
#include "core/crypto/signature.h"
#include "core/base/wrapper.h"
#include "vkr/vkr.h"

namespace vkr::crypto {
namespace {

tdVKRCRYPT& Block(tdVKRCRYPT* p) {
  if (!p) Raise(VKR_BADAREA);
  return *p;
}

// Imports the BER key of the block's key field into a temporary handle and
// runs op with the key field pointing at it. The caller's key pointer is put
// back afterwards, so the block never keeps a pointer to the dead handle.
template <class Op>
void WithBerKey(tdVKRCRYPT& block, bool public_key, Op op) {
  if (!block.pKey && block.iKeyLength) Raise(VKR_BADAREA);
  const auto* ber = static_cast<const uint8_t*>(block.pKey);
  RsaKeyHandle key = public_key ? DecodePublicKeyBer(ber, block.iKeyLength)
                                : DecodePrivateKeyBer(ber, block.iKeyLength);
  struct Restore {
    tdVKRCRYPT& b;
    void* k;
    ~Restore() { b.pKey = k; }
  } restore{block, block.pKey};
  ScopedHandle live(&key);
  block.pKey = &key;
  op(block);
}

}  // namespace
}  // namespace vkr::crypto

using namespace vkr::crypto;

extern "C" {

VKR_API VKRBOOL VKRSignatureCreate(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { SignatureCreate(Block(pCrypt)); });
}

VKR_API VKRBOOL VKRSignatureVerify(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { SignatureVerify(Block(pCrypt)); });
}

VKR_API VKRBOOL VKRSignatureInit(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard,
                    [&] { SignatureStepsInit(Block(pCrypt), RequireCurrentUserPrivateKey(), true); });
}

VKR_API VKRBOOL VKRSignatureUpdate(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { SignatureStepsUpdate(Block(pCrypt), true); });
}

VKR_API VKRBOOL VKRSignatureFinal(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { SignatureStepsFinal(Block(pCrypt), true); });
}

VKR_API VKRBOOL VKRVerifyInit(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard,
                    [&] { SignatureStepsInit(Block(pCrypt), RequireCurrentUserPublicKey(), false); });
}

VKR_API VKRBOOL VKRVerifyUpdate(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { SignatureStepsUpdate(Block(pCrypt), false); });
}

VKR_API VKRBOOL VKRVerifyFinal(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { SignatureStepsFinal(Block(pCrypt), false); });
}

VKR_API VKRBOOL VKRSignatureCreateBER(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard,
                    [&] { WithBerKey(Block(pCrypt), false, [](tdVKRCRYPT& b) { SignatureCreate(b); }); });
}

VKR_API VKRBOOL VKRSignatureVerifyBER(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard,
                    [&] { WithBerKey(Block(pCrypt), true, [](tdVKRCRYPT& b) { SignatureVerify(b); }); });
}

}  // extern "C"

