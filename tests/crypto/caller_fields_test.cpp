// What a caller puts in a parameter block is untrusted: a key shorter than
// its method reads, a key field that is not a key handle, a state handle
// that is stale, copied or made up. Each is refused with a status before
// anything is read through it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/cipher_engine.h"
#include "core/crypto/der.h"
#include "core/crypto/handle_registry.h"
#include "core/crypto/rsa_errors.h"
#include "core/crypto/rsa_keygen.h"
#include "tests/crypto/rsa_oracle.h"
#include "vkr/vkr.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(CallerFields, AKeyShorterThanTheMethodReadsIsRefusedBeforeItIsRead) {
  struct Case {
    uint16_t method;
    size_t needed;
  } cases[] = {
      {VKR_METHOD_DES_CBC, 8},
      {VKR_METHOD_TRIPLE_DES, 16},
      {VKR_METHOD_INTL_RC4, 8},
      {VKR_METHOD_INTL_DES, 8},
  };
  uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Case& c : cases) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{2}, c.needed - 1}) {
      // Exactly `length` bytes on the heap: any read past them is a sanitizer report.
      std::unique_ptr<uint8_t[]> key(new uint8_t[length ? length : 1]);
      std::memset(key.get(), 0xFF, length ? length : 1);
      tdVKRCRYPT b{};
      b.iMethod = c.method;
      b.iDirection = 1;
      b.pKey = key.get();
      b.iKeyLength = static_cast<uint16_t>(length);
      b.pIV = iv;
      tdVKRVALIDATE st{};
      EXPECT_EQ(VKRCryptoInit(&b, &st), 0) << c.method << " with " << length << " key bytes";
      EXPECT_EQ(+st.iReturn, VKR_RSA);
      EXPECT_EQ(+st.iReason, vkr::crypto::kErrKeyLength);
      EXPECT_EQ(static_cast<const void*>(b.hCipher), nullptr);
      for (size_t i = 0; i < length; ++i) EXPECT_EQ(key[i], 0xFF) << "the export reduction left the key alone";
    }
    // The needed length (and more) still works.
    Bytes key(c.needed + 3, 0x5A);
    tdVKRCRYPT b{};
    b.iMethod = c.method;
    b.iDirection = 1;
    b.pKey = key.data();
    b.iKeyLength = static_cast<uint16_t>(key.size());
    b.pIV = iv;
    tdVKRVALIDATE st{};
    EXPECT_EQ(VKRCryptoInit(&b, &st), 1) << c.method;
    uint8_t out[64];
    b.pOutput = out;
    b.iOutputCapacity = sizeof out;
    EXPECT_EQ(VKRCryptoFinal(&b, &st), 1) << c.method;
  }
}

TEST(CallerFields, TheSameKeyAlwaysGivesTheSameCiphertext) {
  // A short key used to take whatever followed it in memory.
  auto seal = [](uint16_t method, const Bytes& key) {
    uint8_t iv[8] = {};
    uint8_t text[16] = "sixteen bytes..";
    Bytes out(32);
    tdVKRCRYPT b{};
    b.iMethod = method;
    b.iDirection = 1;
    Bytes k = key;
    b.pKey = k.data();
    b.iKeyLength = static_cast<uint16_t>(k.size());
    b.pIV = iv;
    tdVKRVALIDATE st{};
    if (!VKRCryptoInit(&b, &st)) return Bytes();
    b.pInput = text;
    b.iInputLength = sizeof text;
    b.pOutput = out.data();
    b.iOutputCapacity = static_cast<uint16_t>(out.size());
    if (!VKRCryptoUpdate(&b, &st)) return Bytes();
    size_t n = b.iOutputLength;
    b.pOutput = out.data() + n;
    b.iOutputCapacity = static_cast<uint16_t>(out.size() - n);
    if (!VKRCryptoFinal(&b, &st)) return Bytes();
    out.resize(n + b.iOutputLength);
    return out;
  };
  for (uint16_t method : {VKR_METHOD_DES_CBC, VKR_METHOD_TRIPLE_DES}) {
    Bytes key(method == VKR_METHOD_DES_CBC ? 8 : 16, 0x42);
    Bytes first = seal(method, key);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(seal(method, key), first);
  }
}

// A block whose key field points at a buffer of ours, not at a key handle.
TEST(CallerFields, AKeyFieldThatIsNoKeyHandleIsRefusedUnread) {
  uint8_t not_a_handle[64];
  std::memset(not_a_handle, 0xA5, sizeof not_a_handle);
  uint8_t data[16] = {1, 2, 3};
  uint8_t out[512];
  auto block = [&](uint16_t method) {
    tdVKRCRYPT b{};
    b.iMethod = method;
    b.iDirection = 1;
    b.pKey = not_a_handle;
    b.iKeyLength = 2;
    b.pInput = data;
    b.iInputLength = sizeof data;
    b.pOutput = out;
    b.iOutputCapacity = sizeof out;
    return b;
  };
  for (uint16_t method : {VKR_METHOD_RSA_PUBLIC, VKR_METHOD_RSA_PRIVATE}) {
    tdVKRCRYPT b = block(method);
    tdVKRVALIDATE st{};
    EXPECT_EQ(VKRCryptoInit(&b, &st), 0) << method;
    EXPECT_EQ(+st.iReturn, VKR_RSA);
    EXPECT_EQ(+st.iReason, vkr::crypto::kRsaNotAHandle);
  }
  for (auto call : {&VKRSignatureCreate, &VKRSignatureVerify}) {
    tdVKRCRYPT b = block(0);
    tdVKRVALIDATE st{};
    EXPECT_EQ(call(&b, &st), 0);
    EXPECT_EQ(+st.iReturn, VKR_RSA);
    EXPECT_EQ(+st.iReason, vkr::crypto::kRsaNotAHandle);
  }
}

