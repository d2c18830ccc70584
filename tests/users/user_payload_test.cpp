// The user's stored forms: the user-database payload and the mini-user
// payload, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/users/user.h"
#include "tests/support/test_support.h"

namespace {

using vkr::Bytes;
using vkr::CVKRUser;

// The stored dates are local fields, so the zone is pinned.
class PayloadTest : public orvtest::ZoneTest {};

// 2001-02-03 04:05:06 UTC
constexpr time_t kT = 981173106;

// Every field gets a distinctive value. W(w) holds w bytes of 0xA0 + w, e.g. W(3) is A3 A3 A3, so
// both the length and the content show where each field lands.
CVKRUser Sample() {
  CVKRUser u;
  u.SetName("dave");
  u.m_description.Set("Dave's account");
  for (int i = 0; i < 20; ++i) u.m_userId.bytes[i] = static_cast<uint8_t>(0xC0 + i);
  u.m_creation.Set(3502);
  u.m_class.Set(4003);
  u.m_flag224 = 0x00010224;  // held as 32 bits, stored as 16
  // Only the low byte of the extra, 0x01, reaches the stored form.
  u.m_lastLogon = vkr::CVKRDate(kT, 0x0101);
  u.m_date2 = vkr::CVKRDate(kT + 1, 2);
  u.m_keyPairDate = vkr::CVKRDate(kT + 2, 3);
  u.m_created = vkr::CVKRDate(kT + 3, 4);
  u.m_passwordSet = vkr::CVKRDate(kT + 4, 5);
  u.m_disabled.Set(1);
  u.m_dosLoggable.Set(1);
  u.m_rights.Set(0x80000020);
  u.m_maxLife.Set(30);
  u.m_minLife.Set(7);
  u.m_prompt.Set(0x0278);
  u.m_grace.Set(3);
  u.m_minLen.Set(8);
  u.m_history.Set(0x00050004);
  u.m_caseSensitive.Set(1);
  u.m_oneTime.Set(0);
  u.m_flag292.Set(1);
  u.m_alpha.Set(1);
  u.m_mixed.Set(0);
  u.m_adminReset.Set(1);
  u.m_guestCount.Set(5);
  u.m_field306 = 0x0306;
  u.m_highChars.Set(1);
  u.m_driveLocks.Set(0xDEADBEEF);
  u.m_keySize = 1024;
  // Not written by EncodeRecord: a decoded user has 0 here.
  u.m_field316 = 0x0316;
  u.m_publicKey = {0x30, 0x03, 0x02, 0x01, 0x03};
  for (int w = 1; w <= 13; ++w) u.W(w) = Bytes(static_cast<size_t>(w), static_cast<uint8_t>(0xA0 + w));
  return u;
}

void Put16(Bytes& b, size_t at, uint16_t v) { vkr::StoreLE16(b.data() + at, v); }
void Put32(Bytes& b, size_t at, uint32_t v) { vkr::StoreLE32(b.data() + at, v); }
// Writes the fields the pinned zone gives for kT to kT + 4: the same date and hour:minute, with
// seconds 6 to 10.
void PutDate(Bytes& b, size_t at, unsigned sec, unsigned extra) {
  Put16(b, at, 2001);
  b[at + 2] = 2;
  b[at + 3] = 3;
  b[at + 4] = 4;
  b[at + 5] = 5;
  b[at + 6] = static_cast<uint8_t>(sec);
  b[at + 7] = static_cast<uint8_t>(extra);
}
void PutText(Bytes& b, size_t at, const std::string& s) { std::memcpy(b.data() + at, s.data(), s.size()); }

// The expected payload, written out from the stored layout.
Bytes ExpectedRecord(bool exportRecord, const Bytes& provider) {
  // A 362-byte fixed part of zeros, then each variable field appended. The name takes 0–99
  // (uppercased), the description 100–199, the user id 200–219, and the eight-byte dates run from
  // 226 to 265. The length table is twelve 16-bit slots at 320–343; bytes 344–361 stay zero.
  Bytes b(362, 0);
  PutText(b, 0, "DAVE");
  PutText(b, 100, "Dave's account");
  for (int i = 0; i < 20; ++i) b[200 + i] = static_cast<uint8_t>(0xC0 + i);
  Put16(b, 220, 3502);
  Put16(b, 222, 4003);
  // 0x00010224 is kept as its low 16 bits.
  Put16(b, 224, 0x0224);
  PutDate(b, 226, 6, 0x01);
  PutDate(b, 234, 7, 2);
  PutDate(b, 242, 8, 3);
  PutDate(b, 250, 9, 4);
  PutDate(b, 258, 10, 5);
  Put16(b, 266, 1);
  Put16(b, 268, 1);
  Put32(b, 270, 0x80000020);
  Put16(b, 274, 30);
  Put16(b, 276, 7);
  Put16(b, 278, 0x0278);
  Put16(b, 280, 3);
  Put16(b, 282, 8);
  Put32(b, 284, 0x00050004);
  Put16(b, 288, 1);
  Put16(b, 290, 0);
  Put16(b, 292, 1);
  Put16(b, 294, 1);
  Put16(b, 296, 0);
  Put16(b, 298, 1);
  Put16(b, 304, 5);
  Put16(b, 306, 0x0306);
  Put16(b, 308, 1);
  Put32(b, 310, 0xDEADBEEF);
  Put16(b, 314, 1024);
  // The only byte that differs between the export and normal records.
  Put16(b, 318, exportRecord ? 1 : 0);
  // Variable fields: public key, W9, W1, W2, W3, W4, W10, (empty), W11, W12, W13, provider.
  const int order[12] = {0, 9, 1, 2, 3, 4, 10, -1, 11, 12, 13, -2};
  for (int i = 0; i < 12; ++i) {
    Bytes f;
    if (order[i] == 0) f = {0x30, 0x03, 0x02, 0x01, 0x03};
    else if (order[i] == -2) f = provider;
    else if (order[i] > 0) f = Bytes(static_cast<size_t>(order[i]), static_cast<uint8_t>(0xA0 + order[i]));
    Put16(b, 320 + 2 * static_cast<size_t>(i), static_cast<uint16_t>(f.size()));
    b.insert(b.end(), f.begin(), f.end());
  }
  return b;
}

TEST_F(PayloadTest, UserRecordBytes) {
  const CVKRUser u = Sample();
  // Compares hex strings so a mismatch shows the differing bytes readably.
  EXPECT_EQ(orvtest::ToHex(u.EncodeRecord()), orvtest::ToHex(ExpectedRecord(false, {})));
  EXPECT_EQ(orvtest::ToHex(u.EncodeRecord(true)), orvtest::ToHex(ExpectedRecord(true, {})));
  // 362 + 5 + (9+1+2+3+4+10+11+12+13)
  EXPECT_EQ(u.EncodeRecord().size(), 362u + 5 + 65);
}

TEST_F(PayloadTest, KeyProviderFieldBytes) {
  CVKRUser u = Sample();
  u.m_keyProvider.word0 = 9;  // always written as 1 and 7
  u.m_keyProvider.word2 = 9;
  u.m_keyProvider.carried = 0xBEEF;
  for (int i = 0; i < 16; ++i) u.m_keyProvider.classId[i] = static_cast<uint8_t>(i);
  u.m_keyProvider.carriedBytes.fill(0x48);
  u.m_keyProvider.data = {'d', 'a', 't', 'a', '!'};
  // The words 1 and 7, the data length 5, carried 0xBEEF little-endian, the 16-byte class id, 48
  // bytes of 0x48, then the data: 72 fixed bytes plus 5. The provider data length sits at offset
  // +4 of the field.
  Bytes provider = orvtest::FromHex(
      "0100 0700 0500 efbe"
      "000102030405060708090a0b0c0d0e0f"
      "484848484848484848484848484848484848484848484848"
      "484848484848484848484848484848484848484848484848"
      "6461746121");
  ASSERT_EQ(provider.size(), 77u);
  EXPECT_EQ(orvtest::ToHex(u.EncodeRecord()), orvtest::ToHex(ExpectedRecord(false, provider)));

  CVKRUser back;
  back.DecodeRecord(u.EncodeRecord());
  EXPECT_TRUE(back.m_hasKeyProvider);
  EXPECT_EQ(back.m_keyProvider.word0, 1);
  EXPECT_EQ(back.m_keyProvider.word2, 7);
  EXPECT_EQ(back.m_keyProvider.carried, 0xBEEF);
  EXPECT_EQ(back.m_keyProvider.classId, u.m_keyProvider.classId);
  EXPECT_EQ(back.m_keyProvider.data, u.m_keyProvider.data);

  // No provider data: the field is empty and the decoded user has none.
  u.m_keyProvider.data.clear();
  back.DecodeRecord(u.EncodeRecord());
  EXPECT_FALSE(back.m_hasKeyProvider);
}

// Decoding gives back the uppercased name and the 16-bit truncation of m_flag224, and drops
// m_field316.
TEST_F(PayloadTest, UserRecordRoundTrips) {
  const CVKRUser u = Sample();
  CVKRUser back;
  back.DecodeRecord(u.EncodeRecord());
  EXPECT_EQ(back.Name(), "DAVE");
  EXPECT_EQ(back.m_description.Get(), "Dave's account");
  EXPECT_EQ(back.m_userId, u.m_userId);
  EXPECT_EQ(back.m_flag224, 0x0224u);
  EXPECT_EQ(back.m_history.Get(), 0x00050004u);
  EXPECT_EQ(back.m_field316, 0u);  // not part of the stored form
  EXPECT_EQ(back.m_publicKey, u.m_publicKey);
  for (int w : {1, 2, 3, 4, 9, 10, 11, 12, 13}) EXPECT_EQ(back.W(w), u.W(w)) << "W" << w;
  for (int w : {5, 6, 7, 8}) EXPECT_TRUE(back.W(w).empty()) << "W" << w << " lives in the mini record";
  EXPECT_EQ(back.m_passwordSet.Time(), kT + 4);
  EXPECT_EQ(back.m_lastLogon.Extra(), 0x01);
  EXPECT_EQ(orvtest::ToHex(back.EncodeRecord()), orvtest::ToHex(u.EncodeRecord()));
}

TEST_F(PayloadTest, MiniRecordBytesAndRoundTrip) {
  CVKRUser u = Sample();
  // A 152-byte fixed part: the name in 0–99, the user id in 100–119, and three 16-bit flags (all 1
  // in Sample) at 120–125. An eight-slot length table follows at 126–141. Slot i holds
  // W(order[i]), whose length equals its index.
  Bytes expect(152, 0);
  PutText(expect, 0, "DAVE");
  for (int i = 0; i < 20; ++i) expect[100 + i] = static_cast<uint8_t>(0xC0 + i);
  Put16(expect, 120, 1);
  Put16(expect, 122, 1);
  Put16(expect, 124, 1);
  const int order[8] = {2, 5, 6, 7, 8, 3, 4, 11};
  for (int i = 0; i < 8; ++i) {
    Put16(expect, 126 + 2 * static_cast<size_t>(i), static_cast<uint16_t>(order[i]));
    expect.insert(expect.end(), static_cast<size_t>(order[i]), static_cast<uint8_t>(0xA0 + order[i]));
  }
  EXPECT_EQ(orvtest::ToHex(u.EncodeMini()), orvtest::ToHex(expect));

  CVKRUser back;
  back.DecodeMini(expect);
  EXPECT_EQ(back.Name(), "DAVE");
  EXPECT_EQ(back.m_userId, u.m_userId);
  EXPECT_EQ(back.m_caseSensitive.Get(), 1u);
  EXPECT_EQ(back.m_adminReset.Get(), 1u);
  EXPECT_EQ(back.m_disabled.Get(), 1u);
  for (int w : order) EXPECT_EQ(back.W(w), u.W(w)) << "W" << w;
  EXPECT_TRUE(back.W(9).empty());
}

// A 100-character name fills its field with no terminator. Decoding must stop at 100 and not run
// into the description.
TEST_F(PayloadTest, FullLengthNameFillsItsField) {
  CVKRUser u = Sample();
  u.SetName(std::string(100, 'z'));
  Bytes rec = u.EncodeRecord();
  EXPECT_EQ(std::string(rec.begin(), rec.begin() + 100), std::string(100, 'Z'));
  CVKRUser back;
  back.DecodeRecord(rec);
  EXPECT_EQ(back.Name(), std::string(100, 'Z'));
  EXPECT_EQ(back.m_description.Get(), "Dave's account");
  back.DecodeMini(u.EncodeMini());
  EXPECT_EQ(back.Name(), std::string(100, 'Z'));
}

TEST_F(PayloadTest, MalformedPayloadsAreRejectedAndLeaveTheUserAlone) {
  const CVKRUser u = Sample();
  const Bytes good = u.EncodeRecord();
  struct Case {
    const char* what;
    Bytes payload;
    uint16_t code;
    uint16_t reason;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, VKR_BADAREA, 0});
  // One byte short of the 362-byte fixed part.
  cases.push_back({"fixed part cut", Bytes(good.begin(), good.begin() + 361), VKR_BADAREA, 0});
  cases.push_back({"last field cut", Bytes(good.begin(), good.end() - 1), VKR_BADAREA, 0});
  Bytes huge = good;
  // Slot 0, the public key's length, claims 0xFFFF bytes that are not there.
  Put16(huge, 320, 0xFFFF);
  cases.push_back({"length past the end", huge, VKR_BADAREA, 0});
  Bytes cls = good;
  Put16(cls, 222, 1);
  cases.push_back({"class", cls, VKR_VALIDATE, 45});
  Bytes date = good;
  // The hour byte of the date at 258 becomes 24, which is out of range.
  date[258 + 4] = 24;
  cases.push_back({"date", date, VKR_VALIDATE, 2});
  Bytes flag = good;
  Put16(flag, 298, 7);
  cases.push_back({"bool", flag, VKR_VALIDATE, 82});
  // A provider field shorter than its fixed part, or whose data length
  // disagrees with the field's.
  CVKRUser withProvider = Sample();
  withProvider.m_keyProvider.data = {1, 2, 3};
  Bytes prov = withProvider.EncodeRecord();
  Bytes provLen = prov;
  // The provider field is last: its 72 fixed bytes precede the 3 data bytes, and +4 is its
  // data-length word. Set to 4, it disagrees with the 3 bytes the field holds.
  vkr::StoreLE16(provLen.data() + provLen.size() - 3 - 72 + 4, 4);
  cases.push_back({"provider data length", provLen, VKR_BADAREA, 0});
  Bytes provShort = good;
  // Slot 11 (offset 342) is the provider field's length: 10 bytes, fewer than its 72-byte fixed
  // part.
  Put16(provShort, 342, 10);
  provShort.insert(provShort.end(), 10, 0);
  cases.push_back({"provider too short", provShort, VKR_BADAREA, 0});

