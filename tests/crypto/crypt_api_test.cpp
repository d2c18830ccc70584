// The streaming cipher calls against OpenSSL's primitives, with random keys,
// IVs, lengths and splits of the data into Updates.
#include <gtest/gtest.h>
#include <openssl/blowfish.h>
#include <openssl/des.h>
#include <openssl/rc4.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/crypto/cipher_engine.h"
#include "core/base/coding.h"
#include "tests/support/test_support.h"
#include "vkr/vkr.h"

namespace {

using Bytes = std::vector<uint8_t>;
using orvtest::ToHex;

// ---- references -----------------------------------------------------------

Bytes Pkcs5(Bytes data) {
  // Pads to the next multiple of 8 with 1 to 8 bytes, each holding the pad count: 5 bytes gain
  // three 0x03, 8 bytes gain a whole block of 0x08, and an empty input becomes eight 0x08.
  size_t pad = 8 - data.size() % 8;
  data.insert(data.end(), pad, static_cast<uint8_t>(pad));
  return data;
}

// The last block holds the count of data bytes in it, not the pad length. With 5 bytes, CBC
// appends 05 05 05 and ECB appends 00 00 05; with 0 or 8 bytes a whole block is added whose count
// is 0.
Bytes BlowfishPad(Bytes data, bool cbc) {
  size_t n = data.size() % 8;
  if (cbc) {
    data.insert(data.end(), 8 - n, static_cast<uint8_t>(n));
  } else {
    data.insert(data.end(), 8 - n, 0);
    data.back() = static_cast<uint8_t>(n);
  }
  return data;
}

// The key's first 8 bytes form the schedule without a parity check, and `padded` must already be a
// multiple of 8.
Bytes RefDesCbc(const Bytes& key, const Bytes& iv, const Bytes& padded, bool encrypt) {
  DES_key_schedule ks;
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(key.data())), &ks);
  DES_cblock ivec;
  std::memcpy(ivec, iv.data(), 8);
  Bytes out(padded.size());
  DES_ncbc_encrypt(padded.data(), out.data(), static_cast<long>(padded.size()), &ks, &ivec,
                   encrypt ? DES_ENCRYPT : DES_DECRYPT);
  return out;
}

// Two-key triple DES: the key holds at least 16 bytes, and the first half schedules both the first
// and third stages.
Bytes RefTripleDesCbc(const Bytes& key, const Bytes& iv, const Bytes& padded, bool encrypt) {
  DES_key_schedule k1, k2;
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(key.data())), &k1);
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(key.data() + 8)), &k2);
  DES_cblock ivec;
  std::memcpy(ivec, iv.data(), 8);
  Bytes out(padded.size());
  DES_ede3_cbc_encrypt(padded.data(), out.data(), static_cast<long>(padded.size()), &k1, &k2, &k1, &ivec,
                       encrypt ? DES_ENCRYPT : DES_DECRYPT);
  return out;
}

// OpenSSL's Blowfish reads each half big-endian; ours little-endian.
Bytes SwapHalves(Bytes v) {
  // Reverses each 4-byte group, so a big-endian 32-bit word becomes little-endian and back; a
  // trailing group under 4 bytes is left as is.
  for (size_t i = 0; i + 4 <= v.size(); i += 4) {
    std::swap(v[i], v[i + 3]);
    std::swap(v[i + 1], v[i + 2]);
  }
  return v;
}

Bytes RefBlowfish(const Bytes& key, const Bytes* iv, const Bytes& padded, bool encrypt) {
  BF_KEY ks;
  // At most 72 key bytes reach BF_set_key, so longer random keys are compared on their first 72
  // bytes.
  BF_set_key(&ks, static_cast<int>(std::min<size_t>(key.size(), 72)), key.data());
  Bytes in = SwapHalves(padded), out(padded.size());
  if (iv) {
    // The IV is XORed word by word like the data, so it is swapped the same way.
    Bytes ivec = SwapHalves(*iv);
    BF_cbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &ks, ivec.data(),
                   encrypt ? BF_ENCRYPT : BF_DECRYPT);
  } else {
    for (size_t i = 0; i < in.size(); i += 8)
      BF_ecb_encrypt(in.data() + i, out.data() + i, &ks, encrypt ? BF_ENCRYPT : BF_DECRYPT);
  }
  // Swapping back gives the bytes in the engine's order.
  return SwapHalves(out);
}

