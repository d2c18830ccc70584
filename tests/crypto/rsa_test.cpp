// RSA keys, the public-key methods and signatures against OpenSSL.
#include <gtest/gtest.h>

#include <openssl/md5.h>

#include <cstring>

#include "core/crypto/der.h"
#include "core/crypto/md5.h"
#include "core/crypto/rsa_cipher.h"
#include "core/crypto/rsa_errors.h"
#include "core/crypto/rsa_keygen.h"
#include "core/crypto/signature.h"
#include "core/base/exception.h"
#include "tests/crypto/rsa_oracle.h"

namespace {

using namespace vkr::crypto;
using namespace rsatest;

// One test parameter: a modulus length in bits and how many keys to generate at that length.
struct KeyCase {
  size_t bits;
  int count;
};
// Lets gtest print a parameter as its count and length in failure messages.
void PrintTo(const KeyCase& k, std::ostream* os) { *os << k.count << " keys of " << k.bits << " bits"; }
// Many keys of each length, fewer of the expensive ones.
const KeyCase kKeyCases[] = {{360, 16}, {512, 16}, {768, 10}, {777, 10}, {1024, 8}, {2048, 4}};

// Runs one public-key method through the engine and returns the output;
// the engine error number when it fails.
struct CryptResult {
  std::vector<uint8_t> out;
  int error = 0;
};
// Runs RsaBlockCrypt with in as input and a capacity-byte output pre-filled with 0xEE. On success
// out is cut to iOutputLength. On CVKRException the code must be VKR_RSA, the reason goes to error
// and out is emptied. The default of 1024 exceeds the 256-byte block of the largest key used here.
CryptResult Crypt(uint16_t method, bool encrypt, const RsaKeyHandle& key, const std::vector<uint8_t>& in,
                  size_t capacity = 1024) {
  CryptResult r;
  r.out.assign(capacity, 0xEE);
  tdVKRCRYPT b{};
  b.pInput = const_cast<uint8_t*>(in.data());
  b.iInputLength = static_cast<uint16_t>(in.size());
  b.pOutput = r.out.data();
  b.iOutputCapacity = static_cast<uint16_t>(capacity);
  try {
    RsaBlockCrypt(b, method, encrypt, &key);
    r.out.resize(b.iOutputLength);
  } catch (const CVKRException& e) {
    EXPECT_EQ(e.Code(), VKR_RSA);
    r.error = e.Reason();
    r.out.clear();
  }
  return r;
}

// Flips one bit, counted from the low bit of byte 0. For example, bit 13 toggles mask 0x20 in byte
// 1.
std::vector<uint8_t> Flip(std::vector<uint8_t> v, size_t bit) {
  v[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
  return v;
}

class RsaKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(RsaKeys, GeneratedKeysInteroperateWithOpenSsl) {
  const KeyCase kc = GetParam();
  // Seeding with the bit length gives each length the same keys on every run, and rng gets a
  // different seed for the test data.
  TestRandom rnd(kc.bits);
  orvtest::TestRng rng(kc.bits * 31);
  for (int i = 0; i < kc.count; ++i) {
    SCOPED_TRACE(testing::Message() << kc.bits << " bits, key " << i);
    RsaKeyHandle key = GenerateRsaKey(kc.bits, rnd);
    const RsaPrivateParts& pp = key->PrivateParts();
    EXPECT_EQ(key->ModulusBits(), kc.bits);
    EXPECT_EQ(pp.e, BigNum(3));
    // The first prime takes the odd bit. For 777 bits, p has 389 bits and q has 388, and p must be
    // the larger.
    EXPECT_EQ(pp.p.BitLength(), (kc.bits + 1) / 2);
    EXPECT_EQ(pp.q.BitLength(), kc.bits / 2);
    EXPECT_GT(Compare(pp.p, pp.q), 0);

    // OpenSSL reads both encodings, its key check passes, and its own DER
    // of the key is byte for byte ours.
    const std::vector<uint8_t> pub = EncodePublicKeyBer(*key), priv = EncodePrivateKeyBer(*key);
    Rsa opub = RsaFromPublicBer(pub), opriv = RsaFromPrivateBer(priv);
    ASSERT_TRUE(opub && opriv);
    EXPECT_EQ(RSA_check_key(opriv.get()), 1);
    // Both of our encodings must equal OpenSSL's re-encoding of the keys it read.
    EXPECT_EQ(PublicBerOf(opub.get()), pub);
    EXPECT_EQ(PrivateBerOf(opriv.get()), priv);
    // And we read them back to the same key.
    RsaKeyHandle back = DecodePrivateKeyBer(priv.data(), priv.size());
    EXPECT_EQ(EncodePrivateKeyBer(*back), priv);
    EXPECT_EQ(EncodePublicKeyBer(*DecodePublicKeyBer(pub.data(), pub.size())), pub);

    const size_t k = key->ModulusBytes();
    const int ki = static_cast<int>(k);
    // The data length starts at 1 and is bounded through Below by k - 11, the most one padded
    // block can hold.
    std::vector<uint8_t> data = rng.Bytes(1 + rng.Below(static_cast<uint32_t>(k - 11)));
    std::vector<uint8_t> buf(k);

    // 1003 encrypt (type 02) -> OpenSSL private decrypt; OpenSSL public encrypt -> 1004 decrypt.
    CryptResult c = Crypt(VKR_METHOD_RSA_PUBLIC, true, key, data);
    ASSERT_EQ(c.error, 0);
    ASSERT_EQ(c.out.size(), k);
    int n = RSA_private_decrypt(ki, c.out.data(), buf.data(), opriv.get(), RSA_PKCS1_PADDING);
    ASSERT_EQ(n, static_cast<int>(data.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
    ASSERT_EQ(RSA_public_encrypt(static_cast<int>(data.size()), data.data(), buf.data(), opub.get(), RSA_PKCS1_PADDING), ki);
    EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, false, key, buf).out, data);

    // 1004 encrypt (type 01) -> OpenSSL public decrypt; OpenSSL private encrypt -> 1003 decrypt.
    c = Crypt(VKR_METHOD_RSA_PRIVATE, true, key, data);
    ASSERT_EQ(c.error, 0);
    n = RSA_public_decrypt(ki, c.out.data(), buf.data(), opub.get(), RSA_PKCS1_PADDING);
    ASSERT_EQ(n, static_cast<int>(data.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
    // OpenSSL's private encryption produces a type 01 block, which the public method here
    // decrypts.
    ASSERT_EQ(RSA_private_encrypt(static_cast<int>(data.size()), data.data(), buf.data(), opriv.get(), RSA_PKCS1_PADDING), ki);
    EXPECT_EQ(Crypt(VKR_METHOD_RSA_PUBLIC, false, key, buf).out, data);

    // Signatures both ways; one flipped bit of data or signature fails.
    uint8_t digest[16];
    MD5(data.data(), data.size(), digest);
    std::vector<uint8_t> sig = SignDigest(*key, digest, rnd);
    ASSERT_EQ(sig.size(), k);
    EXPECT_EQ(RSA_verify(NID_md5, digest, 16, sig.data(), static_cast<unsigned>(k), opub.get()), 1);
    unsigned sl = 0;
    std::vector<uint8_t> osig(k);
    ASSERT_EQ(RSA_sign(NID_md5, digest, 16, osig.data(), &sl, opriv.get()), 1);
    EXPECT_EQ(osig, sig);  // deterministic scheme: the same bytes
    EXPECT_TRUE(VerifyDigest(*key, digest, osig.data(), sl));
    // Four rounds, each flipping a random bit in the signature and, separately, in the data.
    for (int t = 0; t < 4; ++t) {
      std::vector<uint8_t> bad = Flip(sig, rng.Below(static_cast<uint32_t>(8 * k)));
      EXPECT_FALSE(VerifyDigest(*key, digest, bad.data(), bad.size()));
      std::vector<uint8_t> bad_data = Flip(data, rng.Below(static_cast<uint32_t>(8 * data.size())));
      uint8_t d2[16];
      MD5(bad_data.data(), bad_data.size(), d2);
      EXPECT_FALSE(VerifyDigest(*key, d2, sig.data(), sig.size()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RsaKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::to_string(info.param.bits); });

TEST(RsaKeys, OpenSslKeysWorkHere) {
  // Keys we did not make: e = 65537 and 3, prime order as OpenSSL left it.
  for (unsigned long e : {65537ul, 3ul}) {
    for (int bits : {512, 1024, 2048}) {
      Rsa o = OpenSslKey(bits, e);
      ASSERT_TRUE(o);
      // OpenSSL's DER for its own key must decode here and re-encode to the same bytes.
      std::vector<uint8_t> priv = PrivateBerOf(o.get()), pub = PublicBerOf(o.get());
      RsaKeyHandle key = DecodePrivateKeyBer(priv.data(), priv.size());
      RsaKeyHandle pkey = DecodePublicKeyBer(pub.data(), pub.size());
      EXPECT_EQ(EncodePrivateKeyBer(*key), priv);
      std::vector<uint8_t> data = {1, 2, 3, 4, 5};
      // Encryption uses a public-only key decoded from the public BER, and decryption uses the
      // full private key.
      std::vector<uint8_t> ct = Crypt(VKR_METHOD_RSA_PUBLIC, true, pkey, data).out;
      EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, false, key, ct).out, data);
      uint8_t digest[16];
      MD5(data.data(), data.size(), digest);
      TestRandom rnd(1);
      std::vector<uint8_t> sig = SignDigest(*key, digest, rnd);
      EXPECT_EQ(RSA_verify(NID_md5, digest, 16, sig.data(), static_cast<unsigned>(sig.size()), o.get()), 1);
    }
  }
}

TEST(RsaMethods, BlockRules) {
  TestRandom rnd(77);
  RsaKeyHandle key = GenerateRsaKey(512, rnd);
  // A public-only key with the same modulus and exponent, used for the public-side calls.
  RsaKeyHandle pub = RsaKey::MakePublic(key->n(), key->e());
  std::vector<uint8_t> d53(53, 0x41), d54(54, 0x41);
  // The 11-byte rule for both block types.
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PUBLIC, true, pub, d53).out.size(), 64u);
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PUBLIC, true, pub, d54).error, kRsaInputLength);
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, true, key, d53).out.size(), 64u);
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, true, key, d54).error, kRsaInputLength);
  // Random padding: two encryptions differ and both decrypt.
  std::vector<uint8_t> a = Crypt(VKR_METHOD_RSA_PUBLIC, true, pub, d53).out;
  std::vector<uint8_t> b = Crypt(VKR_METHOD_RSA_PUBLIC, true, pub, d53).out;
  EXPECT_NE(a, b);
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, false, key, a).out, d53);
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, false, key, b).out, d53);
  // Empty data is a valid block.
  std::vector<uint8_t> none;
  // Empty data encrypts to a full 64-byte block and decrypts back to no bytes.
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, false, key, Crypt(VKR_METHOD_RSA_PUBLIC, true, pub, none).out).out, none);
  // Decryption wants exactly one block, of the right type.
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, false, key, std::vector<uint8_t>(a.begin(), a.end() - 1)).error, kRsaInputLength);
  // The public method's ciphertext is a type 02 block, which public decryption rejects as bad
  // padding. Likewise, private decryption rejects the type 01 block from the private method.
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PUBLIC, false, pub, a).error, kRsaBadPadding);
  std::vector<uint8_t> t1 = Crypt(VKR_METHOD_RSA_PRIVATE, true, key, d53).out;
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, false, key, t1).error, kRsaBadPadding);
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PUBLIC, false, pub, t1).out, d53);
  // A block not below the modulus.
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, false, key, std::vector<uint8_t>(64, 0xFF)).error, kRsaInputLength);
  // Output capacity.
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PUBLIC, true, pub, d53, 63).error, kRsaOutputSmall);
  // Decryption needs room for the 53 data bytes: a capacity of 52 fails and 53 succeeds.
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, false, key, a, 52).error, kRsaOutputSmall);
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, false, key, a, 53).out, d53);
  // Private-key operations need a private key.
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, true, pub, d53).error, kRsaKeyKind);
  // A null handle is treated like a key of the wrong kind.
  EXPECT_EQ(Crypt(VKR_METHOD_RSA_PUBLIC, true, RsaKeyHandle(), d53).error, kRsaKeyKind);
}

