// DES (FIPS 46) and two-/three-key triple DES on 64-bit blocks held as two
// big-endian 32-bit halves. Rounds run on combined S-box/permutation tables
// with the halves kept rotated by one bit, so each round is eight lookups.
#pragma once

#include <cstdint>

#include "core/crypto/block_modes.h"

namespace vkr::crypto {

class Des {
 public:
  static constexpr bool kBigEndianHalves = true;

  explicit Des(const uint8_t key[8]) { SetKey(key); }
  Des() = default;
  void SetKey(const uint8_t key[8]);

  // hi/lo are bytes 0-3 and 4-7 of the block taken big-endian.
  void Encrypt(uint32_t& hi, uint32_t& lo) const;
  void Decrypt(uint32_t& hi, uint32_t& lo) const;

  const uint32_t* encrypt_keys() const { return ek_; }
  const uint32_t* decrypt_keys() const { return dk_; }

 private:
  uint32_t ek_[32] = {};
  uint32_t dk_[32] = {};
};

// Encrypt-decrypt-encrypt with three keys (K1, K2, K3); two-key triple DES is
// K3 = K1. The permutations run once per block, not once per DES pass.
class TripleDes {
 public:
  static constexpr bool kBigEndianHalves = true;

  TripleDes(const uint8_t k1[8], const uint8_t k2[8], const uint8_t k3[8]) : d1_(k1), d2_(k2), d3_(k3) {}

  void Encrypt(uint32_t& hi, uint32_t& lo) const;
  void Decrypt(uint32_t& hi, uint32_t& lo) const;

 private:
  Des d1_, d2_, d3_;
};

extern template struct BlockModes<Des>;
extern template struct BlockModes<TripleDes>;

}  // namespace vkr::crypto