Bytes RefRc4(const Bytes& key, const Bytes& data, size_t skip) {
  RC4_KEY ks;
  RC4_set_key(&ks, static_cast<int>(key.size()), key.data());
  Bytes junk(skip), out(data.size());
  // Encrypting `skip` junk bytes throws away that much keystream before the data is encrypted.
  if (skip) RC4(&ks, skip, junk.data(), junk.data());
  if (!data.empty()) RC4(&ks, data.size(), data.data(), out.data());
  return out;
}

Bytes Reduced(Bytes key) {
  // Masks the first 8 bytes in place: even positions keep only 0x0e, odd positions only 0xfe, so
  // 0xff bytes become 0e fe 0e fe…; the key must hold at least 8 bytes.
  for (int i = 0; i < 8; ++i) key[i] &= (i % 2 == 0) ? 0x0e : 0xfe;
  return key;
}

// ---- driving the calls ----------------------------------------------------

struct Outcome {
  // Starts true; set false by whichever call refused, with `status` holding its reason.
  bool ok = true;
  tdVKRVALIDATE status{};
  Bytes out;
};

// Init, Updates over random pieces (each with a capacity of exactly what it
// may produce plus `slack`), Final. The output pointer advances as a caller's
// would. Bytes past each capacity must stay untouched.
Outcome Stream(uint16_t method, bool encrypt, Bytes& key, Bytes iv, const Bytes& data, orvtest::TestRng& rng,
           size_t slack = 0) {
  Outcome r;
  tdVKRCRYPT b{};
  b.iMethod = method;
  b.iDirection = encrypt ? 1 : 0;
  b.pKey = key.data();
  b.iKeyLength = static_cast<uint16_t>(key.size());
  b.pIV = iv.empty() ? nullptr : iv.data();
  if (!VKRCryptoInit(&b, &r.status)) {
    r.ok = false;
    return r;
  }
  Bytes in = data;
  size_t pos = 0;
  // Room for the data plus any padding and slack, filled with canary bytes so that any write past
  // what a call reported shows up.
  Bytes buffer(data.size() + 64 + slack, 0xA5);
  size_t written = 0;
  auto check_canary = [&](size_t from) {
    for (size_t i = from; i < buffer.size(); ++i)
      if (buffer[i] != 0xA5) ADD_FAILURE() << "byte written past the capacity at " << i;
  };
  do {
    // One piece in three is under 20 bytes, the rest up to 2999, and none goes past the data's
    // end; a zero-length piece is allowed.
    size_t take = std::min<size_t>(data.size() - pos, rng.Below(3) == 0 ? rng.Below(20) : rng.Below(3000));
    // Now and then the rest of the data goes in one Update.
    if (rng.Below(50) == 0) take = data.size() - pos;
    b.pInput = in.data() + pos;
    b.iInputLength = static_cast<uint16_t>(take);
    b.pOutput = buffer.data() + written;
    // The capacity is the piece plus 16 bytes of held-back data, capped at 65535 and at 32 bytes
    // short of the buffer's end.
    size_t cap = std::min<size_t>({take + 16 + slack, buffer.size() - written - 32, 65535});
    b.iOutputCapacity = static_cast<uint16_t>(cap);
    if (!VKRCryptoUpdate(&b, &r.status)) {
      r.ok = false;
      // A failing Update must have released its state.
      EXPECT_TRUE(b.hCipher == nullptr);
      return r;
    }
    EXPECT_LE(+b.iOutputLength, cap);
    written += b.iOutputLength;
    // Checking from `written` on means the space offered but not reported as written must be
    // untouched too.
    check_canary(written);
    pos += take;
  } while (pos < data.size());
  b.pOutput = buffer.data() + written;
  // Final may emit at most two blocks of held data and padding, plus slack.
  b.iOutputCapacity = static_cast<uint16_t>(16 + slack);
  r.ok = VKRCryptoFinal(&b, &r.status) != 0;
  // Final releases the state whether it succeeds or fails.
  EXPECT_TRUE(b.hCipher == nullptr);
  if (r.ok) written += b.iOutputLength;
  check_canary(written);
  buffer.resize(written);
  r.out = buffer;
  return r;
}

