// RSA signatures with MD5 in the PKCS #1 version 1.5 form: the digest in a
// DigestInfo, padded as block type 01 to the modulus length, raised to the
// private exponent. A signature is exactly as long as the modulus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/crypto/md5.h"
#include "core/crypto/random_source.h"
#include "core/crypto/rsa_key.h"
#include "vkr/vkr.h"

namespace vkr::crypto {

// Raises RSA (3): kRsaKeyKind for a public key, kRsaModulusTooSmall when
// the DigestInfo does not fit.
std::vector<uint8_t> SignDigest(const RsaKey& key, const uint8_t digest[Md5::kDigestSize], RandomSource& rng);
// True only for a signature of exactly the modulus length over this digest.
bool VerifyDigest(const RsaKey& key, const uint8_t digest[Md5::kDigestSize], const uint8_t* sig, size_t len);

// The state of a signature or verification in steps, kept behind the
// block's cipher handle between Init and Final.
class SignatureSteps {
 public:
  SignatureSteps(RsaKeyHandle key, bool sign) : key_(std::move(key)), sign_(sign) {}
  void Absorb(const uint8_t* p, size_t n) { md5_.Update(p, n); }
  const RsaKeyHandle& key() const { return key_; }
  bool signing() const { return sign_; }
  Md5::Digest Digest() { return md5_.Final(); }

 private:
  RsaKeyHandle key_;
  bool sign_;
  Md5 md5_;
};

// The operations behind the exported signature calls, for internal callers
// (record storage, labels). They throw CVKRException on failure.
// Signs block input with the handle in the key field into the output buffer.
void SignatureCreate(tdVKRCRYPT& block);
// Verifies the signature at output pointer / output capacity over the input.
void SignatureVerify(tdVKRCRYPT& block);
// Steps: Init starts with the given handle (which also goes into the key field).
void SignatureStepsInit(tdVKRCRYPT& block, const RsaKeyHandle* key, bool sign);
void SignatureStepsUpdate(tdVKRCRYPT& block, bool sign);
void SignatureStepsFinal(tdVKRCRYPT& block, bool sign);

}  // namespace vkr::crypto
