/*
 * Implements RC5 on 32-bit words. The constructor expands the key into the table s_, which holds 2
 * (rounds + 1) words. Encrypt and Decrypt then run the rounds in place over a block's two halves.
 * They only read s_, so one object can serve any number of blocks.
 */
#include "core/crypto/rc5.h"

#include <algorithm>

namespace vkr::crypto {
namespace {

constexpr uint32_t kP32 = 0xb7e15163u;
constexpr uint32_t kQ32 = 0x9e3779b9u;

inline uint32_t Rotl(uint32_t x, uint32_t s) {
  s &= 31;
  // A shift by 32 is undefined, so a rotation count of 0 (after masking) returns x unchanged.
  return s ? (x << s) | (x >> (32 - s)) : x;
}
inline uint32_t Rotr(uint32_t x, uint32_t s) {
  s &= 31;
  return s ? (x >> s) | (x << (32 - s)) : x;
}

}  // namespace

// The clamp keeps t = 2 (rounds + 1) at most 512, the size of s_.
Rc5::Rc5(const uint8_t* key, size_t key_len, int rounds) : rounds_(std::clamp(rounds, 0, 255)) {
  if (key_len > kMaxKeyBytes) key_len = kMaxKeyBytes;
  // c is at least 1, so an empty key still mixes one zero word. A 5-byte key gives c = 2.
  size_t c = std::max<size_t>(1, (key_len + 3) / 4);
  uint32_t l[64] = {};
  // Walking backwards and shifting puts key[0] in the low byte of l[0] (little-endian).
  for (size_t i = key_len; i-- > 0;) l[i / 4] = (l[i / 4] << 8) + key[i];
  size_t t = 2 * (static_cast<size_t>(rounds_) + 1);
  s_[0] = kP32;
  for (size_t i = 1; i < t; ++i) s_[i] = s_[i - 1] + kQ32;
  uint32_t a = 0, b = 0;
  size_t i = 0, j = 0;
  // For 16 rounds, t = 34. A key of 255 bytes gives c = 64, so the loop runs 192 steps.
  for (size_t k = 0; k < 3 * std::max(t, c); ++k) {
    a = s_[i] = Rotl(s_[i] + a + b, 3);
    b = l[j] = Rotl(l[j] + a + b, a + b);
    i = (i + 1) % t;
    j = (j + 1) % c;
  }
}

void Rc5::Encrypt(uint32_t& a_io, uint32_t& b_io) const {
  uint32_t a = a_io + s_[0], b = b_io + s_[1];
  for (int i = 1; i <= rounds_; ++i) {
    a = Rotl(a ^ b, b) + s_[2 * i];
    b = Rotl(b ^ a, a) + s_[2 * i + 1];
  }
  a_io = a;
  b_io = b;
}

void Rc5::Decrypt(uint32_t& a_io, uint32_t& b_io) const {
  uint32_t a = a_io, b = b_io;
  for (int i = rounds_; i >= 1; --i) {
    b = Rotr(b - s_[2 * i + 1], a) ^ a;
    a = Rotr(a - s_[2 * i], b) ^ b;
  }
  a_io = a - s_[0];
  b_io = b - s_[1];
}

// Explicit instantiation, matching the extern declaration in the header.
template struct BlockModes<Rc5>;

}  // namespace vkr::crypto