size_t RandomLength(orvtest::TestRng& rng, int i) {
  // Lengths 0 to 39 come first, so every position relative to a block boundary is covered.
  if (i < 40) return static_cast<size_t>(i);
  // Every 97th run, from run 97 on, a length between 65520 and 65535, near the top of the 16-bit
  // length field.
  if (i % 97 == 0) return 65535 - rng.Below(16);
  // Otherwise every fifth run draws up to 19999 bytes and the others up to 199.
  return rng.Below(i % 5 == 0 ? 20000 : 200);
}

struct Method {
  uint16_t number;
  // A random length is 1 to 30 bytes, or 1 to 100 on every third run.
  size_t key_len;  // 0: random length
  bool has_iv;
};
// Test names show the method, not the record's bytes (padding included).
void PrintTo(const Method& m, std::ostream* os) { *os << "method " << m.number; }

// `key` is taken by value, so Reduced changes only this copy.
Bytes Reference(uint16_t method, Bytes key, const Bytes& iv, const Bytes& plain) {
  switch (method) {
    case VKR_METHOD_DES_CBC: return RefDesCbc(key, iv, Pkcs5(plain), true);
    case VKR_METHOD_TRIPLE_DES: return RefTripleDesCbc(key, iv, Pkcs5(plain), true);
    case VKR_METHOD_BLOWFISH: return RefBlowfish(key, nullptr, BlowfishPad(plain, false), true);
    case VKR_METHOD_BLOWFISH_CBC: return RefBlowfish(key, &iv, BlowfishPad(plain, true), true);
    // Plain RC4 output matches a keystream whose first 20 bytes are thrown away.
    case VKR_METHOD_RC4: return RefRc4(key, plain, 20);
    // The export RC4 uses only 8 key bytes, reduced, and discards no keystream.
    case VKR_METHOD_INTL_RC4: key.resize(8); return RefRc4(Reduced(key), plain, 0);
    case VKR_METHOD_INTL_DES: {
      // The export DES puts the 8-byte block "Product\0" ahead of the plaintext and encrypts both
      // with the reduced key.
      Bytes with_prefix = {'P', 'r', 'o', 'd', 'u', 'c', 't', 0};
      with_prefix.insert(with_prefix.end(), plain.begin(), plain.end());
      return RefDesCbc(Reduced(key), iv, Pkcs5(with_prefix), true);
    }
  }
  ADD_FAILURE() << "no reference for " << method;
  return {};
}

class CryptAgainstOpenSsl : public ::testing::TestWithParam<Method> {};

TEST_P(CryptAgainstOpenSsl, AnySplitEncryptsAndDecryptsLikeTheReference) {
  const Method m = GetParam();
  // A seed per method gives each instance its own repeatable data.
  orvtest::TestRng rng(1000 + m.number);
  for (int i = 0; i < 700; ++i) {
    size_t klen = m.key_len ? m.key_len : 1 + rng.Below(i % 3 ? 30 : 100);
    Bytes key = rng.Bytes(klen), iv = m.has_iv ? rng.Bytes(8) : Bytes{};
    Bytes plain = rng.Bytes(RandomLength(rng, i));
    Bytes want = Reference(m.number, key, iv, plain);

    // Init reduces an export key in place, so each direction gets its own copy and `key` stays as
    // drawn for the failure message.
    Bytes enc_key = key;
    Outcome enc = Stream(m.number, true, enc_key, iv, plain, rng);
    ASSERT_TRUE(enc.ok) << enc.status.iReturn << "/" << enc.status.iReason;
    ASSERT_EQ(enc.out.size(), want.size()) << "length " << plain.size();
    ASSERT_TRUE(enc.out == want) << "length " << plain.size() << " key " << ToHex(key);

    Bytes dec_key = key;
    Outcome dec = Stream(m.number, false, dec_key, iv, want, rng);
    ASSERT_TRUE(dec.ok) << dec.status.iReturn << "/" << dec.status.iReason << " length " << plain.size();
    ASSERT_TRUE(dec.out == plain) << "length " << plain.size();
  }
}

