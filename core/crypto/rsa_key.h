// The RSA key object behind a key handle: a public key (n, e) or a private
// key with its Chinese-remainder values. Keys are immutable once made apart
// from the blinding state of private keys, which is guarded internally, so
// one handle may serve several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/crypto/bignum.h"
#include "core/crypto/montgomery.h"
#include "core/crypto/random_source.h"

namespace vkr::crypto {

class RsaKey;

// A key handle. The handle owns its key jointly with every operation in
// progress on it; records that carry keys (the key field of tdVKRCRYPT) hold
// a pointer to a handle.
using RsaKeyHandle = std::shared_ptr<const RsaKey>;

struct RsaPrivateParts {
  BigNum n, e, d, p, q, dp, dq, qinv;
};

class RsaKey {
 public:
  // Both raise RSA (3) with kRsaBadKey when the values are out of range or
  // do not belong together.
  static RsaKeyHandle MakePublic(const BigNum& n, const BigNum& e);
  static RsaKeyHandle MakePrivate(const RsaPrivateParts& parts);

  bool IsPrivate() const { return priv_ != nullptr; }
  size_t ModulusBits() const { return n_.BitLength(); }
  size_t ModulusBytes() const { return n_.ByteLength(); }
  const BigNum& n() const { return n_; }
  const BigNum& e() const { return e_; }
  // The private values; raises kRsaKeyKind for a public key.
  const RsaPrivateParts& PrivateParts() const;

  // Raw RSA on one modulus-length big-endian block whose value is below n.
  std::vector<uint8_t> PublicOp(const uint8_t* in, size_t len) const;
  // Private-key operation: CRT with base blinding, the result checked
  // against the public exponent before it leaves.
  std::vector<uint8_t> PrivateOp(const uint8_t* in, size_t len, RandomSource& rng) const;

  RsaKey(const BigNum& n, const BigNum& e);  // use MakePublic / MakePrivate
  ~RsaKey();

 private:
  struct Private;
  BigNum InputValue(const uint8_t* in, size_t len) const;

  BigNum n_, e_;
  MontContext nctx_;
  std::unique_ptr<Private> priv_;
};

}  // namespace vkr::crypto
