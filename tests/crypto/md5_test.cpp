#include "core/crypto/md5.h"

#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

using vkr::crypto::Md5;

std::string HexDigest(const std::string& text) {
  auto d = Md5::Hash({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  return orvtest::ToHex(d.data(), d.size());
}

TEST(Md5, Rfc1321Suite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexDigest(c.text), c.digest) << c.text;
}

// Random lengths around the padding boundaries and random splits of the
// input into Updates, against OpenSSL.
TEST(Md5, MatchesOpenSslOnRandomSplits) {
  orvtest::TestRng rng(7);
  for (int iter = 0; iter < 3000; ++iter) {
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
  md.Update("abc", 3);
  auto d = md.Final();
  EXPECT_EQ(orvtest::ToHex(d.data(), 16), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