// Names each instance by its method number.
INSTANTIATE_TEST_SUITE_P(Methods, CryptAgainstOpenSsl,
                         ::testing::Values(Method{VKR_METHOD_DES_CBC, 8, true},
                                           Method{VKR_METHOD_TRIPLE_DES, 16, true},
                                           Method{VKR_METHOD_BLOWFISH, 0, false},
                                           Method{VKR_METHOD_BLOWFISH_CBC, 0, true},
                                           Method{VKR_METHOD_RC4, 0, false},
                                           Method{VKR_METHOD_INTL_RC4, 8, false},
                                           Method{VKR_METHOD_INTL_DES, 8, true}),
                         [](const auto& info) { return std::to_string(info.param.number); });

// ---- RC5 ------------------------------------------------------------------

TEST(CryptRc5, RoundTripsAnyKeyLengthAndSplit) {
  orvtest::TestRng rng(6);
  for (int i = 0; i < 500; ++i) {
    // Keys of 0 to 255 bytes must all round-trip.
    Bytes key = rng.Bytes(rng.Below(256)), iv = rng.Bytes(8), plain = rng.Bytes(RandomLength(rng, i));
    Outcome enc = Stream(VKR_METHOD_RC5, true, key, iv, plain, rng);
    ASSERT_TRUE(enc.ok);
    ASSERT_EQ(enc.out.size(), (plain.size() / 8 + 1) * 8);
    Outcome dec = Stream(VKR_METHOD_RC5, false, key, iv, enc.out, rng);
    ASSERT_TRUE(dec.ok);
    ASSERT_EQ(dec.out, plain);
  }
  // A 256-byte key must be refused at Init with VKR_RSA.
  Bytes key(256, 1), iv(8, 0), plain(8, 0);
  Outcome too_long = Stream(VKR_METHOD_RC5, true, key, iv, plain, rng);
  EXPECT_FALSE(too_long.ok);
  EXPECT_EQ(+too_long.status.iReturn, VKR_RSA);
}

// ---- the rules of the individual methods ----------------------------------

TEST(Crypt, OutputLengthsOfBlockMethods) {
  orvtest::TestRng rng(7);
  Bytes key = rng.Bytes(16), iv = rng.Bytes(8);
  for (size_t len : {0, 7, 8, 9, 16}) {
    Bytes plain = rng.Bytes(len);
    for (uint16_t m : {VKR_METHOD_DES_CBC, VKR_METHOD_TRIPLE_DES, VKR_METHOD_RC5, VKR_METHOD_BLOWFISH,
                       VKR_METHOD_BLOWFISH_CBC}) {
      Bytes k = key;
      // Always one block more than the whole blocks: 0 and 7 give 8, 8 and 9 give 16, 16 gives 24.
      EXPECT_EQ(Stream(m, true, k, iv, plain, rng).out.size(), 8 * (len / 8 + 1)) << m << " " << len;
    }
    Bytes k = key;
    // The export DES adds its 8-byte prefix block on top: 16, 16, 24, 24, 32.
    EXPECT_EQ(Stream(VKR_METHOD_INTL_DES, true, k, iv, plain, rng).out.size(), 8 + 8 * (len / 8 + 1));
  }
}

TEST(Crypt, ExportMethodsReduceTheCallersKey) {
  for (uint16_t m : {VKR_METHOD_INTL_RC4, VKR_METHOD_INTL_DES}) {
    Bytes key(10, 0xff), iv(8, 0);
    tdVKRCRYPT b{};
    b.iMethod = m;
    b.iDirection = 1;
    b.pKey = key.data();
    b.iKeyLength = 10;
    b.pIV = iv.data();
    tdVKRVALIDATE st{};
    ASSERT_TRUE(VKRCryptoInit(&b, &st));
    // Only the first 8 of the 10 bytes are reduced.
    EXPECT_EQ(ToHex(key), "0efe0efe0efe0efeffff");
    if (m == VKR_METHOD_INTL_DES) {
      // The prefix block is not written at Init.
      EXPECT_EQ(+b.iPrefixPending, 1);
    }
    // With no input, export DES writes the prefix block and a padding block at Final, exactly 16
    // bytes; RC4 writes none.
    uint8_t out[16];
    b.pOutput = out;
    b.iOutputCapacity = sizeof out;
    ASSERT_TRUE(VKRCryptoFinal(&b, &st));
  }
}

