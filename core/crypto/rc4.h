// RC4 keystream generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vkr::crypto {

class Rc4 {
 public:
  // key_len >= 1.
  Rc4(const uint8_t* key, size_t key_len);

  // out = in XOR keystream; in and out may be the same buffer.
  void Process(const uint8_t* in, uint8_t* out, size_t n);
  // Advances the keystream by n bytes.
  void Skip(size_t n);

 private:
  // Held as 32-bit cells: byte stores into the table would otherwise stall
  // the next loads from neighbouring cells.
  uint32_t s_[256];
  uint32_t i_ = 0, j_ = 0;
};

}  // namespace vkr::crypto
