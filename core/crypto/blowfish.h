// Blowfish, 16 rounds, on a block held as two 32-bit halves L and R. How the
// halves are read from memory is the caller's choice; the stored formats of
// this library read them little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/crypto/block_modes.h"

namespace vkr::crypto {

class Blowfish {
 public:
  static constexpr bool kBigEndianHalves = false;
  static constexpr size_t kMaxKeyBytes = 72;

  // key_len >= 1; bytes beyond 72 do not take part.
  Blowfish(const uint8_t* key, size_t key_len);

  void Encrypt(uint32_t& l, uint32_t& r) const;
  void Decrypt(uint32_t& l, uint32_t& r) const;

 private:
  uint32_t F(uint32_t x) const {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xff]) ^ s_[2][(x >> 8) & 0xff]) + s_[3][x & 0xff];
  }

  uint32_t p_[18];
  uint32_t s_[4][256];
};

extern template struct BlockModes<Blowfish>;

}  // namespace vkr::crypto