TEST(Crypt, ExportDesPrefixBlockDecryptsToTheProductName) {
  orvtest::TestRng rng(8);
  Bytes key = rng.Bytes(8), iv = rng.Bytes(8), plain = rng.Bytes(21);
  Outcome enc = Stream(VKR_METHOD_INTL_DES, true, key, iv, plain, rng);  // key is now reduced
  ASSERT_TRUE(enc.ok);
  Bytes first(enc.out.begin(), enc.out.begin() + 8);
  // Stream reduced `key` in place, so the reference decryption uses the reduced key.
  Bytes clear = RefDesCbc(key, iv, first, false);
  EXPECT_EQ(std::string(clear.begin(), clear.end()), std::string("Product\0", 8));
  // The decrypting side drops it whatever the split: one byte at a time too.
  tdVKRCRYPT b{};
  b.iMethod = VKR_METHOD_INTL_DES;
  b.pKey = key.data();
  b.iKeyLength = static_cast<uint16_t>(key.size());
  b.pIV = iv.data();
  tdVKRVALIDATE st{};
  ASSERT_TRUE(VKRCryptoInit(&b, &st));
  Bytes out(64);
  size_t got = 0;
  for (size_t i = 0; i < enc.out.size(); ++i) {
    b.pInput = &enc.out[i];
    b.iInputLength = 1;
    b.pOutput = out.data() + got;
    // Eight bytes is room enough for each Update here, as the assertion checks.
    b.iOutputCapacity = 8;
    ASSERT_TRUE(VKRCryptoUpdate(&b, &st));
    got += b.iOutputLength;
  }
  b.pOutput = out.data() + got;
  b.iOutputCapacity = 8;
  ASSERT_TRUE(VKRCryptoFinal(&b, &st));
  got += b.iOutputLength;
  out.resize(got);
  EXPECT_EQ(out, plain);
}

TEST(Crypt, PassThroughMethodsCopyAndKeepNoState) {
  for (uint16_t m : {VKR_METHOD_FILELOCKING, VKR_METHOD_FASTCRYPT}) {
    Bytes data = {1, 2, 3, 4, 5}, out(5);
    tdVKRCRYPT b{};
    b.iMethod = m;
    tdVKRVALIDATE st{};
    ASSERT_TRUE(VKRCryptoInit(&b, &st));
    // These methods create no state at Init.
    EXPECT_TRUE(b.hCipher == nullptr);
    b.pInput = data.data();
    b.iInputLength = 5;
    b.pOutput = out.data();
    b.iOutputCapacity = 5;
    ASSERT_TRUE(VKRCryptoUpdate(&b, &st));
    EXPECT_EQ(out, data);
    EXPECT_EQ(+b.iOutputLength, 5);
    ASSERT_TRUE(VKRCryptoFinal(&b, &st));
    EXPECT_EQ(+b.iOutputLength, 0);
    // With no state at all, a capacity one byte short of the input is still refused.
    b.iOutputCapacity = 4;
    EXPECT_FALSE(VKRCryptoUpdate(&b, &st));
    EXPECT_EQ(+st.iReturn, VKR_RSA);
  }
}

TEST(Crypt, RejectedMethodsFailInitWithBadMethod) {
  // Every one of these numbers must be refused with VKR_BADMETHOD and no state left.
  for (uint16_t m : {1009, 1010, 1011, 1015, 999, 0, 65535}) {
    Bytes key(16, 1), iv(8, 0);
    tdVKRCRYPT b{};
    b.iMethod = m;
    b.pKey = key.data();
    b.iKeyLength = 16;
    b.pIV = iv.data();
    tdVKRVALIDATE st{};
    EXPECT_FALSE(VKRCryptoInit(&b, &st)) << m;
    EXPECT_EQ(+st.iReturn, VKR_BADMETHOD) << m;
    EXPECT_TRUE(b.hCipher == nullptr);
  }
}

