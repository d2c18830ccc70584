/*
 * Implements the Blowfish cipher on two 32-bit halves. The constructor copies the fixed initial
 * tables and XORs the key cyclically into the subkeys. It then repeatedly encrypts a running
 * block, starting from zero, and writes the results over the subkeys and then every S-box entry.
 * Each of these encryptions uses the tables as rewritten so far. Decrypt applies the subkeys in
 * reverse order.
 */
#include "core/crypto/blowfish.h"

#include <cstring>

namespace vkr::crypto {
namespace {
#include "core/crypto/blowfish_tables.inc"
}  // namespace

Blowfish::Blowfish(const uint8_t* key, size_t key_len) {
  std::memcpy(p_, kPiP, sizeof p_);
  std::memcpy(s_, kPiS, sizeof s_);
  // Bytes beyond kMaxKeyBytes are ignored.
  if (key_len > kMaxKeyBytes) key_len = kMaxKeyBytes;
  size_t j = 0;
  for (auto& p : p_) {
    uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      word = word << 8 | (key_len ? key[j] : 0);
      // The index wraps so a short key repeats. A zero-length key XORs nothing but zeros.
      if (key_len && ++j == key_len) j = 0;
    }
    p ^= word;
  }
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    Encrypt(l, r);
    p_[i] = l;
    p_[i + 1] = r;
  }
  for (auto& box : s_)
    for (int i = 0; i < 256; i += 2) {
      Encrypt(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
}

void Blowfish::Encrypt(uint32_t& left, uint32_t& right) const {
  uint32_t l = left ^ p_[0], r = right;
  for (int i = 1; i < 17; i += 2) {
    r ^= F(l) ^ p_[i];
    l ^= F(r) ^ p_[i + 1];
  }
  left = r ^ p_[17];
  right = l;
}

void Blowfish::Decrypt(uint32_t& left, uint32_t& right) const {
  uint32_t l = left ^ p_[17], r = right;
  for (int i = 16; i > 0; i -= 2) {
    r ^= F(l) ^ p_[i];
    l ^= F(r) ^ p_[i - 1];
  }
  left = r ^ p_[0];
  right = l;
}

template struct BlockModes<Blowfish>;

}  // namespace vkr::crypto
