// User export and import on one workstation: the record's layout at its
// published offsets, what an import makes of it, and the records it refuses
// without storing anything.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/accounts/transfer_fixture.h"

namespace accountstest {
namespace {

// Each test starts with alice logged on and bob already added as a secondary user with rights
// 0x20, so every export and import runs inside a logged-on session.
class ExportImportTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    Create();
    // A failed ASSERT in SetUp skips the test body, because no step that follows can work without
    // a session.
    ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
    ASSERT_EQ(Add("bob", VKR_CLASS_SECONDARY, "bob-pw-1", 0x20).iReturn, 0);
  }
};

// Bob is exported twice, with and without his private key, and both records are checked field by
// field. With a 48-byte signature and field lengths summing to 500, s is 878 and the data length
// is 878 + 234 + 48 = 1160.
TEST_F(ExportImportTest, ExportRecordLayoutAtPublishedOffsets) {
  Record with, without;
  ASSERT_EQ(Export("bob", true, &with).iReturn, 0);
  // The mixed-case "Bob" finds the same user, and both records carry the name as "BOB".
  ASSERT_EQ(Export("Bob", false, &without).iReturn, 0);
  for (const Record* r : {&with, &without}) {
    EXPECT_EQ(Get16(*r, xr::kClass), 3001);
    EXPECT_EQ(Get16(*r, xr::kMajor), 1);
    EXPECT_EQ(Get16(*r, xr::kMinor), 7);
    EXPECT_EQ(Get32(*r, xr::kPayloadOffset), 16u);
    EXPECT_EQ(Get16(*r, xr::kInUse), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(r->data() + xr::kPayload), "BOB");
    EXPECT_EQ(Get16(*r, xr::kPayload + xr::kExportWord), 1) << "the export word";
    uint32_t sum = 0;
    // Twelve field lengths are summed; the signed length must exceed this sum by exactly 378.
    for (int f = 0; f < 12; ++f) sum += FieldLength(*r, f);
    const uint32_t s = SignedLength(*r);
    EXPECT_EQ(s, 378 + sum);
    // The block after the signed part begins at 12 + s and holds the signer's name and the
    // signature length.
    const size_t block = 12 + s;
    EXPECT_STREQ(reinterpret_cast<const char*>(r->data() + block + xr::kSignerName), "ALICE");
    const uint16_t l = Get16(*r, block + xr::kSignatureLength);
    EXPECT_EQ(l, 48) << "a 384-bit signature";
    // The data length and the slot length both equal s + 234 + l.
    EXPECT_EQ(Get32(*r, xr::kDataLength), s + 234 + l);
    EXPECT_EQ(Get32(*r, xr::kSlotLength), s + 234 + l);
    EXPECT_GT(FieldLength(*r, xr::kFieldPublicKey), 0);
    EXPECT_EQ(FieldLength(*r, xr::kFieldLogonKeys), 0) << "logon keys are this workstation's";
    // 12 + s + 222 + l is the same value as the data length, so this loop requires every byte
    // after the stated data to be zero.
    for (size_t i = 12 + s + 222 + l; i < r->size(); ++i) ASSERT_EQ((*r)[i], 0) << "at " << i;
  }
  // Only the export made with the private key carries these three fields.
  EXPECT_GT(FieldLength(with, xr::kFieldW9), 0);
  EXPECT_GT(FieldLength(with, xr::kFieldW2), 0);
  EXPECT_GT(FieldLength(with, xr::kFieldW3), 0);
  // Without the private key nothing is left to guess the password against.
  EXPECT_EQ(FieldLength(without, xr::kFieldW9), 0);
  EXPECT_EQ(FieldLength(without, xr::kFieldW2), 0);
  EXPECT_EQ(FieldLength(without, xr::kFieldW3), 0);
}

// VKR_NOIANDA comes back for an unknown name and for an empty name. It also comes back for a real
// user once nobody is logged on.
TEST_F(ExportImportTest, ExportNeedsALogonAndAUser) {
  Record r;
  EXPECT_EQ(Export("nobody", false, &r).iReturn, VKR_NOIANDA);
  EXPECT_EQ(Export("", false, &r).iReturn, VKR_NOIANDA);
  Logoff();
  EXPECT_EQ(Export("bob", false, &r).iReturn, VKR_NOIANDA);
}

