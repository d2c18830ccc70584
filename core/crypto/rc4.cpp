/*
 * RC4 stream cipher. The constructor mixes the key into the 256-entry permutation, Process XORs
 * the keystream into the data, and Skip discards keystream. i_ and j_ carry the position between
 * calls, so successive calls continue one stream.
 */
#include "core/crypto/rc4.h"

#include <bit>
#include <cstring>

namespace vkr::crypto {

Rc4::Rc4(const uint8_t* key, size_t key_len) {
  for (uint32_t i = 0; i < 256; ++i) s_[i] = i;
  uint32_t j = 0;
  size_t k = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t t = s_[i];
    j = (j + t + key[k]) & 0xff;
    s_[i] = s_[j];
    s_[j] = t;
    // The key is used cyclically, so a key shorter than 256 bytes is reused from its start.
    if (++k == key_len) k = 0;
  }
}

void Rc4::Process(const uint8_t* in, uint8_t* out, size_t n) {
  uint32_t i = i_, j = j_;
  uint32_t* s = s_;
  // Eight bytes per round trip through memory: one 64-bit load and store.
  while (std::endian::native == std::endian::little && n >= 8) {
    uint64_t ks = 0;
    for (int b = 0; b < 8; ++b) {
      i = (i + 1) & 0xff;
      uint32_t ti = s[i];
      j = (j + ti) & 0xff;
      uint32_t tj = s[j];
      s[i] = tj;
      s[j] = ti;
      // Keystream byte b goes to bits 8b..8b+7, which on little-endian machines is memory byte b,
      // matching the byte-wise loop below.
      ks |= static_cast<uint64_t>(s[(ti + tj) & 0xff]) << (8 * b);
    }
    uint64_t block;
    std::memcpy(&block, in, 8);
    block ^= ks;
    std::memcpy(out, &block, 8);
    in += 8;
    out += 8;
    n -= 8;
  }
  for (; n; --n) {
    i = (i + 1) & 0xff;
    uint32_t ti = s[i];
    j = (j + ti) & 0xff;
    uint32_t tj = s[j];
    s[i] = tj;
    s[j] = ti;
    *out++ = static_cast<uint8_t>(*in++ ^ s[(ti + tj) & 0xff]);
  }
  i_ = i;
  j_ = j;
}

void Rc4::Skip(size_t n) {
  uint32_t i = i_, j = j_;
  for (; n; --n) {
    i = (i + 1) & 0xff;
    uint32_t ti = s_[i];
    j = (j + ti) & 0xff;
    s_[i] = s_[j];
    s_[j] = ti;
  }
  i_ = i;
  j_ = j;
}

}  // namespace vkr::crypto
