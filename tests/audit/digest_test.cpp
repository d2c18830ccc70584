// SHA-256 and HMAC against the published vectors and against OpenSSL.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "core/crypto/md5.h"
#include "hmac.h"
#include "sha256.h"
#include "tests/support/test_support.h"

namespace {

using orvaudit::Hmac;
using orvaudit::Sha256;
using orvtest::FromHex;
using orvtest::ToHex;

// Repeat("aa", 131) gives 262 hex characters, which decode to a 131-byte key.
std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Each message is hashed in one call; the million-byte input spans many blocks.
TEST(Sha256, PublishedVectors) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Repeat("a", 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    auto d = Sha256::Hash(c.message.data(), c.message.size());
    EXPECT_EQ(ToHex(d.data(), d.size()), c.digest) << c.message.size() << " bytes";
  }
}

// The fixed seed repeats the same data on every run. Messages of 0 to 599 bytes are fed in pieces
// of 1 to 130 bytes, so pieces start and end at varying places within the 64-byte block; the min
// keeps the last piece inside the data.
TEST(Sha256, MatchesOpenSslInPiecesOfEveryLength) {
  orvtest::TestRng rng(7);
  for (int i = 0; i < 300; ++i) {
    const auto data = rng.Bytes(rng.Below(600));
    Sha256 h;
    size_t at = 0;
    while (at < data.size()) {  // uneven pieces cross the block boundary
      const size_t n = std::min<size_t>(data.size() - at, 1 + rng.Below(130));
      h.Update(data.data() + at, n);
      at += n;
    }
    uint8_t mine[32], ref[32];
    h.Final(mine);
    SHA256(data.data(), data.size(), ref);
    ASSERT_EQ(ToHex(mine, 32), ToHex(ref, 32)) << data.size() << " bytes";
  }
}

struct MacCase {
  std::string key_hex;
  std::string data;  // text, or hex when it starts with "0x"
  const char* mac;
};

// rfind with position 0 is a prefix test, so "0xdd" becomes the single byte 0xdd and any other
// text is taken byte for byte.
std::vector<uint8_t> Bytes(const std::string& s) {
  if (s.rfind("0x", 0) == 0) return FromHex(s.substr(2));
  return std::vector<uint8_t>(s.begin(), s.end());
}

// One template serves both Sha256 and Md5: the key is set at construction, then a single Update
// and a Final.
template <class Hash>
std::string MacHex(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
  Hmac<Hash> mac(key.data(), key.size());
  mac.Update(data.data(), data.size());
  auto d = mac.Final();
  return ToHex(d.data(), d.size());
}

// The 131-byte key is longer than the 64-byte block, which makes the key be hashed before use.
TEST(HmacSha256, Rfc4231) {
  const std::string key131 = Repeat("aa", 131);
  const MacCase cases[] = {
      {Repeat("0b", 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"4a656665", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Repeat("aa", 20), "0x" + Repeat("dd", 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"0102030405060708090a0b0c0d0e0f10111213141516171819", "0x" + Repeat("cd", 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {key131, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {key131,
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MacHex<Sha256>(FromHex(c.key_hex), Bytes(c.data)), c.mac) << c.data;
  }
  // Case 5: the tag truncated to 128 bits.
  EXPECT_EQ(MacHex<Sha256>(FromHex(Repeat("0c", 20)), Bytes("Test With Truncation")).substr(0, 32),
            "a3b6167473100ee06e0c796c2955552b");
}

TEST(HmacMd5, Rfc2202) {
  const std::string key80 = Repeat("aa", 80);
  const MacCase cases[] = {
      {Repeat("0b", 16), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"4a656665", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {Repeat("aa", 16), "0x" + Repeat("dd", 50), "56be34521d144c88dbb8c733f0e8b3f6"},
      {"0102030405060708090a0b0c0d0e0f10111213141516171819", "0x" + Repeat("cd", 50),
       "697eaf0aca3a3aea3a75164746ffaa79"},
      {Repeat("0c", 16), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {key80, "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {key80, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MacHex<vkr::crypto::Md5>(FromHex(c.key_hex), Bytes(c.data)), c.mac) << c.data;
  }
}

// Keys of 0 to 199 bytes fall both below and above the block size. Each tag is compared with
// OpenSSL's HMAC, whose ref_len is 32 for SHA-256.
TEST(HmacSha256, MatchesOpenSslOnRandomKeysAndMessages) {
  orvtest::TestRng rng(11);
  for (int i = 0; i < 300; ++i) {
    const auto key = rng.Bytes(rng.Below(200));  // shorter and longer than a block
    const auto data = rng.Bytes(rng.Below(500));
    uint8_t ref[EVP_MAX_MD_SIZE];
    unsigned ref_len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), ref, &ref_len);
    ASSERT_EQ(MacHex<Sha256>(key, data), ToHex(ref, ref_len)) << key.size() << "/" << data.size();
  }
}

// The second tag matches the first only if Final returns the object to its freshly keyed state; if
// it did not, the second Update would extend the first message.
TEST(HmacSha256, FinalStartsAFreshMessageUnderTheSameKey) {
  const std::vector<uint8_t> key = {1, 2, 3};
  Hmac<Sha256> mac(key.data(), key.size());
  mac.Update("abc", 3);
  const auto first = mac.Final();
  mac.Update("abc", 3);
  EXPECT_EQ(mac.Final(), first);
}

}  // namespace
