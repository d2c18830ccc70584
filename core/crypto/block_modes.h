// Bulk ECB and CBC loops over a 64-bit block cipher C (Des, TripleDes,
// Blowfish, Rc5). Blocks are read in C's half order; the chaining value is
// kept as two halves in that order. Each cipher's header declares the
// instantiation extern and its source file instantiates it, so the block
// functions inline into the loops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/coding.h"

namespace vkr::crypto {

template <class C>
struct BlockModes {
  static void Load(const uint8_t* p, uint32_t& a, uint32_t& b) {
    if constexpr (C::kBigEndianHalves) {
      a = LoadBE32(p);
      b = LoadBE32(p + 4);
    } else {
      a = LoadLE32(p);
      b = LoadLE32(p + 4);
    }
  }
  static void Store(uint8_t* p, uint32_t a, uint32_t b) {
    if constexpr (C::kBigEndianHalves) {
      StoreBE32(p, a);
      StoreBE32(p + 4, b);
    } else {
      StoreLE32(p, a);
      StoreLE32(p + 4, b);
    }
  }

  static void EcbEncrypt(const C& c, const uint8_t* in, uint8_t* out, size_t blocks);
  static void EcbDecrypt(const C& c, const uint8_t* in, uint8_t* out, size_t blocks);
  static void CbcEncrypt(const C& c, const uint8_t* in, uint8_t* out, size_t blocks, uint32_t chain[2]);
  static void CbcDecrypt(const C& c, const uint8_t* in, uint8_t* out, size_t blocks, uint32_t chain[2]);
};

template <class C>
void BlockModes<C>::EcbEncrypt(const C& c, const uint8_t* in, uint8_t* out, size_t n) {
  for (; n; --n, in += 8, out += 8) {
    uint32_t a, b;
    Load(in, a, b);
    c.Encrypt(a, b);
    Store(out, a, b);
  }
}

template <class C>
void BlockModes<C>::EcbDecrypt(const C& c, const uint8_t* in, uint8_t* out, size_t n) {
  for (; n; --n, in += 8, out += 8) {
    uint32_t a, b;
    Load(in, a, b);
    c.Decrypt(a, b);
    Store(out, a, b);
  }
}

template <class C>
void BlockModes<C>::CbcEncrypt(const C& c, const uint8_t* in, uint8_t* out, size_t n, uint32_t chain[2]) {
  uint32_t x = chain[0], y = chain[1];
  for (; n; --n, in += 8, out += 8) {
    uint32_t a, b;
    Load(in, a, b);
    a ^= x;
    b ^= y;
    c.Encrypt(a, b);
    Store(out, a, b);
    x = a;
    y = b;
  }
  chain[0] = x;
  chain[1] = y;
}

template <class C>
void BlockModes<C>::CbcDecrypt(const C& c, const uint8_t* in, uint8_t* out, size_t n, uint32_t chain[2]) {
  uint32_t x = chain[0], y = chain[1];
  for (; n; --n, in += 8, out += 8) {
    uint32_t a, b;
    Load(in, a, b);
    const uint32_t ca = a, cb = b;
    c.Decrypt(a, b);
    Store(out, a ^ x, b ^ y);
    x = ca;
    y = cb;
  }
  chain[0] = x;
  chain[1] = y;
}

}  // namespace vkr::crypto
