// Traditional ZIP password protection: three keys stirred by every plaintext byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crc32.h"

namespace orvunz {

class TraditionalCipher {
 public:
  // password may be null: no password bytes at all.
  explicit TraditionalCipher(const char* password) {
    if (password) {
      for (const char* c = password; *c; ++c) Update(static_cast<uint8_t>(*c));
    }
  }

  uint8_t Decrypt(uint8_t c) {
    uint32_t t = (key2_ | 2u) & 0xFFFF;
    uint8_t plain = static_cast<uint8_t>(c ^ ((t * (t ^ 1u)) >> 8));
    Update(plain);
    return plain;
  }

  void Decrypt(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = Decrypt(p[i]);
  }

 private:
  void Update(uint8_t b) {
    key0_ = Crc32Step(key0_, b);
    key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
    key2_ = Crc32Step(key2_, static_cast<uint8_t>(key1_ >> 24));
  }

  uint32_t key0_ = 0x12345678u;
  uint32_t key1_ = 0x23456789u;
  uint32_t key2_ = 0x34567890u;
};

// The encryption header in front of every protected entry's data.
constexpr size_t kCipherHeaderSize = 12;

}  // namespace orvunz
