/*
 * Tests the Md5 class against OpenSSL's MD5, feeding each message through Update in random pieces,
 * and checks that Final leaves it ready for reuse.
 */
#include "core/crypto/md5.h"

#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

using vkr::crypto::Md5;

// Random lengths around the padding boundaries and random splits of the
// input into Updates, against OpenSSL.
TEST(Md5, MatchesOpenSslOnRandomSplits) {
  orvtest::TestRng rng(7);
  for (int iter = 0; iter < 3000; ++iter) {
    // Every length from 0 to 199 comes first, then random lengths below 300, or below 70000 every
    // tenth round.
    size_t len = iter < 200 ? static_cast<size_t>(iter) : rng.Below(iter % 10 == 0 ? 70000 : 300);
    auto data = rng.Bytes(len);
    uint8_t want[16];
    MD5(data.data(), data.size(), want);

    Md5 md;
    size_t pos = 0;
    while (pos < len) {
      size_t take = std::min<size_t>(len - pos, rng.Below(150) + 1);
      md.Update(data.data() + pos, take);
      pos += take;
    }
    uint8_t got[16];
    md.Final(got);
    ASSERT_EQ(orvtest::ToHex(got, 16), orvtest::ToHex(want, 16)) << "length " << len;
  }
}

TEST(Md5, FinalLeavesObjectReadyForTheNextMessage) {
  Md5 md;
  md.Update("garbage", 7);
  uint8_t first[16];
  md.Final(first);
  // Only "abc" is hashed after the reset, so the expected digest shows that nothing from the first
  // message carried over.
  md.Update("abc", 3);
  auto d = md.Final();
  EXPECT_EQ(orvtest::ToHex(d.data(), 16), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
