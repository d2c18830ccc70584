// RSA key generation with public exponent 3.
#pragma once

#include <cstddef>

#include "core/crypto/bignum.h"
#include "core/crypto/random_source.h"
#include "core/crypto/rsa_key.h"

namespace vkr::crypto {

inline constexpr size_t kMinKeyBits = 96;  // the methods refuse moduli under 12 bytes
inline constexpr size_t kMaxKeyBits = kMaxModulusBits;

// A key pair whose modulus has exactly `bits` bits (kMinKeyBits..kMaxKeyBits,
// else RSA (3) kRsaKeySize): primes of ceil(bits/2) and floor(bits/2) bits,
// the larger first, e = 3.
RsaKeyHandle GenerateRsaKey(size_t bits, RandomSource& rng);

// The private key with e = 3 for two distinct primes p > q with
// p, q = 2 (mod 3).
RsaKeyHandle RsaKeyFromPrimes(const BigNum& p, const BigNum& q);

// A prime of exactly `bits` bits (bits >= 16) with its two top bits set and
// p = 2 (mod 3), so that 3 is invertible modulo p - 1.
BigNum GenerateRsaPrime(size_t bits, RandomSource& rng);

// Miller-Rabin rounds that keep the chance of accepting a composite found
// by the search below 2^-100.
int PrimalityRounds(size_t bits);

// Miller-Rabin with `rounds` random bases; n odd and > 3.
bool IsProbablePrime(const BigNum& n, int rounds, RandomSource& rng);

}  // namespace vkr::crypto