  for (const Case& c : cases) {
    // After any rejection the name and class must be as set here, so nothing may be applied before
    // the whole payload passes.
    CVKRUser target = Sample();
    target.SetName("untouched");
    try {
      target.DecodeRecord(c.payload);
      ADD_FAILURE() << c.what << " accepted";
    } catch (const CVKRException& e) {
      EXPECT_EQ(e.Code(), c.code) << c.what;
      EXPECT_EQ(e.Reason(), c.reason) << c.what;
    }
    EXPECT_EQ(target.Name(), "UNTOUCHED") << c.what;
    EXPECT_EQ(target.m_class.Get(), 4003) << c.what;
  }

  const Bytes mini = u.EncodeMini();
  // Cuts to nothing, to one byte short of the 152-byte fixed part, and to one byte short of the
  // whole.
  for (size_t cut : {size_t{0}, size_t{151}, mini.size() - 1}) {
    CVKRUser target;
    EXPECT_THROW(target.DecodeMini(Bytes(mini.begin(), mini.begin() + static_cast<long>(cut))), CVKRException)
        << cut;
    EXPECT_EQ(target.Name(), "");
  }
}

TEST_F(PayloadTest, OversizedValuesAreRefused) {
  CVKRUser u = Sample();
  // 0x10000 bytes cannot fit a 16-bit length, so both encoders must throw.
  u.W(3) = Bytes(0x10000, 1);
  EXPECT_THROW(u.EncodeRecord(), CVKRException);
  EXPECT_THROW(u.EncodeMini(), CVKRException);
  u.W(3).resize(0xFFFF);
  // At 0xFFFF bytes the field fits: 432 bytes minus W3's usual 3, plus 0xFFFF.
  EXPECT_EQ(u.EncodeRecord().size(), 362u + 5 + 65 - 3 + 0xFFFF);
  // The 72 fixed bytes plus 0xFFFF - 71 data bytes come to 0x10000, one past the limit.
  u.m_keyProvider.data = Bytes(0xFFFF - 72 + 1, 2);
  EXPECT_THROW(u.EncodeRecord(), CVKRException);
}

