// The block and stream primitives against OpenSSL (their published vectors
// are in vectors/, run by vectors_test.cpp).
#include <gtest/gtest.h>
#include <openssl/blowfish.h>
#include <openssl/des.h>
#include <openssl/rc4.h>

#include <cstring>
#include <string>

#include "core/crypto/blowfish.h"
#include "core/crypto/des.h"
#include "core/crypto/rc4.h"
#include "core/crypto/rc5.h"
#include "core/base/coding.h"
#include "tests/support/test_support.h"

namespace {

using namespace vkr::crypto;
using orvtest::ToHex;

// Runs one 8-byte block through a cipher's in-place Encrypt or Decrypt. It splits the block into
// two 32-bit halves, big-endian when C::kBigEndianHalves is true and little-endian otherwise, and
// writes them back the same way. The result can then be compared byte for byte with OpenSSL's
// output.
template <class C>
std::vector<uint8_t> EncryptBlock(const C& c, const std::vector<uint8_t>& in, bool decrypt = false) {
  uint32_t a, b;
  if constexpr (C::kBigEndianHalves) {
    a = vkr::LoadBE32(in.data());
    b = vkr::LoadBE32(in.data() + 4);
  } else {
    a = vkr::LoadLE32(in.data());
    b = vkr::LoadLE32(in.data() + 4);
  }
  decrypt ? c.Decrypt(a, b) : c.Encrypt(a, b);
  std::vector<uint8_t> out(8);
  if constexpr (C::kBigEndianHalves) {
    vkr::StoreBE32(out.data(), a);
    vkr::StoreBE32(out.data() + 4, b);
  } else {
    vkr::StoreLE32(out.data(), a);
    vkr::StoreLE32(out.data() + 4, b);
  }
  return out;
}

TEST(Des, MatchesOpenSslOnRandomKeysAndBlocks) {
  orvtest::TestRng rng(11);
  for (int i = 0; i < 5000; ++i) {
    auto key = rng.Bytes(8), block = rng.Bytes(8);
    DES_cblock k;
    std::memcpy(k, key.data(), 8);
    DES_key_schedule ks;
    // The unchecked setter ignores parity bits, so any random 8 bytes serve as a key.
    DES_set_key_unchecked(&k, &ks);
    DES_cblock want;
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(block.data()), &want, &ks, DES_ENCRYPT);
    Des des(key.data());
    auto got = EncryptBlock(des, block);
    ASSERT_EQ(ToHex(got), ToHex(want, 8)) << ToHex(key);
    ASSERT_EQ(EncryptBlock(des, got, true), block);
  }
}

TEST(TripleDes, MatchesOpenSslEde3) {
  orvtest::TestRng rng(12);
  for (int i = 0; i < 3000; ++i) {
    auto key = rng.Bytes(24), block = rng.Bytes(8);
    DES_key_schedule k1, k2, k3;
    // Three independent 8-byte keys come from one 24-byte buffer, in the same order that TripleDes
    // takes them.
    DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key.data()), &k1);
    DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key.data() + 8), &k2);
    DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key.data() + 16), &k3);
    DES_cblock want;
    DES_ecb3_encrypt(reinterpret_cast<const_DES_cblock*>(block.data()), &want, &k1, &k2, &k3, DES_ENCRYPT);
    TripleDes tdes(key.data(), key.data() + 8, key.data() + 16);
    auto got = EncryptBlock(tdes, block);
    ASSERT_EQ(ToHex(got), ToHex(want, 8));
    ASSERT_EQ(EncryptBlock(tdes, got, true), block);
  }
}

TEST(Blowfish, MatchesOpenSslOnRandomKeys) {
  orvtest::TestRng rng(13);
  for (int i = 0; i < 1500; ++i) {
    size_t klen = 1 + rng.Below(80);
    auto key = rng.Bytes(klen), block = rng.Bytes(8);
    BF_KEY ref;
    // OpenSSL's Blowfish key setup uses at most 72 key bytes. Here keys up to 80 bytes long are
    // cut to 72 for the reference, so matching output shows that Blowfish gives bytes past the
    // 72nd no effect.
    BF_set_key(&ref, static_cast<int>(std::min<size_t>(klen, 72)), key.data());
    // The two halves are loaded big-endian, the word order the reference encryption is given.
    BF_LONG data[2] = {vkr::LoadBE32(block.data()), vkr::LoadBE32(block.data() + 4)};
    BF_encrypt(data, &ref);
    Blowfish bf(key.data(), klen);
    uint32_t l = vkr::LoadBE32(block.data()), r = vkr::LoadBE32(block.data() + 4);
    bf.Encrypt(l, r);
    ASSERT_EQ(l, data[0]);
    ASSERT_EQ(r, data[1]);
    bf.Decrypt(l, r);
    ASSERT_EQ(l, vkr::LoadBE32(block.data()));
    ASSERT_EQ(r, vkr::LoadBE32(block.data() + 4));
  }
}

TEST(Rc5, LongAndEmptyKeysRoundTrip) {
  orvtest::TestRng rng(14);
  // No reference is used for RC5. Each key length, from empty to 255 bytes, must change the block
  // and decrypt back to it.
  for (size_t klen : {0, 1, 5, 16, 64, 200, 255}) {
    auto key = rng.Bytes(klen), block = rng.Bytes(8);
    Rc5 rc5(key.data(), klen);
    auto c = EncryptBlock(rc5, block);
    EXPECT_NE(c, block);
    EXPECT_EQ(EncryptBlock(rc5, c, true), block);
  }
}

TEST(Rc4, MatchesOpenSslInAnySplit) {
  orvtest::TestRng rng(15);
  for (int i = 0; i < 500; ++i) {
    auto k = rng.Bytes(1 + rng.Below(256));
    auto data = rng.Bytes(rng.Below(3000));
    RC4_KEY ref;
    RC4_set_key(&ref, static_cast<int>(k.size()), k.data());
    std::vector<uint8_t> want(data.size()), got(data.size());
    RC4(&ref, data.size(), data.data(), want.data());
    Rc4 mine(k.data(), k.size());
    size_t pos = 0;
    while (pos < data.size()) {
      // Chunks of 0 to 39 bytes mean that Process also sees zero-length calls. The keystream
      // position must carry across calls to match OpenSSL's single pass.
      size_t take = std::min<size_t>(data.size() - pos, rng.Below(40));
      mine.Process(data.data() + pos, got.data() + pos, take);
      pos += take;
    }
    ASSERT_EQ(got, want);
  }
}

}  // namespace
