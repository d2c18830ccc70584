// RC5-32 (version 0x10) with a chosen round count: 64-bit blocks as two
// little-endian 32-bit words, keys of 0 to 255 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/crypto/block_modes.h"

namespace vkr::crypto {

class Rc5 {
 public:
  static constexpr bool kBigEndianHalves = false;
  static constexpr size_t kMaxKeyBytes = 255;

  Rc5(const uint8_t* key, size_t key_len, int rounds = 16);

  void Encrypt(uint32_t& a, uint32_t& b) const;
  void Decrypt(uint32_t& a, uint32_t& b) const;

 private:
  int rounds_;
  uint32_t s_[2 * (255 + 1)];
};

extern template struct BlockModes<Rc5>;

}  // namespace vkr::crypto