TEST_F(PayloadTest, MutatedPayloadsEitherDecodeOrRaise) {
  // Corrupted stored records must end in a clear error, never a read outside
  // the payload (the sanitizer build checks the latter).
  CVKRUser u = Sample();
  u.m_keyProvider.data = {9, 8, 7};
  const Bytes record = u.EncodeRecord();
  const Bytes mini = u.EncodeMini();
  orvtest::TestRng rng(99);
  int decoded = 0;
  for (int i = 0; i < 4000; ++i) {
    // Alternates between the mini and the full record.
    const bool isMini = i % 2;
    Bytes p = isMini ? mini : record;
    const int edits = 1 + static_cast<int>(rng.Below(4));
    for (int e = 0; e < edits; ++e) {
      switch (rng.Below(3)) {
        case 0: p[rng.Below(static_cast<uint32_t>(p.size()))] = static_cast<uint8_t>(rng.Next()); break;
        // Truncates to any length from 0 to the full size.
        case 1: p.resize(rng.Below(static_cast<uint32_t>(p.size()) + 1)); break;
        default: {
          // Hit the length table, where an overrun would start.
          size_t at = isMini ? 126 + 2 * rng.Below(8) : 320 + 2 * rng.Below(12);
          // Writes only when both bytes of the slot are still present after earlier cuts.
          if (at + 1 < p.size()) vkr::StoreLE16(p.data() + at, static_cast<uint16_t>(rng.Next()));
        }
      }
      // An empty payload has nothing left to index, so the remaining edits are dropped.
      if (p.empty()) break;
    }
    CVKRUser target;
    try {
      if (isMini) target.DecodeMini(p);
      else target.DecodeRecord(p);
      ++decoded;
    } catch (const CVKRException& e) {
      EXPECT_TRUE(e.Code() == VKR_BADAREA || e.Code() == VKR_VALIDATE) << e.Code();
    }
  }
  // At least one mutated payload must still decode, so the loop checks acceptance as well as
  // rejection.
  EXPECT_GT(decoded, 0);
}

}  // namespace