TEST(CallerFields, AStateHandleThatIsNotALiveStateIsRefused) {
  uint8_t fake_state[256];
  std::memset(fake_state, 0x3C, sizeof fake_state);
  uint8_t data[8] = {};
  uint8_t out[64];
  uint8_t key[16] = {9, 9, 9};
  uint8_t iv[8] = {};

  tdVKRCRYPT b{};
  b.iMethod = VKR_METHOD_BLOWFISH_CBC;
  b.iDirection = 1;
  b.pKey = key;
  b.iKeyLength = sizeof key;
  b.pIV = iv;
  b.pInput = data;
  b.iInputLength = sizeof data;
  b.pOutput = out;
  b.iOutputCapacity = sizeof out;
  tdVKRVALIDATE st{};

  // Made up.
  b.hCipher = fake_state;
  EXPECT_EQ(VKRCryptoUpdate(&b, &st), 0);
  EXPECT_EQ(+st.iReturn, VKR_RSA);
  EXPECT_EQ(+st.iReason, vkr::crypto::kErrNoState);
  b.hCipher = fake_state;
  EXPECT_EQ(VKRCryptoFinal(&b, &st), 0);

  // Copied, then finished through the other copy: the copy's state is gone.
  ASSERT_EQ(VKRCryptoInit(&b, &st), 1);
  tdVKRCRYPT copy = b;
  ASSERT_EQ(VKRCryptoFinal(&b, &st), 1);
  st = {};
  EXPECT_EQ(VKRCryptoUpdate(&copy, &st), 0);
  EXPECT_EQ(+st.iReason, vkr::crypto::kErrNoState);
  EXPECT_EQ(VKRCryptoFinal(&copy, &st), 0);

  // The signature steps keep their state the same way.
  for (auto call : {&VKRSignatureUpdate, &VKRSignatureFinal, &VKRVerifyUpdate, &VKRVerifyFinal}) {
    tdVKRCRYPT s{};
    s.hCipher = fake_state;
    s.pInput = data;
    s.iInputLength = sizeof data;
    tdVKRVALIDATE sst{};
    EXPECT_EQ(call(&s, &sst), 0);
    EXPECT_EQ(+sst.iReturn, VKR_RSA);
    EXPECT_EQ(+sst.iReason, vkr::crypto::kRsaBadState);
  }
}

TEST(CallerFields, AHandleOfAnotherKindIsRefused) {
  uint8_t key[16] = {7};
  uint8_t iv[8] = {};
  uint8_t out[64];
  tdVKRCRYPT cipher{};
  cipher.iMethod = VKR_METHOD_BLOWFISH_CBC;
  cipher.iDirection = 1;
  cipher.pKey = key;
  cipher.iKeyLength = sizeof key;
  cipher.pIV = iv;
  cipher.pOutput = out;
  cipher.iOutputCapacity = sizeof out;
  tdVKRVALIDATE st{};
  ASSERT_EQ(VKRCryptoInit(&cipher, &st), 1);

  // A live cipher state given where a signature state or a key handle belongs.
  for (auto call : {&VKRSignatureUpdate, &VKRVerifyFinal}) {
    tdVKRCRYPT s{};
    s.hCipher = cipher.hCipher;
    tdVKRVALIDATE sst{};
    EXPECT_EQ(call(&s, &sst), 0);
    EXPECT_EQ(+sst.iReason, vkr::crypto::kRsaBadState);
  }
  tdVKRCRYPT rsa{};
  rsa.iMethod = VKR_METHOD_RSA_PUBLIC;
  rsa.pKey = cipher.hCipher;
  tdVKRVALIDATE rst{};
  EXPECT_EQ(VKRCryptoInit(&rsa, &rst), 0);
  EXPECT_EQ(+rst.iReason, vkr::crypto::kRsaNotAHandle);

  // A live key handle given where a cipher state belongs.
  vkr::crypto::RsaKeyHandle handle;
  vkr::crypto::ScopedHandle live(&handle);
  tdVKRCRYPT mixed = cipher;
  mixed.hCipher = &handle;
  tdVKRVALIDATE mst{};
  EXPECT_EQ(VKRCryptoUpdate(&mixed, &mst), 0);
  EXPECT_EQ(+mst.iReason, vkr::crypto::kErrNoState);

  ASSERT_EQ(VKRCryptoFinal(&cipher, &st), 1);
}

}  // namespace