TEST(RsaMethods, ModulusUnderTwelveBytesIsRefused) {
  TestRandom rnd(3);
  // 88 bits gives a product of 87 or 88 bits, which is 11 bytes. 95 and 96 give 12 bytes whichever
  // length the product takes. The branch below goes by the actual modulus size.
  for (size_t bits : {88, 95, 96}) {
    BigNum p, q;
    do {
      p = GenerateRsaPrime((bits + 1) / 2, rnd);
      q = GenerateRsaPrime(bits / 2, rnd);
    } while (p == q);
    if (Compare(p, q) < 0) std::swap(p, q);
    RsaKeyHandle key = RsaKeyFromPrimes(p, q);
    std::vector<uint8_t> one = {0x5A};
    CryptResult r = Crypt(VKR_METHOD_RSA_PUBLIC, true, key, one);
    if (key->ModulusBytes() < 12) {
      EXPECT_EQ(r.error, kRsaModulusTooSmall) << bits;
    } else {
      ASSERT_EQ(r.error, 0);
      EXPECT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, false, key, r.out).out, one);
    }
  }
  // Key generation refuses 95 bits, even though a 12-byte key built from primes works above.
  EXPECT_THROW(GenerateRsaKey(95, rnd), CVKRException);
}

TEST(Signatures, LengthMustBeTheModulusLength) {
  TestRandom rnd(8);
  RsaKeyHandle key = GenerateRsaKey(512, rnd);
  uint8_t digest[16] = {1, 2, 3};
  std::vector<uint8_t> sig = SignDigest(*key, digest, rnd);
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_TRUE(VerifyDigest(*key, digest, sig.data(), 64));
  std::vector<uint8_t> longer(1, 0);
  longer.insert(longer.end(), sig.begin(), sig.end());
  // A leading zero byte keeps the value but makes 65 bytes, and any length other than the modulus
  // length is refused.
  EXPECT_FALSE(VerifyDigest(*key, digest, longer.data(), longer.size()));  // same value, 65 bytes
  EXPECT_FALSE(VerifyDigest(*key, digest, sig.data(), 63));
  // A signature needs room for the DigestInfo: 34 + 11 bytes.
  BigNum p = GenerateRsaPrime(176, rnd), q = GenerateRsaPrime(176, rnd);
  if (Compare(p, q) < 0) std::swap(p, q);
  EXPECT_THROW(SignDigest(*RsaKeyFromPrimes(p, q), digest, rnd), CVKRException);
}

