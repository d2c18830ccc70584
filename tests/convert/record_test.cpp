#include <gtest/gtest.h>

#include <cstring>

#include "convert/src/record_convert.h"
#include "tests/convert/old_records.h"
#include "tests/support/test_support.h"

namespace convtest {
namespace {

using orvconv::ConvertRecord;
using orvconv::RecordKind;

constexpr size_t kMax = 8192;

// A source slot in an 8192-byte buffer, as the core hands records over.
Bytes InBuffer(const Bytes& slot) {
  Bytes b(kMax, 0);
  std::copy(slot.begin(), slot.end(), b.begin());
  return b;
}

struct Result {
  orv::HRESULT hr;
  uint16_t size;
  Bytes out;
};

Result Convert(RecordKind kind, const Bytes& slot, uint16_t source_size = kMax, uint16_t capacity = kMax,
               uint8_t fill = 0xEE) {
  Bytes in = InBuffer(slot);
  Result r{0, capacity, Bytes(kMax, fill)};
  r.hr = ConvertRecord(kind, source_size, in.data(), &r.size, r.out.data());
  return r;
}

// An image of 8192 zero bytes with the given pieces (offset, hex) in place.
Bytes Image(std::initializer_list<std::pair<size_t, std::string>> pieces) {
  Bytes image(kMax, 0);
  for (const auto& [at, hex] : pieces) {
    Bytes piece = orvtest::FromHex(hex);
    std::copy(piece.begin(), piece.end(), image.begin() + static_cast<long>(at));
  }
  return image;
}

void ExpectSameImage(const Bytes& got, const Bytes& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << "first difference at offset " << i;
}

TEST(ConvertRecord, UserRecordGetsTheNewLayout) {
  // Variable-field lengths 5, 3, 0, 2, 1, 0, 4, 2: 17 bytes; the length at
  // 320 counts twice, so 22 bytes move (17 of fields, 5 of the empty signer
  // block behind them).
  Bytes old = OldUser("ANN");
  Put32(old, 8, 0x1234);
  Put16(old, 26, 9);  // any nonzero in-use flag is live; the new record says 1
  Result r = Convert(RecordKind::kUser, old);
  ASSERT_EQ(r.hr, orv::S_OK);
  EXPECT_EQ(r.size, 629);
  ExpectSameImage(r.out, Image({
                             {0, "75020000 75020000 34120000"},       // 629 = 395 + 234, own offset kept
                             {12, "B90B 0100 0700 10000000 8B010000 0100"},  // S = 378 + 17 = 395
                             {28, "414E4E"},                          // name
                             {128, "61626F757420414E4E"},             // "about ANN"
                             {228, "0303030303030303030303030303030303030303"},
                             {248, "AD0D A20F"},                      // 3501, 4002
                             {348, "0500 0300 0000 0200 0100 0000 0400 0200"},
                             {390, "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0"},  // fields at 362
                         }));
}

TEST(ConvertRecord, UserRecordWithALongKeyCarriesTheOldSignerBlockAlong) {
  // With a first field longer than the signer block and its signature, the
  // doubled length moves the old signer block and signature behind the new
  // fields, where the new record's signature length is read.
  Bytes old = OldUser("LONGKEY", 300, 64);
  const uint32_t old_s = Get32(old, 22);
  Result r = Convert(RecordKind::kUser, old);
  ASSERT_EQ(r.hr, orv::S_OK);
  const uint32_t s = Get32(r.out, 22);
  EXPECT_EQ(s, 378u + 300 + 12);
  EXPECT_EQ(Get16(r.out, 12 + s + 220), 64);
  EXPECT_EQ(r.size, s + 234 + 64);
  EXPECT_EQ(Get32(r.out, 0), r.size);
  EXPECT_TRUE(std::equal(old.begin() + 12 + old_s, old.begin() + 12 + old_s + 222 + 64, r.out.begin() + 12 + s));
}

TEST(ConvertRecord, MiniRecordGetsTheNewLayout) {
  Result r = Convert(RecordKind::kMini, OldMini("BOB"));
  ASSERT_EQ(r.hr, orv::S_OK);
  EXPECT_EQ(r.size, 411);
  ExpectSameImage(r.out, Image({
                             {0, "9B010000 9B010000 00000000"},                // 411 = 177 + 234
                             {12, "BA0B 0100 0700 10000000 B1000000 0100"},   // S = 168 + 9
                             {28, "424F42"},
                             {128, "2222222222222222222222222222222222222222"},
                             {148, "0100"},
                             {154, "0200 0100 0000 0300 0000 0100 0200"},     // lengths 126..138
                             {180, "D0D1D2D3D4D5D6D7D8"},                     // fields at 152
                         }));
}

TEST(ConvertRecord, OtherRecordsAreCopiedWholeWithTheNewVersion) {
  const struct {
    const char* name;
    RecordKind kind;
    Bytes old;
    uint32_t signed_length;
  } cases[] = {
      {"configuration", RecordKind::kConfig, OldConfig(1001, "Hello", 4), 337},
      {"delete list", RecordKind::kDeleteList, OldDeleteEntry("GONE"), 152},
      {"history", RecordKind::kHistory, OldHistory(0x44, 40), 56},
  };
  for (const auto& c : cases) {
    Result r = Convert(c.kind, c.old);
    ASSERT_EQ(r.hr, orv::S_OK) << c.name;
    Bytes want = InBuffer(c.old);
    Put16(want, 16, 7);
    // The signature (and its length) stays as it was; the lengths follow it.
    const uint32_t data = c.signed_length + 234 + Get16(c.old, 12 + c.signed_length + 220);
    Put32(want, 0, data);
    Put32(want, 4, data);
    EXPECT_EQ(r.size, data) << c.name;
    EXPECT_EQ(Get32(r.out, 22), c.signed_length) << c.name;
    ExpectSameImage(r.out, want);
  }
}

TEST(ConvertRecord, ChecksComeInOrderAndLeaveTheTargetAlone) {
  auto with = [](Bytes b, size_t at, uint16_t v) {
    Put16(b, at, v);
    return b;
  };
  const Bytes user = OldUser("ANN");
  const struct {
    const char* name;
    RecordKind kind;
    Bytes record;
    orv::HRESULT want;
  } cases[] = {
      {"mini record to the user method", RecordKind::kUser, OldMini("BOB"), vkr::VKRCONV_E_WRONGCLASS},
      {"user record to the mini method", RecordKind::kMini, user, vkr::VKRCONV_E_WRONGCLASS},
      {"user record to the configuration method", RecordKind::kConfig, user, vkr::VKRCONV_E_WRONGCLASS},
      {"history class 3004 in the body", RecordKind::kHistory, with(OldHistory(1, 40), 12, 3004),
       vkr::VKRCONV_E_WRONGCLASS},
      {"wrong class before deleted", RecordKind::kMini, with(user, 26, 0), vkr::VKRCONV_E_WRONGCLASS},
      {"deleted", RecordKind::kUser, with(user, 26, 0), vkr::VKRCONV_E_NOTINUSE},
      {"deleted before major 2", RecordKind::kUser, with(with(user, 26, 0), 14, 2), vkr::VKRCONV_E_NOTINUSE},
      {"major 2", RecordKind::kUser, with(user, 14, 2), vkr::VKRCONV_E_WRONGMAJOR},
      {"major 0", RecordKind::kConfig, with(OldConfig(1, "x"), 14, 0), vkr::VKRCONV_E_WRONGMAJOR},
      {"version 1.5", RecordKind::kUser, with(user, 16, 5), vkr::VKRCONV_E_WRONGMINOR},
      {"version 1.8", RecordKind::kDeleteList, with(OldDeleteEntry("X"), 16, 8), vkr::VKRCONV_E_WRONGMINOR},
  };
  for (const auto& c : cases) {
    Result r = Convert(c.kind, c.record);
    EXPECT_EQ(r.hr, c.want) << c.name;
    EXPECT_EQ(r.out, Bytes(kMax, 0xEE)) << c.name;
  }
}

TEST(ConvertRecord, HostileLengthsAreRefusedWithoutAnOverrun) {
  auto with16 = [](Bytes b, size_t at, uint16_t v) {
    Put16(b, at, v);
    return b;
  };
  auto with32 = [](Bytes b, size_t at, uint32_t v) {
    Put32(b, at, v);
    return b;
  };
  const Bytes user = OldUser("ANN");
  // A long first field moves the old signature length word to where the new
  // record's is read: a hostile one there must not make the record long.
  const Bytes long_key = OldUser("ANN", 300, 0);
  const Bytes bad_signature = with16(long_key, 12 + Get32(long_key, 22) + 220, 0xFFFF);
  const struct {
    const char* name;
    RecordKind kind;
    Bytes record;
    uint16_t source_size;
    uint16_t capacity;
  } cases[] = {
      {"user field length 65535", RecordKind::kUser, with16(user, 28 + 320, 0xFFFF), kMax, kMax},
      {"user fields past the source", RecordKind::kUser, user, 380, kMax},
      // 7810 bytes of fields fit the old record but not the new one.
      {"user fields past the new layout", RecordKind::kUser,
       with16(with16(with16(user, 28 + 320, 2000), 28 + 322, 3000), 28 + 334, 810), kMax, kMax},
      {"user signature length past the record", RecordKind::kUser, bad_signature, kMax, kMax},
      {"mini field length 65535", RecordKind::kMini, with16(OldMini("BOB"), 28 + 138, 0xFFFF), kMax, kMax},
      {"history length 2^32-1", RecordKind::kHistory, with32(OldHistory(1, 40), 28 + 22, 0xFFFFFFFF), kMax, kMax},
      {"history length 8000", RecordKind::kHistory, with32(OldHistory(1, 40), 28 + 22, 8000), kMax, kMax},
      {"history length shorter than its own field", RecordKind::kHistory, with32(OldHistory(1, 40), 28 + 22, 3),
       kMax, kMax},
      {"configuration signature length 65535", RecordKind::kConfig,
       with16(OldConfig(1, "x"), 12 + 337 + 220, 0xFFFF), kMax, kMax},
      {"configuration record cut short by the source size", RecordKind::kConfig, OldConfig(1, "x"), 400, kMax},
      {"payload offset 17", RecordKind::kConfig, with32(OldConfig(1, "x"), 18, 17), kMax, kMax},
      {"source shorter than a slot head", RecordKind::kUser, user, 20, kMax},
      {"target too small", RecordKind::kUser, user, kMax, 100},
      {"current record longer than the source", RecordKind::kUser, with16(with32(user, 4, 9000), 16, 7), kMax,
       kMax},
  };
  for (const auto& c : cases) {
    Result r = Convert(c.kind, c.record, c.source_size, c.capacity);
    EXPECT_EQ(r.hr, vkr::VKRCONV_E_BADLENGTH) << c.name;
    EXPECT_EQ(r.out, Bytes(kMax, 0xEE)) << c.name;
  }
  uint16_t size = kMax;
  Bytes out(kMax);
  EXPECT_EQ(ConvertRecord(RecordKind::kUser, kMax, nullptr, &size, out.data()), orv::E_POINTER);
  EXPECT_EQ(ConvertRecord(RecordKind::kUser, kMax, out.data(), nullptr, out.data()), orv::E_POINTER);
}

TEST(ConvertRecord, CurrentRecordsPassThroughAndConversionWorksInPlace) {
  Result first = Convert(RecordKind::kMini, OldMini("BOB"));
  ASSERT_EQ(first.hr, orv::S_OK);
  Bytes current(first.out.begin(), first.out.begin() + first.size);
  Result again = Convert(RecordKind::kMini, current);
  ASSERT_EQ(again.hr, orv::S_OK);
  EXPECT_EQ(again.size, first.size);
  ExpectSameImage(again.out, first.out);

  // A current record from a larger (reused) slot comes out in a slot of its
  // own size, so that a file of such records stays one chain.
  Bytes reused = current;
  Put32(reused, 0, 0x01010036);
  Result packed = Convert(RecordKind::kMini, reused);
  ASSERT_EQ(packed.hr, orv::S_OK);
  ExpectSameImage(packed.out, first.out);

  // One buffer as source and target, as a caller converting in place does.
  Bytes buffer = InBuffer(OldUser("ANN"));
  uint16_t size = kMax;
  ASSERT_EQ(ConvertRecord(RecordKind::kUser, kMax, buffer.data(), &size, buffer.data()), orv::S_OK);
  ExpectSameImage(buffer, Convert(RecordKind::kUser, OldUser("ANN")).out);
}

}  // namespace
}  // namespace convtest