TEST(Crypt, EngineFailuresReportRsaAndDestroyTheState) {
  orvtest::TestRng rng(9);
  // Bad padding after decryption (DES, triple DES, RC5).
  for (uint16_t m : {VKR_METHOD_DES_CBC, VKR_METHOD_TRIPLE_DES, VKR_METHOD_RC5}) {
    Bytes key = rng.Bytes(16), iv = rng.Bytes(8);
    // A whole block of plaintext gives 16 bytes of ciphertext: the data block and a full padding
    // block.
    Bytes plain = rng.Bytes(8);  // a whole block, so no valid padding follows
    Bytes k = key;
    Outcome enc = Stream(m, true, k, iv, plain, rng);
    Bytes truncated(enc.out.begin(), enc.out.begin() + 8);
    // Decrypting only the data block leaves random bytes where padding goes;
    // almost all of them are rejected. Make sure by trying a few.
    int rejected = 0;
    for (int t = 0; t < 20; ++t) {
      // Random ciphertext decrypts to a random last block, which must usually fail the padding
      // check; at least 15 of 20 failures must be kErrPadding.
      Bytes c = rng.Bytes(16);
      Bytes kk = key;
      Outcome dec = Stream(m, false, kk, iv, c, rng);
      if (!dec.ok) {
        ++rejected;
        EXPECT_EQ(+dec.status.iReturn, VKR_RSA);
        EXPECT_EQ(+dec.status.iReason, vkr::crypto::kErrPadding);
      }
    }
    EXPECT_GE(rejected, 15) << m;
    Bytes kk = key;
    // Twelve bytes are not a whole number of blocks, so Final refuses with kErrInputLength.
    Outcome partial = Stream(m, false, kk, iv, Bytes(enc.out.begin(), enc.out.begin() + 12), rng);
    EXPECT_FALSE(partial.ok);
    EXPECT_EQ(+partial.status.iReason, vkr::crypto::kErrInputLength);
  }
  // Keys the engines refuse.
  struct {
    uint16_t method;
    size_t key_len;
  } bad_keys[] = {{VKR_METHOD_RC4, 0}, {VKR_METHOD_BLOWFISH, 0}, {VKR_METHOD_BLOWFISH_CBC, 0}, {VKR_METHOD_RC5, 256}};
  for (auto& c : bad_keys) {
    // One byte more than the stated length, so pKey points at real memory even when the length is
    // 0.
    Bytes key(c.key_len + 1, 7), iv(8, 0);
    tdVKRCRYPT b{};
    b.iMethod = c.method;
    b.iDirection = 1;
    b.pKey = key.data();
    b.iKeyLength = static_cast<uint16_t>(c.key_len);
    b.pIV = iv.data();
    tdVKRVALIDATE st{};
    EXPECT_FALSE(VKRCryptoInit(&b, &st));
    EXPECT_EQ(+st.iReturn, VKR_RSA);
    EXPECT_EQ(+st.iReason, vkr::crypto::kErrKeyLength);
    EXPECT_TRUE(b.hCipher == nullptr);
  }
}

TEST(Crypt, BlowfishImpossiblePadCountDeliversNothingAndSucceeds) {
  orvtest::TestRng rng(10);
  for (uint16_t m : {VKR_METHOD_BLOWFISH, VKR_METHOD_BLOWFISH_CBC}) {
    Bytes key = rng.Bytes(16), iv = rng.Bytes(8), data = rng.Bytes(16);
    Bytes last_plain = rng.Bytes(8);
    // A count above 7 cannot be a data-byte count; the whole last block is dropped and the call
    // still succeeds.
    last_plain[7] = 0x9c;  // count 156
    Bytes padded = data;
    padded.insert(padded.end(), last_plain.begin(), last_plain.end());
    Bytes cipher = RefBlowfish(key, m == VKR_METHOD_BLOWFISH_CBC ? &iv : nullptr, padded, true);
    Outcome dec = Stream(m, false, key, iv, cipher, rng);
    ASSERT_TRUE(dec.ok);
    EXPECT_EQ(dec.out, data);
  }
}

