// Key encodings: fixed bytes, the X.500 identifier, and malformed input
// refused with RSA (3) without reading past the buffer.
#include <gtest/gtest.h>

#include "core/crypto/der.h"
#include "core/crypto/rsa_errors.h"
#include "core/crypto/rsa_keygen.h"
#include "core/base/exception.h"
#include "tests/crypto/rsa_oracle.h"

namespace {

using namespace vkr::crypto;
using orvtest::FromHex;

// A public key written out by hand: a 96-bit odd modulus and e = 65537
// (the reader checks ranges only; the modulus need not be a real product).
const char kPublicHex[] =
    "30 28 30 0d 06 09 2a 86 48 86 f7 0d 01 01 01 05 00"
    " 03 17 00 30 14 02 0d 00 c4 f3 a1 b2 d3 e4 f5 06 17 28 39 45 02 03 01 00 01";

int Refusal(const std::vector<uint8_t>& ber, bool is_public) {
  try {
    if (is_public) DecodePublicKeyBer(ber.data(), ber.size());
    else DecodePrivateKeyBer(ber.data(), ber.size());
  } catch (const CVKRException& e) {
    EXPECT_EQ(e.Code(), VKR_RSA);
    return e.Reason();
  }
  return 0;
}

// Copies into a buffer of exactly the right size so that ASan sees any over-read.
std::vector<uint8_t> Exact(const std::vector<uint8_t>& v, size_t n) { return std::vector<uint8_t>(v.begin(), v.begin() + static_cast<long>(n)); }

TEST(KeyBer, FixedPublicKeyBytes) {
  const std::vector<uint8_t> ber = FromHex(kPublicHex);
  RsaKeyHandle key = DecodePublicKeyBer(ber.data(), ber.size());
  EXPECT_EQ(key->ModulusBits(), 96u);
  EXPECT_EQ(key->e(), BigNum(65537));
  EXPECT_EQ(EncodePublicKeyBer(*key), ber);
}

TEST(KeyBer, X500AlgorithmIdentifierAccepted) {
  // 2.5.8.1.1 with NULL, with no parameters, and with a key-size INTEGER.
  const char* variants[] = {
      "30 23 30 08 06 04 55 08 01 01 05 00 03 17 00",
      "30 21 30 06 06 04 55 08 01 01 03 17 00",
      "30 24 30 09 06 04 55 08 01 01 02 01 60 03 17 00",
  };
  const std::string key_bits = " 30 14 02 0d 00 c4 f3 a1 b2 d3 e4 f5 06 17 28 39 45 02 03 01 00 01";
  const std::vector<uint8_t> canonical = FromHex(kPublicHex);
  for (const char* v : variants) {
    const std::vector<uint8_t> ber = FromHex(std::string(v) + key_bits);
    RsaKeyHandle key = DecodePublicKeyBer(ber.data(), ber.size());
    EXPECT_EQ(EncodePublicKeyBer(*key), canonical) << v;  // written back as rsaEncryption
  }
  // The X.500 identifier is not taken for private keys, and other algorithms never.
  std::vector<uint8_t> dsa = FromHex(kPublicHex);
  dsa[14] = 0x02;  // 1.2.840.113549.1.1.2
  EXPECT_EQ(Refusal(dsa, true), kRsaBadAlgorithm);
}

TEST(KeyBer, MalformedPublicKeysRefused) {
  const std::vector<uint8_t> good = FromHex(kPublicHex);
  for (size_t n = 0; n < good.size(); ++n) EXPECT_NE(Refusal(Exact(good, n), true), 0) << "prefix " << n;
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  };
  const Case cases[] = {
      {"outer tag", 0, 0x31},       {"outer length past end", 1, 0x29}, {"long length past end", 1, 0x84},
      {"indefinite length", 1, 0x80}, {"algorithm tag", 2, 0x31},       {"bit string tag", 17, 0x04},
      {"unused bits", 19, 0x01},     {"modulus tag", 22, 0x03},         {"negative modulus", 24, 0x80},
      {"NULL with content", 16, 0x01},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.at] = c.value;
    EXPECT_NE(Refusal(bad, true), 0) << c.what;
  }
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(Refusal(trailing, true), kRsaBadBer);
  // Zero exponent, and an exponent as long as the modulus.
  EXPECT_NE(Refusal(FromHex("30 26 30 0d 06 09 2a 86 48 86 f7 0d 01 01 01 05 00 03 15 00 30 12 02 0d 00 c4 f3 a1 b2 d3 e4 f5 06 17 28 39 45 02 01 00"), true), 0);
  EXPECT_EQ(Refusal(FromHex("30 32 30 0d 06 09 2a 86 48 86 f7 0d 01 01 01 05 00 03 21 00 30 1e 02 0d 00 c4 f3 a1 b2 d3 e4 f5 06 17 28 39 45"
                            " 02 0d 00 c0 00 00 00 00 00 00 00 00 00 00 01"), true), kRsaBadKey);
  EXPECT_NE(Refusal({}, true), 0);
}

TEST(KeyBer, MalformedPrivateKeysRefused) {
  rsatest::TestRandom rnd(5);
  RsaKeyHandle key = GenerateRsaKey(360, rnd);
  const std::vector<uint8_t> good = EncodePrivateKeyBer(*key);
  for (size_t n = 0; n < good.size(); ++n) EXPECT_NE(Refusal(Exact(good, n), false), 0) << "prefix " << n;
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(Refusal(trailing, false), kRsaBadBer);
  // Public key where a private one is expected, and the reverse.
  const std::vector<uint8_t> pub = EncodePublicKeyBer(*key);
  EXPECT_NE(Refusal(pub, false), 0);
  EXPECT_NE(Refusal(good, true), 0);
  // Every single-bit change is either refused or yields a key that still
  // checks out; never a crash or an over-read.
  orvtest::TestRng rng(2);
  for (int i = 0; i < 1500; ++i) {
    std::vector<uint8_t> bad = good;
    bad[rng.Below(static_cast<uint32_t>(bad.size()))] ^= static_cast<uint8_t>(1u << rng.Below(8));
    try {
      RsaKeyHandle k = DecodePrivateKeyBer(bad.data(), bad.size());
      EXPECT_TRUE(k->IsPrivate());
    } catch (const CVKRException& e) {
      EXPECT_EQ(e.Code(), VKR_RSA);
    }
  }
  // Version other than 0.
  std::vector<uint8_t> v1 = good;
  const size_t hdr = (v1[1] & 0x80) ? 2 + (v1[1] & 0x7F) : 2;
  ASSERT_EQ(v1[hdr], 0x02);
  v1[hdr + 2] = 1;
  EXPECT_EQ(Refusal(v1, false), kRsaBadBer);
}

}  // namespace
