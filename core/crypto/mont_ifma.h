// Two secret exponentiations modulo two different odd numbers of about the
// same size (the two halves of an RSA private-key operation), run side by
// side with the AVX-512 52-bit multiply-add instructions. Interleaving two
// independent products hides the latency of each. Used only when the CPU
// has the instructions; MontContext stays the portable path.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/crypto/bignum.h"
#include "core/crypto/montgomery.h"

namespace vkr::crypto {

// True when the CPU (and the operating system) support AVX-512F and IFMA.
bool CpuHasIfma();

namespace detail {
// The products' final carry step on its own, for tests: k <= 48 lanes, each
// below 2^60, whose value is below 2^(52 k), become 52-bit limbs in place.
// Only with CpuHasIfma().
void Carry52Lanes(Limb* lanes, size_t k);
}  // namespace detail

class DualExp52 {
 public:
  // Null when the CPU lacks the instructions or the two moduli need
  // different numbers of 52-bit limbs or are too long. The contexts are only
  // used here, for the constants.
  static std::unique_ptr<DualExp52> Make(const MontContext& m1, const MontContext& m2);

  // r1 = b1^e1 mod m1 and r2 = b2^e2 mod m2 for b1 < m1, b2 < m2 and
  // exponents of at most e_bits bits. CONSTANT-TIME: no branch or address
  // depends on the bases or the exponents, only on e_bits and the sizes.
  void Exp(BigNum* r1, BigNum* r2, const BigNum& b1, const BigNum& e1, const BigNum& b2, const BigNum& e2,
           size_t e_bits) const;

  ~DualExp52();

 private:
  struct Modulus {
    BigNum m;
    size_t n64;                // 64-bit limbs of m
    std::vector<Limb> m52;     // padded number buffers, see the .cpp
    std::vector<Limb> rr52;    // R^2 mod m, R = 2^(52 k)
    std::vector<Limb> one52;   // R mod m
    Limb k0;                   // -m^-1 mod 2^52
  };
  DualExp52() = default;
  Modulus a_, b_;
  size_t k_ = 0;  // 52-bit limbs
  size_t v_ = 0;  // 512-bit vectors per number
};

}  // namespace vkr::crypto