TEST(Crypt, TooSmallOutputFailsWithoutWritingPastIt) {
  orvtest::TestRng rng(11);
  for (uint16_t m : {VKR_METHOD_DES_CBC, VKR_METHOD_BLOWFISH, VKR_METHOD_BLOWFISH_CBC, VKR_METHOD_RC4,
                     VKR_METHOD_INTL_DES, VKR_METHOD_RC5, VKR_METHOD_TRIPLE_DES}) {
    for (int i = 0; i < 200; ++i) {
      Bytes key = rng.Bytes(16), iv = rng.Bytes(8), data = rng.Bytes(rng.Below(100));
      bool encrypt = rng.Below(2);
      if (!encrypt) {
        Bytes k = key;
        data = Stream(m, true, k, iv, data, rng).out;
      }
      tdVKRCRYPT b{};
      b.iMethod = m;
      b.iDirection = encrypt;
      b.pKey = key.data();
      b.iKeyLength = 16;
      b.pIV = iv.data();
      tdVKRVALIDATE st{};
      ASSERT_TRUE(VKRCryptoInit(&b, &st));
      Bytes out(300, 0x5A);
      // The Update capacity is 0 up to the input length, so many Updates and Finals run out of
      // room.
      size_t cap = rng.Below(static_cast<uint32_t>(data.size() + 1));
      b.pInput = data.data();
      b.iInputLength = static_cast<uint16_t>(data.size());
      b.pOutput = out.data();
      b.iOutputCapacity = static_cast<uint16_t>(cap);
      bool ok = VKRCryptoUpdate(&b, &st);
      size_t used = ok ? b.iOutputLength : 0;
      if (ok) {
        b.pOutput = out.data() + used;
        b.iOutputCapacity = static_cast<uint16_t>(rng.Below(17));
        // `cap` becomes everything the two calls were allowed to write, the limit for the canary
        // check.
        cap = used + b.iOutputCapacity;
        ok = VKRCryptoFinal(&b, &st);
      }
      if (!ok) {
        EXPECT_EQ(+st.iReturn, VKR_RSA);
        // Any refusal must be for lack of output space.
        EXPECT_EQ(+st.iReason, vkr::crypto::kErrOutputSpace);
      }
      // After a refused Update, or after any Final, no state may be left.
      EXPECT_TRUE(b.hCipher == nullptr);
      for (size_t j = cap; j < out.size(); ++j) ASSERT_EQ(out[j], 0x5A) << m << " at " << j;
    }
  }
}

// Callers may encrypt and decrypt in place, one buffer for input and output.
TEST(Crypt, InPlaceUpdatesGiveTheSameBytes) {
  orvtest::TestRng rng(14);
  for (uint16_t m : {VKR_METHOD_DES_CBC, VKR_METHOD_BLOWFISH_CBC, VKR_METHOD_INTL_DES, VKR_METHOD_RC4}) {
    for (bool encrypt : {true, false}) {
      for (int i = 0; i < 30; ++i) {
        Bytes key = rng.Bytes(16), iv = rng.Bytes(8), plain = rng.Bytes(rng.Below(500));
        Bytes k = key;
        // The ciphertext comes from a copy of the key, so Init below reduces `key` for the export
        // methods just as it was reduced for the encryption.
        Bytes cipher = Stream(m, true, k, iv, plain, rng).out;
        const Bytes& input = encrypt ? plain : cipher;
        const Bytes& want = encrypt ? cipher : plain;
        // One buffer, large enough for the output; each piece is copied to
        // where the output of that Update starts, then transformed there.
        Bytes buf(input.size() + 32);
        k = key;
        tdVKRCRYPT b{};
        b.iMethod = m;
        b.iDirection = encrypt;
        b.pKey = k.data();
        b.iKeyLength = 16;
        b.pIV = iv.data();
        tdVKRVALIDATE st{};
        ASSERT_TRUE(VKRCryptoInit(&b, &st));
        size_t pos = 0, written = 0;
        // Each piece is copied to where its output begins, and input and output point at the same
        // bytes.
        while (pos < input.size()) {
          size_t take = std::min<size_t>(input.size() - pos, 1 + rng.Below(40));
          std::memcpy(buf.data() + written, input.data() + pos, take);
          b.pInput = buf.data() + written;
          b.iInputLength = static_cast<uint16_t>(take);
          b.pOutput = buf.data() + written;
          b.iOutputCapacity = static_cast<uint16_t>(buf.size() - written);
          ASSERT_TRUE(VKRCryptoUpdate(&b, &st));
          written += b.iOutputLength;
          pos += take;
        }
        b.pOutput = buf.data() + written;
        b.iOutputCapacity = static_cast<uint16_t>(buf.size() - written);
        ASSERT_TRUE(VKRCryptoFinal(&b, &st));
        written += b.iOutputLength;
        buf.resize(written);
        ASSERT_EQ(buf, want) << m << (encrypt ? " encrypt" : " decrypt");
      }
    }
  }
}

TEST(Crypt, UpdateWithoutInitIsRefused) {
  tdVKRCRYPT b{};
  b.iMethod = VKR_METHOD_DES_CBC;
  tdVKRVALIDATE st{};
  // A block whose state field is null is refused at Update and at Final.
  EXPECT_FALSE(VKRCryptoUpdate(&b, &st));
  EXPECT_EQ(+st.iReturn, VKR_RSA);
  EXPECT_FALSE(VKRCryptoFinal(&b, &st));
}

