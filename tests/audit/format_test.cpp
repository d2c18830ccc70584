// The log's byte format against fixed bytes; the chain digest against OpenSSL.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "log_format.h"
#include "tests/support/test_support.h"

namespace {

using namespace orvaudit;
using orvtest::FromHex;
using orvtest::ToHex;

// Key bytes are 0, 1, 2 and so on, so the writer and the OpenSSL reference below always use the
// same nonzero key.
fmt::Key TestKey() {
  fmt::Key k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
  return k;
}

// Computes the reference HMAC-SHA256 directly with OpenSSL, so the log's digest code is checked
// against an independent implementation. The output is sized for the largest digest and then
// trimmed to the n bytes that HMAC reports, which is 32 for SHA-256.
std::vector<uint8_t> OpenSslMac(const fmt::Key& key, const std::vector<uint8_t>& msg) {
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out.data(), &n);
  out.resize(n);
  return out;
}

TEST(LogFormat, HeaderBytes) {
  // The header is 64 bytes: 32 fixed bytes followed by a 32-byte HMAC over exactly those bytes, as
  // the two comparisons below check.
  const auto h = fmt::EncodeHeader(0x0102030405060708, 0x1122334455667788, TestKey());
  const auto fixed = FromHex(
      "4f5256415544 4c47 0100 4000 00000000 0807060504030201 8877665544332211");
  ASSERT_EQ(fixed.size(), 32u);
  EXPECT_EQ(ToHex(h.data(), 32), ToHex(fixed));
  EXPECT_EQ(ToHex(h.data() + 32, 32), ToHex(OpenSslMac(TestKey(), fixed)));
  EXPECT_TRUE(fmt::HeaderShapeOk(h.data()));
  auto bad = h;
  bad[8] = 2;  // another version
  EXPECT_FALSE(fmt::HeaderShapeOk(bad.data()));
}

const char* kRecordHex =
    "55000000 0c00 0100 0300000000000000 0504030201000000 34120000 e8030000"
    "07000000 efbeadde 0200 0300 616c 782f79 55000000";

Record SampleRecord() {
  Record r;
  r.code = 12;
  r.flags = kFlagFromBoot;
  r.number = 3;
  r.time_us = 0x0102030405;
  r.pid = 0x1234;
  r.uid = 1000;
  r.data1 = 7;
  r.data2 = 0xdeadbeef;
  r.user = "al";
  r.text = "x/y";
  return r;
}

// The digest chains records together. The MAC covers the previous digest (here 32 bytes of 0xAB)
// followed by the record bytes, and that same digest is appended as the record's last 32 bytes.
TEST(LogFormat, RecordBytesAndChainDigest) {
  fmt::Digest prev;
  prev.fill(0xAB);
  std::vector<uint8_t> out;
  const auto d = fmt::AppendRecord(out, SampleRecord(), prev, TestKey());
  const auto fixed = FromHex(kRecordHex);
  // The output is the encoded record plus its 32 digest bytes.
  ASSERT_EQ(out.size(), fixed.size() + 32);
  EXPECT_EQ(ToHex(out.data(), fixed.size()), ToHex(fixed));
  // Builds the previous digest followed by the record, which is the input for the reference HMAC.
  std::vector<uint8_t> chained(prev.size() + fixed.size());
  std::copy(prev.begin(), prev.end(), chained.begin());
  std::copy(fixed.begin(), fixed.end(), chained.begin() + prev.size());
  EXPECT_EQ(ToHex(d.data(), 32), ToHex(OpenSslMac(TestKey(), chained)));
  EXPECT_EQ(ToHex(out.data() + fixed.size(), 32), ToHex(d.data(), 32));
}

TEST(LogFormat, DecodesFixedBytes) {
  auto bytes = FromHex(kRecordHex);
  // The 32 zero bytes stand where the digest goes; decoding still succeeds, so DecodeRecord does
  // not check the digest.
  bytes.resize(bytes.size() + 32);
  Record r;
  ASSERT_TRUE(fmt::DecodeRecord(bytes.data(), bytes.size(), &r));
  const Record want = SampleRecord();
  EXPECT_EQ(r.code, want.code);
  EXPECT_EQ(r.flags, want.flags);
  EXPECT_EQ(r.number, want.number);
  EXPECT_EQ(r.time_us, want.time_us);
  EXPECT_EQ(r.pid, want.pid);
  EXPECT_EQ(r.uid, want.uid);
  EXPECT_EQ(r.data1, want.data1);
  EXPECT_EQ(r.data2, want.data2);
  EXPECT_EQ(r.user, want.user);
  EXPECT_EQ(r.text, want.text);
}

// Each case changes one length byte so that the lengths disagree with each other or with the
// buffer. DecodeRecord must refuse every case, and also any buffer shorter than the fixed part.
TEST(LogFormat, RefusesInconsistentLengths) {
  auto good = FromHex(kRecordHex);
  good.resize(good.size() + 32);
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"user length too long", fmt::record::kUserLength, 3},
      {"text length too short", fmt::record::kTextLength, 2},
      {"trailing length differs", good.size() - fmt::record::kTrailer, 0x56},
      {"leading length differs", 0, 0x54},
  };
  for (const auto& c : cases) {
    auto bad = good;
    bad[c.offset] = c.value;
    Record r;
    EXPECT_FALSE(fmt::DecodeRecord(bad.data(), bad.size(), &r)) << c.what;
  }
  Record r;
  EXPECT_FALSE(fmt::DecodeRecord(good.data(), fmt::record::kFixed - 1, &r));
}

TEST(LogFormat, LongTextsAreCutAtTheFieldLimit) {
  Record r;
  r.text.assign(70000, 'x');
  std::vector<uint8_t> out;
  // 70000 is over the field limit. A wrapping length would give 70000 − 65536 = 4464, but the text
  // is cut to 0xFFFF bytes instead.
  fmt::AppendRecord(out, r, fmt::Digest{}, TestKey());
  Record back;
  ASSERT_TRUE(fmt::DecodeRecord(out.data(), out.size(), &back));
  EXPECT_EQ(back.text.size(), 0xFFFFu);
}

}  // namespace
