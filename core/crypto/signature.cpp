/*
 * Creates and verifies RSA signatures over an MD5 digest. The DigestInfo is wrapped in a PKCS#1
 * block of type 1. The one-shot calls hash the block's whole input, then sign into pOutput or
 * check the signature held in pOutput. The stepwise calls keep a SignatureSteps object in hCipher:
 * Init creates and registers it, each Update feeds it input, and Final unregisters and deletes it
 * before signing or checking. A failed verification raises kRsaBadSignature; it does not return a
 * status.
 */
#include "core/crypto/signature.h"

#include <cstring>
#include <memory>

#include "core/crypto/bignum.h"
#include "core/crypto/handle_registry.h"
#include "core/crypto/pkcs1.h"
#include "core/crypto/random.h"
#include "core/crypto/rsa_cipher.h"
#include "core/crypto/rsa_errors.h"

namespace vkr::crypto {
namespace {

// A null input pointer is accepted only with a zero length.
const uint8_t* InputOf(const tdVKRCRYPT& block) {
  if (block.iInputLength && !block.pInput) Raise(VKR_BADAREA);
  return block.pInput;
}

void WriteSignature(tdVKRCRYPT& block, const std::vector<uint8_t>& sig) {
  // The capacity is checked before the pointer, so a buffer that is too small reports the RSA
  // error even when it is null.
  if (block.iOutputCapacity < sig.size()) RaiseRsa(kRsaOutputSmall);
  if (!block.pOutput) Raise(VKR_BADAREA);
  std::memcpy(block.pOutput, sig.data(), sig.size());
  block.iOutputLength = static_cast<uint16_t>(sig.size());
}

void CheckSignature(const tdVKRCRYPT& block, const RsaKey& key, const Md5::Digest& digest) {
  // When verifying, pOutput holds the signature and iOutputCapacity is its length.
  if (block.iOutputCapacity && !block.pOutput) Raise(VKR_BADAREA);
  if (!VerifyDigest(key, digest.data(), block.pOutput, block.iOutputCapacity)) RaiseRsa(kRsaBadSignature);
}

SignatureSteps* StepsOf(tdVKRCRYPT& block, bool sign) {
  // A handle that is not registered as signature state is rejected with kRsaBadState. So is a
  // state started for the other direction, for example Update called for verify on a signing
  // state.
  if (!IsLiveHandle(block.hCipher, HandleKind::kSignatureState)) RaiseRsa(kRsaBadState);
  auto* steps = static_cast<SignatureSteps*>(block.hCipher);
  if (steps->signing() != sign) RaiseRsa(kRsaBadState);
  return steps;
}

}  // namespace

std::vector<uint8_t> SignDigest(const RsaKey& key, const uint8_t digest[Md5::kDigestSize], RandomSource& rng) {
  if (!key.IsPrivate()) RaiseRsa(kRsaKeyKind);
  const size_t k = key.ModulusBytes();
  std::vector<uint8_t> info = Md5DigestInfo(digest);
  // The modulus must hold the DigestInfo plus the 11 bytes of padding.
  if (k < info.size() + 11) RaiseRsa(kRsaModulusTooSmall);
  std::vector<uint8_t> block = PadBlockType1(info.data(), info.size(), k);
  // PrivateOp checks its own result against the public exponent before returning it.
  return key.PrivateOp(block.data(), block.size(), rng);
}

bool VerifyDigest(const RsaKey& key, const uint8_t digest[Md5::kDigestSize], const uint8_t* sig, size_t len) {
  const size_t k = key.ModulusBytes();
  std::vector<uint8_t> info = Md5DigestInfo(digest);
  // Malformed input gives false rather than an exception.
  if (len != k || !sig || k < info.size() + 11) return false;
  // PublicOp would raise for a value of n or more, so such a signature is refused here as simply
  // invalid.
  if (Compare(BigNum::FromBytes(sig, len), key.n()) >= 0) return false;
  // Compare against the block we would have made rather than parsing the
  // recovered one: nothing in it can be interpreted loosely.
  std::vector<uint8_t> expected = PadBlockType1(info.data(), info.size(), k);
  std::vector<uint8_t> got = key.PublicOp(sig, len);
  uint8_t diff = 0;
  // Every byte is compared, with no early exit, so the time taken does not depend on where the
  // first difference lies.
  for (size_t i = 0; i < k; ++i) diff |= static_cast<uint8_t>(expected[i] ^ got[i]);
  return diff == 0;
}

void SignatureCreate(tdVKRCRYPT& block) {
  const RsaKeyHandle& key = KeyHandleOf(block);
  Md5::Digest digest{};
  Md5::Hash(InputOf(block), block.iInputLength, digest.data());
  WriteSignature(block, SignDigest(*key, digest.data(), SessionRandom()));
}

void SignatureVerify(tdVKRCRYPT& block) {
  const RsaKeyHandle& key = KeyHandleOf(block);
  Md5::Digest digest{};
  Md5::Hash(InputOf(block), block.iInputLength, digest.data());
  CheckSignature(block, *key, digest);
}

void SignatureStepsInit(tdVKRCRYPT& block, const RsaKeyHandle* key, bool sign) {
  if (!key || !*key) RaiseRsa(kRsaKeyKind);
  // Only a key with private parts can sign. Verifying accepts either kind of key.
  if (sign && !(*key)->IsPrivate()) RaiseRsa(kRsaKeyKind);
  block.pKey = const_cast<RsaKeyHandle*>(key);
  block.iReturn = 0;
  // hCipher is registered, so StepsOf can later confirm it names a live signature state.
  block.hCipher = new SignatureSteps(*key, sign);
  RegisterHandle(block.hCipher, HandleKind::kSignatureState);
}

void SignatureStepsUpdate(tdVKRCRYPT& block, bool sign) {
  SignatureSteps* steps = StepsOf(block, sign);
  block.iReturn = 0;
  steps->Absorb(InputOf(block), block.iInputLength);
}

void SignatureStepsFinal(tdVKRCRYPT& block, bool sign) {
  // The state goes with Final whatever the outcome.
  std::unique_ptr<SignatureSteps> steps(StepsOf(block, sign));
  // Unregistering and clearing hCipher first means that if signing or checking then fails, the
  // block no longer names the deleted state.
  UnregisterHandle(steps.get(), HandleKind::kSignatureState);
  block.hCipher = nullptr;
  Md5::Digest digest = steps->Digest();
  if (sign) {
    WriteSignature(block, SignDigest(*steps->key(), digest.data(), SessionRandom()));
  } else {
    CheckSignature(block, *steps->key(), digest);
  }
}

}  // namespace vkr::crypto
