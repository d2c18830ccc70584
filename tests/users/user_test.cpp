// The user object against the public record tdVKRUSER.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/base/strings.h"
#include "core/users/builtin_users.h"
#include "core/users/user.h"
#include "tests/support/test_support.h"

namespace {

using vkr::CVKRUser;

class UserTest : public orvtest::ZoneTest {};

// Gives a byte view of the record, so the tests can write and compare its fields by byte offset,
// the same way the stored layout is addressed throughout this file.
uint8_t* B(tdVKRUSER& u) { return reinterpret_cast<uint8_t*>(&u); }

// Writes an eight-byte date: the year as a little-endian 16-bit word in p[0..1], then month, day,
// hour, minute, second and the last value in one byte each. For example, year 2001 (0x07D1) is
// stored as D1 07.
void PutDate(uint8_t* p, unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned x) {
  vkr::StoreLE16(p, static_cast<uint16_t>(y));
  p[2] = static_cast<uint8_t>(mo);
  p[3] = static_cast<uint8_t>(d);
  p[4] = static_cast<uint8_t>(h);
  p[5] = static_cast<uint8_t>(mi);
  p[6] = static_cast<uint8_t>(s);
  p[7] = static_cast<uint8_t>(x);
}

// A valid record with every field set to something distinct.
tdVKRUSER ValidRecord(orvtest::TestRng& rng) {
  // The whole record is zeroed first, so short texts stay null-terminated and unused bytes match
  // exactly in the hex comparisons below.
  tdVKRUSER u;
  std::memset(&u, 0, sizeof u);
  uint8_t* p = B(u);
  std::string name = "USER" + std::to_string(rng.Below(100000));
  std::memcpy(u.szName, name.data(), name.size());
  std::string desc = "description " + std::to_string(rng.Below(1000));
  std::memcpy(u.szDescription, desc.data(), desc.size());
  auto id = rng.Bytes(20);
  std::memcpy(&u.tUserId, id.data(), 20);
  // The word at 220 only ever gets 3501 or 3502. The table below shows that 3500, 3503 and 0 are
  // rejected with reason 46.
  vkr::StoreLE16(p + 220, rng.Below(2) ? 3501 : 3502);
  // Below(6) yields 0..5, so the word at 222 ranges over 4001..4006. Both 4000 and 4007 are
  // rejected with reason 45.
  vkr::StoreLE16(p + 222, static_cast<uint16_t>(4001 + rng.Below(6)));
  vkr::StoreLE16(p + 224, static_cast<uint16_t>(rng.Next()));
  // Five dates sit 8 bytes apart, from 226 to 258. Years run 1970..2038, since Below(69) gives
  // 0..68. Days stop at 28, so every month and day pair exists. Year 2039 is rejected below.
  for (size_t off : {226, 234, 242, 250, 258})
    PutDate(p + off, 1970 + rng.Below(69), 1 + rng.Below(12), 1 + rng.Below(28), rng.Below(24),
            rng.Below(60), rng.Below(60), rng.Below(256));
  // These words are flags holding 0 or 1. A 2 at any of them is rejected with reason 82.
  for (size_t off : {266, 268, 288, 290, 292, 294, 296, 298, 308}) vkr::StoreLE16(p + off, rng.Below(2));
  vkr::StoreLE32(p + 270, static_cast<uint32_t>(rng.Next()));
  // These words accept any 16-bit value, so they are filled at random.
  for (size_t off : {274, 276, 278, 280, 282, 284, 304, 306, 314, 316})
    vkr::StoreLE16(p + off, static_cast<uint16_t>(rng.Next()));
  vkr::StoreLE32(p + 310, static_cast<uint32_t>(rng.Next()));
  return u;
}

// Fills out with 0xA5 before GetPublic, so any byte the object does not write shows up as A5. Only
// the word at 286 is expected to keep that fill; every other byte must equal the input, except
// that the name comes back upper-cased.
TEST_F(UserTest, PublicRecordRoundTrips) {
  orvtest::TestRng rng(1);
  for (int i = 0; i < 200; ++i) {
    tdVKRUSER in = ValidRecord(rng);
    B(in)[0] = 'u';  // lower case in, upper case out
    CVKRUser user;
    user.SetFromPublic(in);

    tdVKRUSER out;
    std::memset(&out, 0xA5, sizeof out);
    user.GetPublic(&out);
    tdVKRUSER expect = in;
    B(expect)[0] = 'U';
    vkr::StoreLE16(B(expect) + 286, 0xA5A5);  // the caller's word stays
    ASSERT_EQ(orvtest::ToHex(B(out), sizeof out), orvtest::ToHex(B(expect), sizeof expect)) << i;
  }
}

// The words at 300 and 302 are read in but not kept. They come back as 0, while 286 keeps the
// caller's 0xFFFF.
TEST_F(UserTest, WordsAt300And302AreWrittenAsZero) {
  orvtest::TestRng rng(2);
  tdVKRUSER in = ValidRecord(rng);
  vkr::StoreLE16(B(in) + 300, 0x1111);
  vkr::StoreLE16(B(in) + 302, 0x2222);
  CVKRUser user;
  user.SetFromPublic(in);
  tdVKRUSER out;
  std::memset(&out, 0xFF, sizeof out);
  user.GetPublic(&out);
  EXPECT_EQ(out.iZero300, 0);
  EXPECT_EQ(out.iZero302, 0);
  EXPECT_EQ(out.iCaller286, 0xFFFF);
}

TEST_F(UserTest, NameIsStoredInUpperCase) {
  CVKRUser user;
  user.SetName("alice");
  EXPECT_EQ(user.Name(), "ALICE");
  tdVKRUSER out{};
  user.GetPublic(&out);
  EXPECT_STREQ(out.szName, "ALICE");
}

// Both texts fill all 100 bytes with no terminator, and a letter is placed at the start of the id.
// If reading ran past a text's end, the expected strings would not match.
TEST_F(UserTest, FullLengthTextsEndWithTheirFields) {
  orvtest::TestRng rng(3);
  tdVKRUSER in = ValidRecord(rng);
  std::memset(in.szName, 'n', 100);
  std::memset(in.szDescription, 'd', 100);
  in.tUserId.abUuid[0] = 0x41;
  CVKRUser user;
  user.SetFromPublic(in);
  EXPECT_EQ(user.Name(), std::string(100, 'N'));
  EXPECT_EQ(user.m_description.Get(), std::string(100, 'd'));
  tdVKRUSER out;
  std::memset(&out, 0, sizeof out);
  user.GetPublic(&out);
  EXPECT_EQ(std::string(out.szName, 100), std::string(100, 'N'));
  EXPECT_EQ(std::string(out.szDescription, 100), std::string(100, 'd'));
}

// Each text is 100 letters with no terminator, and each word is 0x7878. The rejection reason shows
// that the texts were accepted and checking stopped at the first numeric field.
TEST_F(UserTest, ARecordOfLettersIsRejectedNotReadBeyond) {
  tdVKRUSER in;
  std::memset(&in, 'x', sizeof in);
  CVKRUser user;
  try {
    user.SetFromPublic(in);
    FAIL();
  } catch (const CVKRException& e) {
    EXPECT_EQ(e.Code(), VKR_VALIDATE);
    EXPECT_EQ(e.Reason(), vkr::kClassCreation);  // the texts are whole; the origin is not a value
  }
}

// One rejection case: the value written at offset and the reason SetFromPublic must report for it.
struct BadField {
  const char* what;
  size_t offset;
  uint16_t value;
  uint16_t reason;
};

TEST_F(UserTest, RejectedFieldsRaiseTheirClass) {
  // Offset 228 is the month byte of the first date, which is written as a single byte. The month
  // 13 case uses it and leaves the day byte at 229 valid.
  const BadField cases[] = {
      {"origin 3500", 220, 3500, 46},  {"origin 3503", 220, 3503, 46},  {"origin 0", 220, 0, 46},
      {"class 4000", 222, 4000, 45},   {"class 4007", 222, 4007, 45},   {"disabled 2", 266, 2, 82},
      {"loggable 2", 268, 2, 82},      {"case 2", 288, 2, 82},          {"one-time 2", 290, 2, 82},
      {"flag292 2", 292, 2, 82},       {"alpha 0xFFFF", 294, 0xFFFF, 82}, {"mixed 2", 296, 2, 82},
      {"admin reset 2", 298, 2, 82},   {"high chars 2", 308, 2, 82},    {"month 13", 226 + 2, 0x000D, 2},
      {"year 2039", 258, 2039, 2},
  };
  for (const BadField& c : cases) {
    // Each case starts from the same seeded record, so only the one bad field differs between
    // cases.
    orvtest::TestRng rng(5);
    tdVKRUSER in = ValidRecord(rng);
    if (c.offset == 228) B(in)[228] = static_cast<uint8_t>(c.value);
    else vkr::StoreLE16(B(in) + c.offset, c.value);
    CVKRUser user;
    try {
      user.SetFromPublic(in);
      ADD_FAILURE() << c.what << " accepted";
    } catch (const CVKRException& e) {
      EXPECT_EQ(e.Code(), VKR_VALIDATE) << c.what;
      EXPECT_EQ(e.Reason(), c.reason) << c.what;
      // The status text is a fixed prefix followed by the string numbered 3000 + reason; for
      // example, reason 46 reads string 3046.
      EXPECT_EQ(vkr::StatusMessage(e.Code(), e.Reason()),
                std::string("Validate (Validation failed for class ") + vkr::LoadString(3000 + c.reason))
          << c.what;
    }
  }
}

// The limit is 100 bytes: 100 is accepted and 101 throws. The failed SetName leaves the earlier
// 100-character name in place, upper-cased.
TEST_F(UserTest, LongTextsAreRejected) {
  CVKRUser user;
  EXPECT_NO_THROW(user.SetName(std::string(100, 'a')));
  try {
    user.SetName(std::string(101, 'a'));
    FAIL();
  } catch (const CVKRException& e) {
    EXPECT_EQ(e.Reason(), vkr::kClassUserName);
  }
  EXPECT_EQ(user.Name(), std::string(100, 'A'));
  try {
    user.m_description.Set(std::string(101, 'a'));
    FAIL();
  } catch (const CVKRException& e) {
    EXPECT_EQ(e.Reason(), vkr::kClassUserDesc);
  }
}

// SetFromPublic stores each field as it checks it, in order. The throw at the class word leaves
// the name and origin set, while the class and the word at 274 keep their defaults of 0.
TEST_F(UserTest, ARejectionLeavesTheEarlierFieldsSet) {
  orvtest::TestRng rng(6);
  tdVKRUSER in = ValidRecord(rng);
  std::strcpy(in.szName, "bob");
  vkr::StoreLE16(B(in) + 220, 3502);
  vkr::StoreLE16(B(in) + 222, 9999);  // class rejected
  vkr::StoreLE16(B(in) + 274, 77);     // after it: not reached
  CVKRUser user;
  EXPECT_THROW(user.SetFromPublic(in), CVKRException);
  EXPECT_EQ(user.Name(), "BOB");
  EXPECT_EQ(user.m_creation.Get(), 3502);
  EXPECT_EQ(user.m_class.Get(), 0);
  EXPECT_EQ(user.m_maxLife.Get(), 0);
}

// A new object has empty texts, a zero id, no key and all thirteen W buffers empty. Its creation
// time is within 2 seconds of now.
TEST_F(UserTest, NewUserIsEmpty) {
  CVKRUser user;
  EXPECT_EQ(user.Name(), "");
  EXPECT_TRUE(user.m_userId.IsZero());
  EXPECT_EQ(user.m_class.Get(), 0);
  EXPECT_EQ(user.m_rights.Get(), 0u);
  EXPECT_FALSE(user.m_hasKeyProvider);
  EXPECT_EQ(user.m_privateKey, nullptr);
  for (int w = 1; w <= 13; ++w) EXPECT_TRUE(user.W(w).empty());
  EXPECT_NEAR(static_cast<double>(user.m_created.Time()), static_cast<double>(std::time(nullptr)), 2.0);
}

// Assignment copies every key array and W(13). The private key pointer is shared, so both users
// hold the same object.
TEST_F(UserTest, AssignCopiesKeyMaterial) {
  struct Key : vkr::CVKRPrivateKey {};
  CVKRUser a;
  a.SetName("carol");
  a.m_k1.fill(1);
  a.m_k4.fill(4);
  a.m_passwordHash.fill(9);
  a.W(13) = {1, 2, 3};
  a.m_privateKey = std::make_shared<Key>();
  CVKRUser b;
  b = a;
  EXPECT_EQ(b.Name(), "CAROL");
  EXPECT_EQ(b.m_k1, a.m_k1);
  EXPECT_EQ(b.m_k4, a.m_k4);
  EXPECT_EQ(b.m_passwordHash, a.m_passwordHash);
  EXPECT_EQ(b.W(13), a.W(13));
  EXPECT_EQ(b.m_privateKey, a.m_privateKey);
}

// A user is kept only when the word at 268 is 1 and the class is not 4005; every other listed
// class qualifies.
TEST_F(UserTest, MiniDatabaseKeepsDosLoggableUsersOfTheDosClasses) {
  struct Case {
    uint16_t cls;
    uint32_t loggable;
    bool kept;
  };
  const Case cases[] = {{4001, 1, true}, {4002, 1, true}, {4003, 1, true}, {4004, 1, true},
                        {4005, 1, false}, {4006, 1, true}, {4001, 0, false}, {4005, 0, false}};
  for (const Case& c : cases) {
    CVKRUser u;
    u.m_class.Set(c.cls);
    u.m_dosLoggable.Set(c.loggable);
    EXPECT_EQ(u.KeptInMini(), c.kept) << c.cls << "/" << c.loggable;
  }
}

// A class outside 4001..4006, such as 4007, has an empty name.
TEST(UserTexts, ClassNamesAndBuiltinUsers) {
  EXPECT_EQ(vkr::UserClassName(4001), "Super User");
  EXPECT_EQ(vkr::UserClassName(4002), "Primary User");
  EXPECT_EQ(vkr::UserClassName(4003), "Secondary User");
  EXPECT_EQ(vkr::UserClassName(4004), "Guest User");
  EXPECT_EQ(vkr::UserClassName(4005), "Keylist User");
  EXPECT_EQ(vkr::UserClassName(4006), "Internal User");
  EXPECT_EQ(vkr::UserClassName(4007), "");
  EXPECT_EQ(vkr::BuiltinText(vkr::kStrConsoleName), "VKR_CONSOLE");
  EXPECT_EQ(vkr::BuiltinText(vkr::kStrKernelName), "VKR_KERNEL");
  EXPECT_EQ(vkr::BuiltinText(vkr::kStrGuestName), "GUEST");
  EXPECT_EQ(vkr::BuiltinText(vkr::kStrOtpName), "VKR_OTP");
  EXPECT_EQ(vkr::BuiltinText(vkr::kStrConsoleDescription),
            "Keeps track of user information for the main console");
  EXPECT_EQ(vkr::BuiltinText(vkr::kStrKernelDescription),
            "Keeps track of user information for this workstation (or kernel)");
  EXPECT_EQ(vkr::BuiltinText(vkr::kStrGuestDescription), "Guest user to allow for guest logons");
  EXPECT_EQ(vkr::BuiltinText(vkr::kStrOtpDescription), "Holder for the one time password");
}

}  // namespace

namespace {

// Upper-casing maps bytes through a fixed table whatever the locale, for example 0xE9 to 0xC9 and
// 0xF4 to 0xD4.
TEST(UserName, UpperCaseFollowsTheFixedTableNotTheLocale) {
  vkr::CVKRUser user;
  user.SetName("j\xe9r\xf4me");  // Windows-1252 e-acute, o-circumflex
  EXPECT_EQ(user.Name(), "J\xc9R\xd4ME");
}

}  // namespace