TEST(RsaKeys, BlindingStaysCorrectAcrossRenewals) {
  TestRandom rnd(12);
  RsaKeyHandle key = GenerateRsaKey(777, rnd);
  Rsa o = RsaFromPrivateBer(EncodePrivateKeyBer(*key));
  orvtest::TestRng rng(4);
  for (int i = 0; i < 80; ++i) {  // past two renewals of the blinding pair
    std::vector<uint8_t> data = rng.Bytes(20);
    std::vector<uint8_t> buf(key->ModulusBytes());
    // OpenSSL encrypts with the public key, and the private operation here must decrypt every
    // block while its blinding values are renewed.
    ASSERT_EQ(RSA_public_encrypt(20, data.data(), buf.data(), o.get(), RSA_PKCS1_PADDING), static_cast<int>(buf.size()));
    ASSERT_EQ(Crypt(VKR_METHOD_RSA_PRIVATE, false, key, buf).out, data) << i;
  }
}

TEST(RsaKeys, InconsistentPrivateValuesAreRefused) {
  TestRandom rnd(21);
  RsaKeyHandle key = GenerateRsaKey(512, rnd);
  RsaPrivateParts good = key->PrivateParts();
  auto with = [&](auto change) {
    RsaPrivateParts p = good;
    change(p);
    return p;
  };
  // Each case breaks one relation between the private values, and MakePrivate must throw for each.
  const RsaPrivateParts bad[] = {
      with([](RsaPrivateParts& p) { p.q.AddWord(2); }),             // p q != n
      with([](RsaPrivateParts& p) { p.qinv.AddWord(1); }),          // wrong coefficient
      with([](RsaPrivateParts& p) { p.dp = p.p; }),                 // exponent out of range
      with([](RsaPrivateParts& p) { p.e = p.n; }),                  // e not shorter than n
      with([](RsaPrivateParts& p) { p.e = BigNum(4); }),            // even e
  };
  for (const auto& p : bad) EXPECT_THROW(RsaKey::MakePrivate(p), CVKRException);
  // A wrong CRT exponent is caught by the result check, never returned.
  RsaPrivateParts wrong_dp = with([](RsaPrivateParts& p) { p.dp.AddWord(2); });
  RsaKeyHandle faulty = RsaKey::MakePrivate(wrong_dp);
  std::vector<uint8_t> block(64, 0);
  // The block holds the value 7, which is below the modulus.
  block[63] = 7;
  EXPECT_THROW(faulty->PrivateOp(block.data(), block.size(), rnd), CVKRException);
}

}  // namespace