// ---- one-shot calls -------------------------------------------------------

TEST(Crypt, OneShotRc4) {
  orvtest::TestRng rng(12);
  Bytes key = rng.Bytes(13), plain = rng.Bytes(1000), out(1000);
  tdVKRCRYPT b{};
  b.pKey = key.data();
  b.iKeyLength = 13;
  b.pInput = plain.data();
  b.iInputLength = 1000;
  b.pOutput = out.data();
  b.iOutputCapacity = 1000;
  tdVKRVALIDATE st{};
  ASSERT_TRUE(VKREncryptRC4(&b, &st));
  // The one-shot call fills in the method field itself.
  EXPECT_EQ(+b.iMethod, VKR_METHOD_RC4);
  EXPECT_EQ(+b.iOutputLength, 1000);
  // Same as the streaming RC4: the first 20 keystream bytes are discarded.
  EXPECT_EQ(out, RefRc4(key, plain, 20));
  Bytes back(1000);
  // The decrypting call reuses the block's length and capacity of 1000.
  b.pInput = out.data();
  b.pOutput = back.data();
  ASSERT_TRUE(VKRDecryptRC4(&b, &st));
  EXPECT_EQ(back, plain);
}

TEST(Crypt, OneShotBlowfishAdvancesTheOutputPointer) {
  orvtest::TestRng rng(13);
  for (size_t len : {0, 5, 8, 21}) {
    Bytes key = rng.Bytes(9), plain = rng.Bytes(len), out(len + 8 + 4, 0xEE);
    tdVKRCRYPT b{};
    b.pKey = key.data();
    b.iKeyLength = 9;
    b.pInput = plain.data();
    b.iInputLength = static_cast<uint16_t>(len);
    b.pOutput = out.data();
    // Capacity is exactly the padded length: 5 bytes give 8, 21 give 24, and 0 or 8 give one block
    // more.
    b.iOutputCapacity = static_cast<uint16_t>(len / 8 * 8 + 8);
    tdVKRVALIDATE st{};
    ASSERT_TRUE(VKREncryptBlowfish(&b, &st));
    EXPECT_EQ(+b.iMethod, VKR_METHOD_BLOWFISH);
    EXPECT_EQ(+b.iOutputLength, len / 8 * 8 + 8);
    // The output pointer is left at the start of the last, padded block: 21 bytes give 24 of
    // output with the pointer at 16, and 0 bytes leave it where it was.
    EXPECT_TRUE(b.pOutput == out.data() + len / 8 * 8);
    Bytes cipher(out.begin(), out.begin() + b.iOutputLength);
    EXPECT_EQ(cipher, RefBlowfish(key, nullptr, BlowfishPad(plain, false), true));
    // The byte after the reported output keeps its fill value.
    EXPECT_EQ(out[b.iOutputLength], 0xEE);

    Bytes back(len + 8);
    b.pInput = cipher.data();
    b.iInputLength = static_cast<uint16_t>(cipher.size());
    b.pOutput = back.data();
    b.iOutputCapacity = static_cast<uint16_t>(back.size());
    ASSERT_TRUE(VKRDecryptBlowfish(&b, &st));
    // Decrypting drops the padding and reports only the data length.
    EXPECT_EQ(+b.iOutputLength, len);
    back.resize(len);
    EXPECT_EQ(back, plain);
  }
  // A capacity without room for the padding block fails, writing nothing
  // beyond it.
  Bytes key(4, 1), plain(8, 2), out(16, 0xEE);
  tdVKRCRYPT b{};
  b.pKey = key.data();
  b.iKeyLength = 4;
  b.pInput = plain.data();
  b.iInputLength = 8;
  b.pOutput = out.data();
  // Eight bytes of input need 16 of output, so a capacity of 8 must be refused.
  b.iOutputCapacity = 8;
  tdVKRVALIDATE st{};
  EXPECT_FALSE(VKREncryptBlowfish(&b, &st));
  EXPECT_EQ(+st.iReturn, VKR_RSA);
  EXPECT_EQ(out[8], 0xEE);
  EXPECT_TRUE(b.hCipher == nullptr);
}

}  // namespace
