// The block and stream primitives against OpenSSL and published vectors.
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
using orvtest::FromHex;
using orvtest::ToHex;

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
    DES_set_key_unchecked(&k, &ks);
    DES_cblock want;
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(block.data()), &want, &ks, DES_ENCRYPT);
    Des des(key.data());
    auto got = EncryptBlock(des, block);
    ASSERT_EQ(ToHex(got), ToHex(want, 8)) << ToHex(key);
    ASSERT_EQ(EncryptBlock(des, got, true), block);
  }
}

TEST(Des, Fips81EcbVector) {
  Des des(FromHex("0123456789abcdef").data());
  EXPECT_EQ(ToHex(EncryptBlock(des, FromHex("4e6f772069732074"))), "3fa40e8a984d4815");
  EXPECT_EQ(ToHex(EncryptBlock(des, FromHex("68652074696d6520"))), "6a271787ab8883f9");
}

TEST(TripleDes, MatchesOpenSslEde3) {
  orvtest::TestRng rng(12);
  for (int i = 0; i < 3000; ++i) {
    auto key = rng.Bytes(24), block = rng.Bytes(8);
    DES_key_schedule k1, k2, k3;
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

// The standard vectors are written big-endian per half; the class is fed
// the halves directly.
TEST(Blowfish, PublishedEcbAndKeyLengthVectors) {
  const char* rows[][3] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
      {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
  };
  for (auto& row : rows) {
    auto key = FromHex(row[0]), clear = FromHex(row[1]);
    Blowfish bf(key.data(), key.size());
    uint32_t l = vkr::LoadBE32(clear.data()), r = vkr::LoadBE32(clear.data() + 4);
    bf.Encrypt(l, r);
    uint8_t out[8];
    vkr::StoreBE32(out, l);
    vkr::StoreBE32(out + 4, r);
    EXPECT_EQ(ToHex(out, 8), orvtest::ToHex(FromHex(row[2]))) << row[0];
  }
  auto long_key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const char* by_length[] = {"F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3"};
  for (size_t n = 1; n <= 3; ++n) {
    Blowfish bf(long_key.data(), n);
    uint32_t l = 0xFEDCBA98, r = 0x76543210;
    bf.Encrypt(l, r);
    uint8_t out[8];
    vkr::StoreBE32(out, l);
    vkr::StoreBE32(out + 4, r);
    EXPECT_EQ(ToHex(out, 8), ToHex(FromHex(by_length[n - 1]))) << n;
  }
}

TEST(Blowfish, MatchesOpenSslOnRandomKeys) {
  orvtest::TestRng rng(13);
  for (int i = 0; i < 1500; ++i) {
    size_t klen = 1 + rng.Below(80);
    auto key = rng.Bytes(klen), block = rng.Bytes(8);
    BF_KEY ref;
    BF_set_key(&ref, static_cast<int>(std::min<size_t>(klen, 72)), key.data());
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

TEST(Rc5, Rfc2040SingleBlockVectors) {
  // round count, key, IV, plaintext, ciphertext
  const struct {
    int rounds;
    const char *key, *iv, *plain, *cipher;
  } rows[] = {
      {0, "00", "0000000000000000", "0000000000000000", "7a7bba4d79111d1e"},
      {0, "00", "0000000000000000", "ffffffffffffffff", "797bba4d78111d1e"},
      {0, "00", "0000000000000001", "0000000000000000", "7a7bba4d79111d1f"},
      {0, "00", "0102030405060708", "1020304050607080", "8b9ded91ce7794a6"},
      {1, "11", "0000000000000000", "0000000000000000", "2f759fe7ad86a378"},
      {2, "00", "0000000000000000", "0000000000000000", "dca2694bf40e0788"},
      {2, "00000000", "0000000000000000", "0000000000000000", "dca2694bf40e0788"},
      {8, "00", "0000000000000000", "0000000000000000", "dcfe098577eca5ff"},
      {8, "00", "0102030405060708", "1020304050607080", "9646fb77638f9ca8"},
      {12, "00", "0102030405060708", "1020304050607080", "b2b3209db6594da4"},
      {16, "00", "0102030405060708", "1020304050607080", "545f7f32a5fc3836"},
      {8, "01020304", "0000000000000000", "ffffffffffffffff", "8285e7c1b5bc7402"},
      {12, "01020304", "0000000000000000", "ffffffffffffffff", "fc586f92f7080934"},
      {16, "01020304", "0000000000000000", "ffffffffffffffff", "cf270ef9717ff7c4"},
      {12, "0102030405060708", "0000000000000000", "ffffffffffffffff", "e493f1c1bb4d6e8c"},
      {8, "0102030405060708", "0102030405060708", "1020304050607080", "5c4c041e0f217ac3"},
      {12, "0102030405060708", "0102030405060708", "1020304050607080", "921f12485373b4f7"},
      {16, "0102030405060708", "0102030405060708", "1020304050607080", "5ba0ca6bbe7f5fad"},
      {8, "01020304050607081020304050607080", "0102030405060708", "1020304050607080", "c533771cd0110e63"},
      {12, "01020304050607081020304050607080", "0102030405060708", "1020304050607080", "294ddb46b3278d60"},
      {16, "01020304050607081020304050607080", "0102030405060708", "1020304050607080", "dad6bda9dfe8f7e8"},
      {12, "0102030405", "0000000000000000", "ffffffffffffffff", "97e0787837ed317f"},
      {8, "0102030405", "0000000000000000", "ffffffffffffffff", "7875dbf6738c6478"},
      {8, "0102030405", "7875dbf6738c6478", "0808080808080808", "8f34c3c681c99695"},
      {8, "0102030405", "0000000000000000", "0000000000000000", "7cb3f1df34f94811"},
      {8, "0102030405", "7cb3f1df34f94811", "1122334455667701", "7fd1a023a5bba217"},
  };
  for (const auto& row : rows) {
    auto key = FromHex(row.key), iv = FromHex(row.iv), plain = FromHex(row.plain);
    for (int i = 0; i < 8; ++i) plain[i] ^= iv[i];
    Rc5 rc5(key.data(), key.size(), row.rounds);
    auto got = EncryptBlock(rc5, plain);
    EXPECT_EQ(ToHex(got), row.cipher) << row.rounds << " " << row.key;
    EXPECT_EQ(EncryptBlock(rc5, got, true), plain);
  }
}

TEST(Rc5, PaperEcbVectorsAtTwelveRounds) {
  const char* rows[][3] = {
      {"00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d"},
      {"915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d", "f7c013ac5b2b8952"},
      {"5269f149d41ba0152497574d7f153125", "65c178b284d197cc", "eb44e415da319824"},
  };
  for (auto& row : rows) {
    auto key = FromHex(row[0]);
    Rc5 rc5(key.data(), key.size(), 12);
    EXPECT_EQ(ToHex(EncryptBlock(rc5, FromHex(row[1]))), row[2]);
  }
}

TEST(Rc5, LongAndEmptyKeysRoundTrip) {
  orvtest::TestRng rng(14);
  for (size_t klen : {0, 1, 5, 16, 64, 200, 255}) {
    auto key = rng.Bytes(klen), block = rng.Bytes(8);
    Rc5 rc5(key.data(), klen);
    auto c = EncryptBlock(rc5, block);
    EXPECT_NE(c, block);
    EXPECT_EQ(EncryptBlock(rc5, c, true), block);
  }
}

TEST(Rc4, MatchesOpenSslAndRfc6229) {
  auto key = FromHex("0102030405");
  Rc4 rc4(key.data(), key.size());
  std::vector<uint8_t> zeros(32, 0), out(32);
  rc4.Process(zeros.data(), out.data(), 32);
  EXPECT_EQ(ToHex(out), "b2396305f03dc027ccc3524a0a1118a8" "6982944f18fc82d589c403a47a0d0919");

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
      size_t take = std::min<size_t>(data.size() - pos, rng.Below(40));
      mine.Process(data.data() + pos, got.data() + pos, take);
      pos += take;
    }
    ASSERT_EQ(got, want);
  }
}

}  // namespace
