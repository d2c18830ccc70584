/*
 * Checks the C hashing calls VKRHashInit, VKRHashUpdate and VKRHashFinal against OpenSSL's MD5. It
 * also checks how the state inside tdVKRHASH is laid out and that Final clears it.
 */
#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <cstring>
#include <string>

#include "tests/support/test_support.h"
#include "vkr/vkr.h"

namespace {

std::string Digest(tdVKRHASH& h) { return orvtest::ToHex(h.pOutput, 16); }

TEST(HashApi, StepsInAnySplitMatchOpenSslAndClearTheState) {
  orvtest::TestRng rng(3);
  for (int i = 0; i < 300; ++i) {
    auto data = rng.Bytes(i < 150 ? static_cast<size_t>(i) : rng.Below(70000));
    uint8_t want[16];
    MD5(data.data(), data.size(), want);
    uint8_t out[16];
    tdVKRHASH h;
    std::memset(&h, 0xAB, sizeof h);  // a caller's uninitialised block
    h.pOutput = out;
    tdVKRVALIDATE st{};
    ASSERT_TRUE(VKRHashInit(&h, &st));
    size_t pos = 0;
    while (pos < data.size()) {
      // Chunks run from 1 to 200 bytes, capped at 65535 because iInputLength is 16-bit. One time
      // in twenty a chunk takes all that remains, up to that cap.
      size_t take = std::min<size_t>({data.size() - pos, static_cast<size_t>(rng.Below(200) + 1), 65535});
      if (rng.Below(20) == 0) take = std::min<size_t>(data.size() - pos, 65535);
      h.pInput = data.data() + pos;
      h.iInputLength = static_cast<uint16_t>(take);
      ASSERT_TRUE(VKRHashUpdate(&h, &st));
      pos += take;
    }
    ASSERT_TRUE(VKRHashFinal(&h, &st));
    ASSERT_EQ(Digest(h), orvtest::ToHex(want, 16));
    // After Final, the 88 bytes from aulState onward must all be zero.
    const uint8_t* state = reinterpret_cast<const uint8_t*>(&h) + offsetof(tdVKRHASH, aulState);
    for (size_t j = 0; j < 88; ++j) ASSERT_EQ(state[j], 0);
  }
}

TEST(HashApi, BlockStateIsTheStandardOne) {
  // After Init the state words are the MD5 constants, little-endian in the block.
  tdVKRHASH h{};
  tdVKRVALIDATE st{};
  ASSERT_TRUE(VKRHashInit(&h, &st));
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&h) + offsetof(tdVKRHASH, aulState);
  EXPECT_EQ(orvtest::ToHex(p, 16), "0123456789abcdeffedcba9876543210");
  uint8_t text[70] = {};
  h.pInput = text;
  h.iInputLength = 70;
  ASSERT_TRUE(VKRHashUpdate(&h, &st));
  const uint8_t* count = reinterpret_cast<const uint8_t*>(&h) + offsetof(tdVKRHASH, aulCount);
  // 70 bytes are 560 = 0x230 bits, stored little-endian as 30 02 followed by zeros.
  EXPECT_EQ(orvtest::ToHex(count, 8), "3002000000000000");  // 560 bits
}

}  // namespace