// Bob is imported twice over himself. Class and rights come from the import call and not from the
// record: class 0 yields secondary with rights 0, although bob was added with 0x20. The second
// import sets 0x20, and the user count stays unchanged.
TEST_F(ExportImportTest, ImportingTwiceUpdatesAndTheRequestDecidesClassAndRights) {
  Record r;
  ASSERT_EQ(Export("bob", true, &r).iReturn, 0);
  const uint16_t before = UserCount();
  tdVKRUSER u{};
  ASSERT_EQ(Import(r, 0, false, 0).iReturn, 0);
  ASSERT_TRUE(Get("bob", &u));
  EXPECT_EQ(+u.iClass, VKR_CLASS_SECONDARY) << "class 0 is secondary";
  EXPECT_EQ(uint32_t{u.lRights}, 0u) << "rights 0, whatever the record held";
  EXPECT_EQ(+u.iCreation, VKR_CREATED_IMPORTED);
  ASSERT_EQ(Import(r, VKR_CLASS_SECONDARY, false, 0x20).iReturn, 0);
  ASSERT_TRUE(Get("bob", &u));
  EXPECT_EQ(uint32_t{u.lRights}, 0x20u);
  EXPECT_EQ(UserCount(), before) << "updated, not added";
}

// A record that lacks the private key becomes a key-list user even when secondary is asked for.
// That user cannot log on, even with the right password.
TEST_F(ExportImportTest, ARecordWithoutPrivateKeyGivesAKeyListUser) {
  Record r;
  ASSERT_EQ(Export("bob", false, &r).iReturn, 0);
  ASSERT_EQ(Import(r, VKR_CLASS_SECONDARY).iReturn, 0);
  tdVKRUSER u{};
  ASSERT_TRUE(Get("bob", &u));
  EXPECT_EQ(+u.iClass, VKR_CLASS_KEYLIST);
  Logoff();
  EXPECT_EQ(Logon("bob", "bob-pw-1").iReturn, VKR_LOGINFAILURE) << "a key-list user does not log on";
}

// Dora is re-imported over herself. Her password still works, but logon then demands a change,
// while a wrong password fails outright.
TEST_F(ExportImportTest, ImportedUserLogsOnWithItsPassword) {
  ASSERT_EQ(Add("dora", VKR_CLASS_SECONDARY, "dora-pw-1").iReturn, 0);
  Record r;
  ASSERT_EQ(Export("dora", true, &r).iReturn, 0);
  ASSERT_EQ(Import(r, VKR_CLASS_SECONDARY).iReturn, 0);
  Logoff();
  tdVKRVALIDATE v = Logon("dora", "dora-pw-1");
  EXPECT_EQ(v.iReturn, VKR_PWCHANGE);
  EXPECT_EQ(v.iReason, 2007);
  Logoff();
  EXPECT_EQ(Logon("dora", "wrong-pw").iReturn, VKR_LOGINFAILURE);
}

// A user deleted after the export cannot be brought back from that record, and the refusal leaves
// no user named dave.
TEST_F(ExportImportTest, DeletedUserIsRefused) {
  ASSERT_EQ(Add("dave", VKR_CLASS_SECONDARY, "dave-pw-1").iReturn, 0);
  Record r;
  ASSERT_EQ(Export("dave", true, &r).iReturn, 0);
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRUserDelete("dave", &v), 1);
  EXPECT_EQ(Import(r, VKR_CLASS_SECONDARY).iReturn, VKR_NOIDENTIFIER);
  EXPECT_FALSE(Get("dave"));
}

