// The label entry points: members and keys, the recovery entry, setters
// and their refusals, sizing, the caller's buffers.
#include <cstring>

#include "core/storage/databases.h"
#include "tests/labels/label_fixture.h"

namespace labeltest {
namespace {

// Logs a user on with the key pair made for them.
void As(const vkr::CVKRUser& user, const vkr::crypto::RsaKeyHandle& key) {
  // The same key handle fills both key arguments, and the label calls that follow act for this
  // user until the next call.
  vkr::Kernel().SetCurrentUser(user, key, key);
}

// Gives back the 32 key bytes, or an empty vector when VKRLabelKeys refuses. On a refusal the
// reason stays in h.v, so callers can test iReturn after the call.
Bytes KeysOf(Handle& h) {
  uint8_t keys[32] = {};
  if (VKRLabelKeys(&h.file, keys, &h.v) != 1) return {};
  return Bytes(keys, keys + 32);
}

TEST_F(LabelTest, MembersOpenTheKeyAndOthersDoNot) {
  Handle h;
  ASSERT_EQ(VKRLabelNew(&h.file, &h.v), 1) << h.v.iReturn;
  // The key bytes that alice, the label's maker, opens. Later checks compare against them to show
  // that other members open the very same key.
  const Bytes alice_keys = KeysOf(h);
  ASSERT_EQ(alice_keys.size(), 32u);
  ASSERT_EQ(VKRLabelUserAdd(&h.file, "bob", &h.v), 1) << h.v.iReturn;
  // A second entry for the same user is refused.
  EXPECT_EQ(VKRLabelUserAdd(&h.file, "Bob", &h.v), 0);
  // "Bob" differs from "bob" only in case, yet it counts as the same user. Names are compared
  // without regard to case; the listing test shows them stored upper-case.
  EXPECT_EQ(h.v.iReturn, VKR_DUPLICATE);
  uint16_t count = 0;
  ASSERT_EQ(VKRLabelUserCount(&h.file, &count, &h.v), 1);
  // The label holds alice, the recovery entry and bob (iAclCount reports 3 in the data-offset
  // test), but the user count leaves the recovery entry out, so it reports 2.
  EXPECT_EQ(count, 2);

  As(bob_, bob_key_);
  EXPECT_EQ(VKRLabelIsCurrentUserMember(&h.file, &h.v), 1);
  EXPECT_EQ(KeysOf(h), alice_keys);
  As(carol_, carol_key_);
  // Cleared so that a code left in h.v by an earlier call cannot satisfy the check on iReturn
  // below.
  h.v = {};
  EXPECT_EQ(VKRLabelIsCurrentUserMember(&h.file, &h.v), 0);
  EXPECT_EQ(h.v.iReturn, VKR_NOTFOUND);
  EXPECT_TRUE(KeysOf(h).empty());
  EXPECT_EQ(h.v.iReturn, VKR_NOTFOUND);
  // carol cannot add herself: the key must be opened by a member first.
  h.v = {};
  // A new entry needs the file key, and carol, not being a member, cannot open it, so the add
  // fails.
  EXPECT_EQ(VKRLabelUserAdd(&h.file, "carol", &h.v), 0);
  EXPECT_EQ(VKRLabelUserCount(&h.file, &count, &h.v), 1);
  EXPECT_EQ(count, 2) << "a failed add leaves the ACL unchanged";

  As(alice_, alice_key_);
  ASSERT_EQ(VKRLabelUserDelete(&h.file, "bob", &h.v), 1);
  EXPECT_EQ(VKRLabelIsUserMember(&h.file, "bob", &h.v), 0);
  EXPECT_EQ(h.v.iReturn, VKR_NOTFOUND);
  As(bob_, bob_key_);
  EXPECT_TRUE(KeysOf(h).empty()) << "a deleted member no longer opens the key";
  As(alice_, alice_key_);
}

// A label from elsewhere that carries one user twice: deleting that user
// removes both entries.
TEST_F(LabelTest, DeletingRemovesEveryEntryOfTheUser) {
  // The label is read from the file, given bob and written back, so the bytes on disk are what
  // alice signed.
  const std::string path = NewLabelledFile("dup.bin");
  Handle h(path);
  ASSERT_EQ(VKRLabelRead(&h.file, &h.v), 1);
  ASSERT_EQ(VKRLabelUserAdd(&h.file, "bob", &h.v), 1);
  ASSERT_EQ(VKRLabelWrite(&h.file, &h.v), 1);
  // Duplicate bob's entry by hand and sign the result as alice would.
  Bytes f = ReadAll(path);
  // The signature length is at offset 4, and the ACL starts right after the 662-byte fixed part
  // and the signature: with a 64-byte signature, acl is 726. Entries are 106 bytes each, in the
  // order alice, recovery, bob.
  const size_t sig = U16(f, 4), acl = 662 + sig;
  // Bob's entry is the third, bytes acl + 212 up to acl + 318.
  Bytes bob_entry(f.begin() + static_cast<long>(acl + 2 * 106), f.begin() + static_cast<long>(acl + 3 * 106));
  // The copy is cut at the end of bob's entry and his entry is appended again, which gives four
  // entries.
  Bytes g(f.begin(), f.begin() + static_cast<long>(acl + 3 * 106));
  g.insert(g.end(), bob_entry.begin(), bob_entry.end());
  // The entry count at 304 and the ACL length at 306 (4 × 106 = 424) must match the new bytes. 662
  // + 64 + 424 = 1150 passes 1024, so the data offset at 0 goes to the next multiple of 1024,
  // which is 2048.
  Put16(g, 304, 4);
  Put16(g, 306, 4 * 106);
  Put32(g, 0, 2048);
  Bytes d = ReferenceDigest(g);
  rsatest::Rsa alice = OpenSslKey(alice_key_);
  // The 16-byte digest is signed with alice's private key using PKCS#1 padding into the signature
  // slot at 662. The 64 bytes returned come from her 512-bit key.
  ASSERT_EQ(RSA_private_encrypt(16, d.data(), &g[662], alice.get(), RSA_PKCS1_PADDING), 64);
  // The bytes from the end of the ACL up to the data offset are zeros.
  g.resize(2048, 0);
  WriteAll(path, g);
  Handle r(path);
  ASSERT_EQ(VKRLabelRead(&r.file, &r.v), 1) << r.v.iReturn << "/" << r.v.iReason;
  uint16_t count = 0;
  ASSERT_EQ(VKRLabelUserCount(&r.file, &count, &r.v), 1);
  // The label now has alice plus two entries for bob; the recovery entry is not counted, so the
  // count is 3.
  EXPECT_EQ(count, 3);
  ASSERT_EQ(VKRLabelUserDelete(&r.file, "bob", &r.v), 1);
  EXPECT_EQ(VKRLabelIsUserMember(&r.file, "bob", &r.v), 0);
  As(bob_, bob_key_);
  EXPECT_TRUE(KeysOf(r).empty());
  As(alice_, alice_key_);
}

TEST_F(LabelTest, RecoveryEntryOpensButIsNeverListedOrDeleted) {
  vkr::crypto::RsaKeyHandle root_key;
  // root is a super user saved in the user database. Bob's new label below gives root the recovery
  // entry.
  vkr::CVKRUser root = MakeUser("root", VKR_CLASS_SUPER, 0x53, &root_key);
  vkr::UserDatabase().SaveUser(root);
  As(bob_, bob_key_);
  Handle h;
  ASSERT_EQ(VKRLabelNew(&h.file, &h.v), 1) << h.v.iReturn;
  const Bytes keys = KeysOf(h);
  uint16_t count = 0;
  ASSERT_EQ(VKRLabelUserCount(&h.file, &count, &h.v), 1);
  // Only bob is counted; root is present through the recovery entry alone.
  EXPECT_EQ(count, 1);
  uint8_t ids[40] = {};
  // Room is given for a single 20-byte slot, and that is enough because the recovery entry is not
  // listed.
  ASSERT_EQ(VKRLabelListUuids(&h.file, ids, 20, &h.v), 1);
  EXPECT_EQ(Bytes(ids, ids + 20), Bytes(20, 0x42));
  // root, present only through the recovery entry, opens the file.
  As(root, root_key);
  EXPECT_EQ(VKRLabelIsCurrentUserMember(&h.file, &h.v), 1);
  EXPECT_EQ(KeysOf(h), keys);
  tdVKRACLINFO e{};
  ASSERT_EQ(VKRLabelUserInfo(&h.file, "root", &e, &h.v), 1);
  EXPECT_EQ(e.iType, VKR_ACL_RECOVERY);
  // A recovery entry is a 42-byte header plus a 64-byte wrapped key.
  EXPECT_EQ(e.iLength, 42 + 64);
  EXPECT_EQ(e.iKeyLength, 64);
  h.v = {};
  // The recovery entry cannot be deleted by name, and the key it opens is unchanged afterwards.
  EXPECT_EQ(VKRLabelUserDelete(&h.file, "root", &h.v), 0);
  EXPECT_EQ(h.v.iReturn, VKR_NOTFOUND);
  EXPECT_EQ(KeysOf(h), keys);

  // A super user who makes a label has a user entry and the recovery entry;
  // finding their entry gives the user entry.
  Handle s;
  ASSERT_EQ(VKRLabelNew(&s.file, &s.v), 1);
  ASSERT_EQ(VKRLabelUserInfo(&s.file, "root", &e, &s.v), 1);
  EXPECT_EQ(e.iType, VKR_ACL_USER);
  tdVKRLABELINFO info{};
  ASSERT_EQ(VKRLabelInfo(&s.file, &info, &s.v), 1);
  // root's own user entry plus the recovery entry make two entries.
  EXPECT_EQ(info.iAclCount, 2);
  As(alice_, alice_key_);
}

TEST_F(LabelTest, ListingBuffersAreChecked) {
  Handle h;
  ASSERT_EQ(VKRLabelNew(&h.file, &h.v), 1);
  ASSERT_EQ(VKRLabelUserAdd(&h.file, "bob", &h.v), 1);
  ASSERT_EQ(VKRLabelUserAdd(&h.file, "carol", &h.v), 1);
  uint8_t ids[60];
  std::memset(ids, 0xEE, sizeof ids);
  // Three users need 3 × 20 = 60 bytes, listed in the order alice, bob, carol, so carol's UUID
  // fills the last slot.
  ASSERT_EQ(VKRLabelListUuids(&h.file, ids, 60, &h.v), 1);
  EXPECT_EQ(Bytes(ids + 40, ids + 60), Bytes(20, 0x43));
  std::memset(ids, 0xEE, sizeof ids);
  // 59 bytes hold two slots but not the third. The earlier slots are written before the shortfall
  // is found, and bytes beyond the stated size stay untouched.
  EXPECT_EQ(VKRLabelListUuids(&h.file, ids, 59, &h.v), 0);
  EXPECT_EQ(h.v.iReturn, VKR_BADAREA);
  EXPECT_EQ(Bytes(ids, ids + 20), Bytes(20, 0x41)) << "earlier slots are filled";
  EXPECT_EQ(Bytes(ids + 40, ids + 59), Bytes(19, 0xEE)) << "nothing past the size";
  std::vector<char> names(300, 'x');
  // Each name takes a 100-byte slot, so three names need exactly 300 bytes and 299 is refused.
  ASSERT_EQ(VKRLabelListNames(&h.file, names.data(), 300, &h.v), 1);
  EXPECT_STREQ(names.data(), "ALICE");
  EXPECT_STREQ(names.data() + 100, "BOB");
  EXPECT_STREQ(names.data() + 200, "CAROL");
  h.v = {};
  EXPECT_EQ(VKRLabelListNames(&h.file, names.data(), 299, &h.v), 0);
  EXPECT_EQ(h.v.iReturn, VKR_BADAREA);
}

TEST_F(LabelTest, SettersRefuseBadValuesAndKeepTheField) {
  Handle h;
  ASSERT_EQ(VKRLabelNew(&h.file, &h.v), 1);
  struct Case {
    const char* what;
    // The entry point under test; reason is the iReason it must report.
    std::function<VKRBOOL(tdVKRFILE*, tdVKRVALIDATE*)> call;
    uint16_t reason;
  } cases[] = {
      {"method 1003", [](tdVKRFILE* f, tdVKRVALIDATE* v) { return VKRLabelSetEncryption(f, 1003, v); }, 62},
      {"method 1015", [](tdVKRFILE* f, tdVKRVALIDATE* v) { return VKRLabelSetEncryption(f, 1015, v); }, 62},
      {"auto 2", [](tdVKRFILE* f, tdVKRVALIDATE* v) { return VKRLabelSetAutoEncrypt(f, 2, v); }, 82},
      {"compression 3103", [](tdVKRFILE* f, tdVKRVALIDATE* v) { return VKRLabelSetCompression(f, 3103, v); }, 61},
      {"type 3199", [](tdVKRFILE* f, tdVKRVALIDATE* v) { return VKRLabelSetType(f, 3199, v); }, 57},
      {"name of 261", [](tdVKRFILE* f, tdVKRVALIDATE* v) {
         return VKRLabelSetFileName(f, std::string(261, 'n').c_str(), 0, v); }, 83},
      {"date 31 Feb 1969", [](tdVKRFILE* f, tdVKRVALIDATE* v) {
         tdVKRDATE d{1969, 2, 3, 4, 5, 6, 0};
         return VKRLabelSetFileDate(f, &d, v); }, 2},
  };
  tdVKRLABELINFO before{}, after{};
  ASSERT_EQ(VKRLabelInfo(&h.file, &before, &h.v), 1);
  for (const Case& c : cases) {
    // A fresh record for each case, so every reason checked comes from that call alone.
    tdVKRVALIDATE v{};
    EXPECT_EQ(c.call(&h.file, &v), 0) << c.what;
    EXPECT_EQ(v.iReturn, VKR_VALIDATE) << c.what;
    EXPECT_EQ(v.iReason, c.reason) << c.what;
  }
  ASSERT_EQ(VKRLabelInfo(&h.file, &after, &h.v), 1);
  // A refused setter leaves the field as it was.
  EXPECT_EQ(after.iMethod, before.iMethod);
  EXPECT_EQ(after.iCompression, before.iCompression);
  EXPECT_EQ(after.bAutoEncrypt, before.bAutoEncrypt);
  EXPECT_EQ(after.iLabelType, before.iLabelType);

  // Good values.
  ASSERT_EQ(VKRLabelSetEncryption(&h.file, 1012, &h.v), 1);
  ASSERT_EQ(VKRLabelSetCompression(&h.file, 3102, &h.v), 1);
  ASSERT_EQ(VKRLabelSetAutoEncrypt(&h.file, 0, &h.v), 1);
  tdVKRDATE d{2030, 5, 6, 7, 8, 9, 0};
  ASSERT_EQ(VKRLabelSetFileDate(&h.file, &d, &h.v), 1);
  // A 260-character name is accepted. The label info keeps its first 255 characters plus a
  // terminator, while VKRLabelGetFileName returns all 260.
  ASSERT_EQ(VKRLabelSetFileName(&h.file, std::string(260, 'n').c_str(), 0, &h.v), 1);
  EXPECT_EQ(VKRLabelGroupAdd(&h.file, "g", nullptr, &h.v), 1);
  EXPECT_EQ(VKRLabelGroupDelete(&h.file, "g", nullptr, &h.v), 1);
  ASSERT_EQ(VKRLabelInfo(&h.file, &after, &h.v), 1);
  EXPECT_EQ(after.iMethod, 1012);
  EXPECT_EQ(after.bDomestic, 0);
  EXPECT_EQ(after.iCompression, 3102);
  EXPECT_EQ(after.bAutoEncrypt, 0);
  EXPECT_EQ(std::memcmp(&after.dtFile, &before.dtFile, 8), 0) << "the file date is only checked";
  EXPECT_EQ(std::string(after.szFileName), std::string(255, 'n'));
  EXPECT_EQ(after.szFileName[255], 0);

  // The caller's buffer size is honoured.
  char name[261];
  // 260 characters plus the terminator need 261 bytes, so a 260-byte buffer is refused with
  // VKR_BADAREA.
  EXPECT_EQ(VKRLabelGetFileName(&h.file, name, 261, &h.v), 1);
  EXPECT_EQ(std::string(name), std::string(260, 'n'));
  EXPECT_EQ(VKRLabelGetFileName(&h.file, name, 260, &h.v), 0);
  EXPECT_EQ(h.v.iReturn, VKR_BADAREA);
}

TEST_F(LabelTest, TypeChangesMakeOrStripKeys) {
  Handle h;
  ASSERT_EQ(VKRLabelNew(&h.file, &h.v), 1);
  const Bytes keys = KeysOf(h);
  // 3201 is the type a new label already has, and setting it again keeps the key.
  ASSERT_EQ(VKRLabelSetType(&h.file, 3201, &h.v), 1);
  EXPECT_EQ(KeysOf(h), keys) << "the same type makes no new key";
  // VKRLabelResetKey makes new key bytes for the same members.
  ASSERT_EQ(VKRLabelResetKey(&h.file, &h.v), 1);
  const Bytes reset = KeysOf(h);
  EXPECT_NE(reset, keys);
  // Type 3202 drops the key: VKRLabelKeys then fails with VKR_NOAREA.
  ASSERT_EQ(VKRLabelSetType(&h.file, 3202, &h.v), 1);
  EXPECT_TRUE(KeysOf(h).empty());
  EXPECT_EQ(h.v.iReturn, VKR_NOAREA);
  // A rule label takes users without keys and without asking for theirs.
  ASSERT_EQ(VKRLabelUserAdd(&h.file, "carol", &h.v), 1);
  tdVKRLABELINFO info{};
  ASSERT_EQ(VKRLabelInfo(&h.file, &info, &h.v), 1);
  // Three entries of 42 bytes each and no 64-byte keys: alice, the recovery entry and carol.
  EXPECT_EQ(info.iAclLength, 3 * 42);
  // Going back to 3201 makes a key that differs from the reset one and wraps it for every entry,
  // carol's included.
  ASSERT_EQ(VKRLabelSetType(&h.file, 3201, &h.v), 1);
  const Bytes fresh = KeysOf(h);
  ASSERT_EQ(fresh.size(), 32u);
  EXPECT_NE(fresh, reset);
  As(carol_, carol_key_);
  EXPECT_EQ(KeysOf(h), fresh);
  As(alice_, alice_key_);
}

TEST_F(LabelTest, DataOffsetGrowsWithTheLabelAndNeverShrinks) {
  Handle h;
  ASSERT_EQ(VKRLabelNew(&h.file, &h.v), 1);
  tdVKRLABELINFO info{};
  ASSERT_EQ(VKRLabelInfo(&h.file, &info, &h.v), 1);
  // The data offset is the ACL end rounded up to a multiple of 1024.
  EXPECT_EQ(info.ulDataOffset, 1024u);  // 662 + 64 + 2 * 106 = 938
  ASSERT_EQ(VKRLabelUserAdd(&h.file, "bob", &h.v), 1);
  ASSERT_EQ(VKRLabelInfo(&h.file, &info, &h.v), 1);
  EXPECT_EQ(info.ulDataOffset, 2048u);  // 1044
  EXPECT_EQ(info.iAclCount, 3);
  EXPECT_EQ(info.iAclLength, 3 * 106);
  ASSERT_EQ(VKRLabelUserDelete(&h.file, "bob", &h.v), 1);
  ASSERT_EQ(VKRLabelInfo(&h.file, &info, &h.v), 1);
  // Deleting bob brings the ACL end back to 938, yet the offset stays at 2048.
  EXPECT_EQ(info.ulDataOffset, 2048u);
}

// A label written right after an ACL change is signed over its new length.
TEST_F(LabelTest, LabelWrittenAfterAnAclChangeVerifies) {
  const std::string path = NewLabelledFile("acl.bin");
  Handle h(path);
  ASSERT_EQ(VKRLabelRead(&h.file, &h.v), 1);
  // alice removes her own user entry; the recovery entry remains and she still signs.
  ASSERT_EQ(VKRLabelUserDelete(&h.file, "alice", &h.v), 1);
  ASSERT_EQ(VKRLabelWrite(&h.file, &h.v), 1);
  const Bytes f = ReadAll(path);
  // A single 106-byte entry is left.
  EXPECT_EQ(U16(f, 306), 106);
  Bytes opened(64);
  rsatest::Rsa alice = OpenSslKey(alice_key_);
  // The signature opens with alice's public key to the reference digest of the bytes as written.
  // Re-reading the file then succeeds.
  ASSERT_EQ(RSA_public_decrypt(64, &f[662], opened.data(), alice.get(), RSA_PKCS1_PADDING), 16);
  opened.resize(16);
  EXPECT_EQ(opened, ReferenceDigest(f));
  Handle r(path);
  EXPECT_EQ(VKRLabelRead(&r.file, &r.v), 1);
}

TEST_F(LabelTest, DeletedUsersLeaveTheLabel) {
  Handle h;
  ASSERT_EQ(VKRLabelNew(&h.file, &h.v), 1);
  ASSERT_EQ(VKRLabelUserAdd(&h.file, "bob", &h.v), 1);
  // Bob's entry is put on the delete list after he was added.
  vkr::DeleteListDatabase().AddEntry(bob_);
  uint16_t count = 0;
  ASSERT_EQ(VKRLabelUserCount(&h.file, &count, &h.v), 1);
  EXPECT_EQ(count, 1) << "not listed before the label is signed";
  tdVKRLABELINFO info{};
  ASSERT_EQ(VKRLabelInfo(&h.file, &info, &h.v), 1);
  // Three entries were made (alice, recovery, bob), and two remain by the time VKRLabelInfo
  // reports, so bob's entry has already been dropped.
  EXPECT_EQ(info.iAclCount, 2);
  EXPECT_EQ(VKRLabelIsUserMember(&h.file, "bob", &h.v), 0) << "gone once signed";
}

TEST_F(LabelTest, HandleRecordsAreChecked) {
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRLabelConstructor(nullptr, &v), 0);
  EXPECT_EQ(v.iReturn, VKR_BADAREA);
  tdVKRFILE made_up{};
  int not_a_label = 0;
  // pLabel points at something that is not a label.
  made_up.pLabel = &not_a_label;
  v = {};
  EXPECT_EQ(VKRLabelNew(&made_up, &v), 0);
  EXPECT_EQ(v.iReturn, VKR_BADAREA);
  v = {};
  EXPECT_EQ(VKRLabelDestructor(&made_up, &v), 0);
  // The refused destructor leaves the pointed-to int as it was.
  EXPECT_EQ(not_a_label, 0);
  tdVKRFILE empty{};
  // A handle with no label is destroyed without complaint.
  EXPECT_EQ(VKRLabelDestructor(&empty, &v), 1);
  Handle h;
  // The copy keeps the old pointer after the destructor clears h.file.pLabel. A later call through
  // the copy is still recognised and refused.
  tdVKRFILE copy = h.file;
  ASSERT_EQ(VKRLabelDestructor(&h.file, &v), 1);
  const void* after = h.file.pLabel;  // a packed field: copied before it is compared
  EXPECT_EQ(after, nullptr);
  v = {};
  EXPECT_EQ(VKRLabelNew(&copy, &v), 0) << "a destroyed label is refused";
  EXPECT_EQ(v.iReturn, VKR_BADAREA);
}

TEST_F(LabelTest, WorkstationTextGoesIntoNewLabels) {
  char text[300];
  // The label handle and the validation record may both be null for the workstation text.
  ASSERT_EQ(VKRLabelGetFileText(nullptr, text, sizeof text, nullptr), 1);
  EXPECT_STREQ(text, "Use Orvessa Explorer Extensions to decrypt this file.");
  ASSERT_EQ(VKRLabelSetFileText(nullptr, "Ask the help desk."), 1);
  ASSERT_EQ(VKRLabelGetFileText(nullptr, text, sizeof text, nullptr), 1);
  EXPECT_STREQ(text, "Ask the help desk.");
  tdVKRVALIDATE v{};
  // "Ask the help desk." is 18 characters and needs 19 bytes with its terminator.
  EXPECT_EQ(VKRLabelGetFileText(nullptr, text, 18, &v), 0);
  EXPECT_EQ(v.iReturn, VKR_BADAREA);
  Handle h;
  ASSERT_EQ(VKRLabelNew(&h.file, &h.v), 1);
  tdVKRLABELINFO info{};
  ASSERT_EQ(VKRLabelInfo(&h.file, &info, &h.v), 1);
  // A new label takes the workstation text at the time it is made.
  EXPECT_STREQ(info.szLabelInfo, "Ask the help desk.");
  // A text longer than the field is cut to fit with its terminator.
  ASSERT_EQ(VKRLabelSetFileText(nullptr, std::string(280, 't').c_str()), 1);
  Handle l;
  ASSERT_EQ(VKRLabelNew(&l.file, &l.v), 1);
  ASSERT_EQ(VKRLabelInfo(&l.file, &info, &l.v), 1);
  EXPECT_EQ(std::string(info.szLabelInfo), std::string(255, 't'));
}

TEST_F(LabelTest, WorkstationTextTooLongToReadBackIsRefused) {
  char text[300];
  // 299 characters plus the terminator exactly fill the 300-byte buffer.
  ASSERT_EQ(VKRLabelSetFileText(nullptr, std::string(299, 'a').c_str()), 1);
  ASSERT_EQ(VKRLabelGetFileText(nullptr, text, sizeof text, nullptr), 1);
  EXPECT_EQ(std::string(text), std::string(299, 'a'));
  // One more character would be read as no text at all: refused, and the
  // text before it stays.
  for (size_t n : {300u, 331u, 4000u}) {
    EXPECT_EQ(VKRLabelSetFileText(nullptr, std::string(n, 'b').c_str()), 0) << n;
    ASSERT_EQ(VKRLabelGetFileText(nullptr, text, sizeof text, nullptr), 1);
    EXPECT_EQ(std::string(text), std::string(299, 'a')) << n;
  }
}

TEST_F(LabelTest, NobodyLoggedOnCannotMakeALabel) {
  vkr::Kernel().ClearCurrentUser();
  Handle h;
  EXPECT_EQ(VKRLabelNew(&h.file, &h.v), 0);
  // With nobody logged on, VKRLabelNew fails with VKR_NOIANDA.
  EXPECT_EQ(h.v.iReturn, VKR_NOIANDA);
}

}  // namespace
}  // namespace labeltest
