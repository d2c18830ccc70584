/*
 * Drives VKREncode and VKRDecode through the tdVKRCRYPT block and checks their text against fixed
 * examples and against OpenSSL's EVP_EncodeBlock. The Encode and Decode helpers put eight '#'
 * guard bytes after the stated capacity, so any write past it shows up. They return the success
 * flag, the status and the written bytes together.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/cipher_engine.h"
#include "tests/support/test_support.h"
#include "vkr/vkr.h"

namespace {

struct Result {
  bool ok;
  tdVKRVALIDATE st;
  std::string out;
};

Result Encode(const std::string& in, size_t capacity) {
  std::vector<uint8_t> input(in.begin(), in.end()), out(capacity + 8, '#');
  tdVKRCRYPT b{};
  b.pInput = input.data();
  b.iInputLength = static_cast<uint16_t>(input.size());
  b.pOutput = out.data();
  b.iOutputCapacity = static_cast<uint16_t>(capacity);
  Result r{};
  r.ok = VKREncode(&b, &r.st);
  for (size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "write past capacity";
  if (r.ok) r.out.assign(out.begin(), out.begin() + b.iOutputLength);
  return r;
}

Result Decode(const std::string& text, size_t capacity) {
  std::string input = text;  // NUL-terminated by std::string
  std::vector<uint8_t> out(capacity + 8, '#');
  tdVKRCRYPT b{};
  b.pInput = reinterpret_cast<uint8_t*>(input.data());
  b.iInputLength = 1;  // not used
  b.pOutput = out.data();
  b.iOutputCapacity = static_cast<uint16_t>(capacity);
  Result r{};
  r.ok = VKRDecode(&b, &r.st);
  // A refused decode must leave the whole buffer untouched, including the part inside the
  // capacity.
  if (!r.ok) {
    for (uint8_t c : out) EXPECT_EQ(c, '#') << "failed decode wrote output";
  } else {
    r.out.assign(out.begin(), out.begin() + b.iOutputLength);
    for (size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], '#');
  }
  return r;
}

TEST(Encoding, EncodeExamplesAndCapacityRule) {
  EXPECT_EQ(Encode("abc", 8).out, "YWJj");
  EXPECT_EQ(Encode("a", 4).out, "YQ==");
  EXPECT_EQ(Encode("", 0).out, "");
  // Three bytes need only four characters, yet capacity 5 is refused while 8 passes, so the check
  // is not the exact encoded length.
  Result short_cap = Encode("abc", 5);
  EXPECT_FALSE(short_cap.ok);
  EXPECT_EQ(+short_cap.st.iReturn, VKR_BADAREA);
  // Twice the input is not enough for one byte (four characters): refused
  // rather than written past the buffer.
  Result tiny = Encode("a", 2);
  EXPECT_FALSE(tiny.ok);
  EXPECT_EQ(+tiny.st.iReturn, VKR_BADAREA);
}

TEST(Encoding, DecodeExamplesAndErrors) {
  EXPECT_EQ(Decode("YWJj", 3).out, "abc");
  EXPECT_EQ(Decode("YW Jj\r\n", 3).out, "abc");
  EXPECT_EQ(Decode("YQ==", 3).out, "a");
  EXPECT_EQ(Decode("", 3).out, "");
  // The strings cover misplaced padding, a character outside the alphabet, data after padding and
  // a lone character. All of them report the encoding reason under VKR_RSA rather than a buffer
  // fault.
  for (const char* bad : {"Y===", "=WJj", "YW*j", "YQ==YWJj", "Y", "YQ=j"}) {
    Result r = Decode(bad, 10);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(+r.st.iReturn, VKR_RSA) << bad;
    EXPECT_EQ(+r.st.iReason, vkr::crypto::kErrEncoding) << bad;
  }
  // Decoding needs room only for the decoded bytes: capacity 3 passes above, and 2 gives
  // VKR_BADAREA.
  Result small = Decode("YWJj", 2);
  EXPECT_FALSE(small.ok);
  EXPECT_EQ(+small.st.iReturn, VKR_BADAREA);
}

TEST(Encoding, MatchesOpenSslBothWays) {
  orvtest::TestRng rng(4);
  for (int i = 0; i < 2000; ++i) {
    // Lengths 0 to 99 come first, then random lengths below 300, or below 30000 when i is a
    // multiple of ten.
    auto data = rng.Bytes(i < 100 ? static_cast<size_t>(i) : rng.Below(i % 10 ? 300 : 30000));
    // EVP_EncodeBlock writes a NUL after the text, hence the extra byte. For example, 5 bytes give
    // 4*((5+2)/3) = 8 characters plus 1, and the string is then cut back to the returned count.
    std::string want(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(want.data()), data.data(), static_cast<int>(data.size()));
    want.resize(static_cast<size_t>(n));
    std::string input(data.begin(), data.end());
    Result enc = Encode(input, 2 * data.size() + 4);
    ASSERT_TRUE(enc.ok);
    ASSERT_EQ(enc.out, want);
    // Sprinkle blanks; decoding ignores them.
    std::string text;
    for (char c : want) {
      text += c;
      if (rng.Below(30) == 0) text += " \r\n\t"[rng.Below(4)];
    }
    Result dec = Decode(text, data.size());
    ASSERT_TRUE(dec.ok) << text;
    ASSERT_EQ(dec.out, input);
  }
}

}  // namespace