// Every record below is refused with the code shown, and nothing is stored.
TEST_F(ExportImportTest, BadRecordsAreRefusedAndNothingIsStored) {
  // A genuine signed export that the signature cases tamper with.
  Record signed_bob;
  ASSERT_EQ(Export("bob", false, &signed_bob).iReturn, 0);
  // A copy under another name, so that a record that got through would add a user.
  auto renamed = [&](Record r) {
    // The record is taken by value, so writing "EVE" and its terminator over the name leaves
    // signed_bob itself unchanged.
    std::memcpy(r.data() + xr::kPayload, "EVE\0", 4);
    return r;
  };
  // Bob's signed length, used to reach his signer block at 12 + s.
  const uint32_t s = SignedLength(signed_bob);
  // Each case gives a description, whether the import accepts unsigned records, the expected code,
  // and a builder that makes a fresh record.
  struct Case {
    const char* what;
    bool accept_unsigned;
    uint16_t code;
    std::function<Record()> make;
  };
  // 48 bytes of 0x30, given as the one field of a hand-made record so that a field length exists
  // to corrupt.
  const Record key(48, 0x30);
  const std::vector<Case> cases = {
      {"data length past the buffer", true, VKR_BADCOUNT,
       [&] { Record r = HandMadeRecord("EVE", 4003); Set32(r, xr::kDataLength, 9000); return r; }},
      {"signed length past the data", true, VKR_BADCOUNT,
       [&] { Record r = HandMadeRecord("EVE", 4003); Set32(r, xr::kSigned, 8100); return r; }},
      {"signature length that does not add up", true, VKR_BADCOUNT,
       [&] {
         Record r = HandMadeRecord("EVE", 4003);
         // The signature length sits just after the signed part; 4000 cannot add up with the
         // record's other lengths.
         Set16(r, 12 + SignedLength(r) + xr::kSignatureLength, 4000);
         return r;
       }},
      {"payload shorter than its fixed part", true, VKR_BADCOUNT,
       [&] {
         Record r = HandMadeRecord("EVE", 4003);
         // 434 is 200 + 234, so the data length stays in step with the shortened signed length.
         // Only the signed length, far below the 378 bytes it must exceed the fields by, is wrong.
         Set32(r, xr::kSigned, 200);
         Set32(r, xr::kDataLength, 434);
         return r;
       }},
      {"payload offset other than 16", true, VKR_BADCOUNT,
       [&] { Record r = HandMadeRecord("EVE", 4003); Set32(r, xr::kPayloadOffset, 20); return r; }},
      {"a mini-user record", true, VKR_BADAREA,
       [&] { Record r = HandMadeRecord("EVE", 4003); Set16(r, xr::kClass, 3002); return r; }},
      {"field lengths past the payload", true, VKR_BADAREA,
       [&] {
         Record r = HandMadeRecord("EVE", 4003, {key});
         // Sets the 16-bit entry at kLengths + 2 to 0xFFFF, far beyond what the payload holds.
         Set16(r, xr::kPayload + xr::kLengths + 2, 0xFFFF);
         return r;
       }},
      {"impossible date", true, VKR_VALIDATE,
       [&] { Record r = HandMadeRecord("EVE", 4003); Set16(r, xr::kPayload + xr::kDates, 2100); return r; }},
      {"empty name", true, VKR_VALIDATE, [&] { return HandMadeRecord("", 4003); }},
      {"previous version, no converter here", true, VKR_UNKNOWN, [&] { return HandMadeRecord("EVE", 4003, {}, 1, 6); }},
      {"payload changed after signing", false, VKR_BADSIGNATURE, [&] { return renamed(signed_bob); }},
      {"forged class: record class changed after signing", false, VKR_BADSIGNATURE,
       [&] { Record r = renamed(signed_bob); Set16(r, xr::kPayload + xr::kUserClass, 4001); return r; }},
      {"signer unknown here", false, VKR_BADSIGNATURE,
       [&] { Record r = renamed(signed_bob); std::memcpy(r.data() + 12 + s, "MALLORY", 8); return r; }},
      {"signer's identifier not the one known here", false, VKR_BADSIGNATURE,
       [&] { Record r = signed_bob; r[12 + s + xr::kSignerId] ^= 1; std::memcpy(r.data() + xr::kPayload, "EVE\0", 4); return r; }},
      {"unsigned record without the accept word", false, VKR_BADSIGNATURE, [&] { return HandMadeRecord("EVE", 4003); }},
      {"unsigned previous-version record without the accept word", false, VKR_BADSIGNATURE,
       [&] { return HandMadeRecord("EVE", 4003, {}, 1, 6); }},
      {"the kernel user's name", true, VKR_DUPLICATE, [&] { return HandMadeRecord("VKR_KERNEL", 4003); }},
      {"the guest's name", true, VKR_DUPLICATE, [&] { return HandMadeRecord("GUEST", 4003); }},
      {"another user's identifier", true, VKR_DUPLICATE,
       [&] {
         Record r = HandMadeRecord("EVE", 4003);
         // Copies bob's 20-byte identifier into a record named EVE, so the name is new but the
         // identifier collides.
         std::memcpy(r.data() + xr::kPayload + xr::kUserId, signed_bob.data() + xr::kPayload + xr::kUserId, 20);
         return r;
       }},
  };
  // The count before the loop; every refusal must leave it unchanged.
  const uint16_t before = UserCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each builder runs inside the loop, so no case sees another case's changes.
    tdVKRVALIDATE v = Import(c.make(), VKR_CLASS_SECONDARY, c.accept_unsigned);
    EXPECT_EQ(v.iReturn, c.code) << v.iReason;
    EXPECT_FALSE(Get("eve"));
    EXPECT_EQ(UserCount(), before);
  }
  // The same record with its signature intact goes in.
  EXPECT_EQ(Import(signed_bob, VKR_CLASS_SECONDARY).iReturn, 0);
}

// The record is unsigned and accepted only as such. Asking for the super class fails with
// VKR_NORIGHTS, and asking for primary fails with VKR_DUPPRIMARY; neither stores eve.
TEST_F(ExportImportTest, ImportAboveOnesOwnClassOrBesideThePrimaryIsRefused) {
  const Record r = HandMadeRecord("EVE", 4003);
  EXPECT_EQ(Import(r, VKR_CLASS_SUPER, true).iReturn, VKR_NORIGHTS);
  EXPECT_EQ(Import(r, VKR_CLASS_PRIMARY, true).iReturn, VKR_DUPPRIMARY);
  EXPECT_FALSE(Get("eve"));
}

}  // namespace
}  // namespace accountstest
