// Arithmetic modulo an odd number in Montgomery form (R = 2^(64 n)).
// The multiplication kernel and the secret-exponent ladder run in time that
// depends only on the sizes involved, never on the values.
#pragma once

#include <cstddef>
#include <vector>

#include "core/crypto/bignum.h"

namespace vkr::crypto {

// Largest modulus the arithmetic accepts; bounds stack buffers and work.
inline constexpr size_t kMaxModulusBits = 16384;
inline constexpr size_t kMaxLimbs = kMaxModulusBits / 64;

class MontContext {
 public:
  // m must be odd, greater than 1 and at most kMaxModulusBits long.
  explicit MontContext(const BigNum& m);

  size_t limbs() const { return n_; }
  const BigNum& modulus() const { return m_; }

  // r = a * b / R mod m for a, b < m (n limbs each); r may alias a or b.
  void Mul(Limb* r, const Limb* a, const Limb* b) const { mul_(r, a, b, mlimbs_.data(), n0_, n_); }
  void Sqr(Limb* r, const Limb* a) const { sqr_(r, a, mlimbs_.data(), n0_, n_); }

  std::vector<Limb> ToMont(const BigNum& x) const;  // x < m
  BigNum FromMont(const Limb* a) const;
  const std::vector<Limb>& One() const { return one_; }  // R mod m

  // x mod m for any x.
  BigNum Reduce(const BigNum& x) const;
  // x mod m for x < m * R, which the caller guarantees (the CRT halves of
  // a value below p q with q < R). CONSTANT-TIME in x and m.
  BigNum ReduceWide(const BigNum& x) const;
  std::vector<Limb> ReduceWideLimbs(const BigNum& x) const;  // n limbs, not normalised

  // base^e mod m, variable time: only for public exponents.
  BigNum ExpPublic(const BigNum& base, const BigNum& e) const;

  // base^e mod m for a secret e of at most e_bits bits. Every call with the
  // same e_bits does the same squarings, multiplications and table reads.
  // CONSTANT-TIME: no branch or address depends on base or e.
  BigNum ExpSecret(const BigNum& base, const BigNum& e, size_t e_bits) const;
  void ExpSecretMont(Limb* r, const Limb* base_mont, const BigNum& e, size_t e_bits) const;

 private:
  using MulFn = void (*)(Limb*, const Limb*, const Limb*, const Limb*, Limb, size_t);
  using SqrFn = void (*)(Limb*, const Limb*, const Limb*, Limb, size_t);

  // Montgomery reduction of a 2n-limb value t < m*R: r = t / R mod m.
  void Redc(Limb* r, const Limb* t) const;

  BigNum m_;
  size_t n_;
  std::vector<Limb> mlimbs_;
  Limb n0_;  // -m^-1 mod 2^64
  std::vector<Limb> rr_;   // R^2 mod m
  std::vector<Limb> one_;  // R mod m
  MulFn mul_;
  SqrFn sqr_;
};

}  // namespace vkr::crypto
