/*
 * Exercises the kernel's record databases (user, mini, configuration, history and delete list) on
 * top of the WorkstationTest fixture, which supplies the files under root() along with alice_ and
 * alice_key_. Most tests save through one database accessor and read the data back another way:
 * through the same accessor, through the exported VKR* calls, through the installed key lookup, or
 * as raw file bytes. Records are signed by whoever is logged on, so LogOn decides the signer of
 * later writes, and deleting that user breaks verification until RewriteFile re-signs. VKRTerm and
 * VKRInit end and restart the session, and RunInChild repeats the work in a second process on the
 * same files.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/crypto/key_lookup.h"
#include "core/policy/config.h"
#include "core/base/coding.h"
#include "platform/settings.h"
#include "tests/storage/workstation.h"

namespace storagetest {
namespace {

using namespace vkr;

class DatabasesTest : public WorkstationTest {};

TEST_F(DatabasesTest, FilesLandInTheDefaultDirectoryWithTheirNames) {
  // All five files must already exist after the fixture's setup, before this test writes anything.
  for (const char* name : {"QDUSER.ORV", "QDMINI.ORV", "QDCFG.ORV", "QDHIST.ORV", "QDDELLST.ORV"})
    EXPECT_TRUE(std::filesystem::exists(root() / name)) << name;
  EXPECT_EQ(UserDatabase().GetClassName(), "CVKRDBUser");
  EXPECT_EQ(HistoryDatabase().RecordClass(), dbfmt::kClassHistoryRecord);
  EXPECT_EQ(DeleteListDatabase().RecordClass(), dbfmt::kClassDeleteRecord);
}

TEST_F(DatabasesTest, MiniFileIsFixedSizeWithItsHeaderArea) {
  // The values with ids 1001 and 1007 are then copied into the mini file's header area by
  // RefreshHeader.
  ConfigDatabase().SetValue("Welcome", 1001);
  ConfigDatabase().SetValue("BOB", 1007);
  MiniDatabase().RefreshHeader();
  MiniDatabase().SaveMini(alice_);
  auto file = orvtest::ReadFileBytes(root() / "QDMINI.ORV");
  ASSERT_EQ(file.size(), 63000u);
  // 1918 is the 26-byte header plus a 1892-byte area, so the file length field, the first slot at
  // offset 18 and the area offset 26 all follow from it.
  EXPECT_EQ(LoadLE32(file.data() + 0), 1918u);
  EXPECT_EQ(LoadLE32(file.data() + 18), 1918u) << "first slot";
  EXPECT_EQ(LoadLE32(file.data() + 22), 26u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file.data() + 26)), "Quorvane DEVOZA");
  // Area strings sit 256 bytes apart: id 1001 at 26 + 256 and id 1007 at 26 + 7 * 256 = 26 + 1792.
  // The unset id 1002 leaves 26 + 512 empty.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file.data() + 26 + 256)), "Welcome");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file.data() + 26 + 512)), "");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file.data() + 26 + 1792)), "BOB");
  // The record sits at the first slot; everything after it is still 0xCD.
  uint32_t slot_length = LoadLE32(file.data() + 1918);
  EXPECT_EQ(LoadLE16(file.data() + 1918 + 12), dbfmt::kClassMiniRecord);
  // The file keeps its full 63000 bytes, and SaveMini writes only the one slot, so every byte past
  // it must still hold the 0xCD fill.
  for (size_t i = 1918 + slot_length; i < file.size(); ++i) ASSERT_EQ(file[i], 0xCD) << i;
  CVKRUser back;
  // The mixed-case "Alice" finds the record whose name reads back as "ALICE".
  MiniDatabase().ReadMini("Alice", back);
  EXPECT_EQ(back.Name(), "ALICE");
  EXPECT_EQ(back.m_userId, alice_.m_userId);
}

TEST_F(DatabasesTest, ConfigurationRecordsAndValues) {
  CVKRConfig fresh;
  // Unary plus promotes small integer fields to int, so EXPECT_EQ prints them as numbers rather
  // than as characters.
  EXPECT_EQ(+fresh.Record().iAlarmDuration, 5);
  EXPECT_EQ(+fresh.Record().iMaxLife, 90);
  EXPECT_EQ(+fresh.Record().iMinLife, 30);
  EXPECT_EQ(+fresh.Record().iMinLen, 6);
  EXPECT_EQ(+fresh.Record().bCaseSensitive, 0);
  EXPECT_EQ(+fresh.Record().iKeySize, 768);
  EXPECT_EQ(+fresh.Record().iKeySizeMax, 2048);
  EXPECT_EQ(+fresh.Record().iKeySizeMin, 360);
  EXPECT_EQ(+fresh.Record().bAuditing, 1);
  EXPECT_EQ(+fresh.Record().iHistory, 10);
  EXPECT_EQ(+fresh.Record().iDefaultMethod, 1002);
  EXPECT_EQ(+fresh.Record().iTimeout, 10);
  EXPECT_EQ(fresh.RecordNumber(), 1);

  CVKRConfig config;
  config.Record().iMinLen = 8;
  config.Save();
  config.Record().iMinLen = 9;
  config.Save();
  CVKRConfig back;
  // Zeroed before Read, so the 9 checked below can only have come from the file.
  back.Record().iMinLen = 0;
  back.Read();
  EXPECT_EQ(+back.Record().iMinLen, 9);
  uint16_t live = ConfigDatabase().CountLive();
  EXPECT_EQ(live, 1) << "saving record 1 twice leaves one record";

  std::string text;
  // A value never set returns false and leaves text as a single space, not empty.
  EXPECT_FALSE(ConfigDatabase().GetValue(1001, text));
  EXPECT_EQ(text, " ");
  ConfigDatabase().SetValue("Authorised use only", 1001);
  EXPECT_TRUE(ConfigDatabase().GetValue(1001, text));
  EXPECT_EQ(text, "Authorised use only");

  CVKRConfig missing;
  // Reading a record number that was never saved throws VKR_NOTFOUND instead of leaving the
  // defaults in place.
  missing.SetRecordNumber(77);
  try {
    missing.Read();
    ADD_FAILURE();
  } catch (const CVKRException& e) {
    EXPECT_EQ(e.Code(), VKR_NOTFOUND);
  }
}

TEST_F(DatabasesTest, UserRecordsReadBackAndLookupsUseTheCache) {
  CVKRUser bob = MakeUser("bob", 4003, 0x42);
  UserDatabase().SaveUser(bob);
  CVKRUser by_name;
  by_name.SetName("BOB");
  // The first lookup has only the name set and the second only the identifier, so ReadUser has to
  // find the record by whichever one is filled in.
  UserDatabase().ReadUser(by_name, true);
  EXPECT_EQ(by_name.m_userId, bob.m_userId);
  EXPECT_EQ(by_name.m_publicKey, bob.m_publicKey);
  CVKRUser by_id;
  by_id.m_userId = bob.m_userId;
  UserDatabase().ReadUser(by_id, true);
  EXPECT_EQ(by_id.Name(), "BOB");

  EXPECT_EQ(UserDatabase().NameForIdentifier(bob.m_userId.bytes), "BOB");
  // Lookups ignore case: "bob" and "Bob" both find BOB, and an unknown name gives an empty key
  // instead of throwing.
  EXPECT_EQ(UserDatabase().IdentifierForName("bob"), bob.m_userId.bytes);
  EXPECT_EQ(UserDatabase().PublicKeyForName("Bob"), bob.m_publicKey);
  EXPECT_TRUE(UserDatabase().PublicKeyForName("NOBODY").empty()) << "no key, no error";

  uint8_t uuid[20];
  tdVKRVALIDATE v{};
  // The exported calls return 1 on success and 0 on failure, and they put the error code in
  // v.iReturn.
  ASSERT_EQ(VKRGetUuid("bob", uuid, &v), 1);
  EXPECT_EQ(0, std::memcmp(uuid, bob.m_userId.bytes.data(), 20));
  char name[100];
  ASSERT_EQ(VKRGetUserName(uuid, name, &v), 1);
  EXPECT_STREQ(name, "BOB");
  EXPECT_EQ(VKRGetUuid("NOBODY", uuid, &v), 0);
  EXPECT_EQ(v.iReturn, VKR_NOTFOUND);

  std::vector<uint8_t> ber;
  ASSERT_TRUE(crypto::InstalledKeyLookup());
  // The installed key lookup returns exactly the key bytes saved with BOB, so it resolves names
  // against these user records.
  EXPECT_TRUE(crypto::InstalledKeyLookup()->FindPublicKeyBer("BOB", &ber));
  EXPECT_EQ(ber, bob.m_publicKey);

  CVKRUser primary;
  ASSERT_TRUE(UserDatabase().FindPrimaryUser(primary));
  EXPECT_EQ(primary.Name(), "ALICE");
  CVKRUser super;
  EXPECT_FALSE(UserDatabase().FindSuperUser(super));

  uint8_t names[3 * 100];
  // Each name takes a 100-byte entry. With room for three and only two users, the third entry
  // starts with a zero byte.
  UserDatabase().ListUsers(names, 3);
  EXPECT_STREQ(reinterpret_cast<char*>(names), "ALICE");
  EXPECT_STREQ(reinterpret_cast<char*>(names + 100), "BOB");
  EXPECT_EQ(names[200], 0);
  try {
    // A count of zero throws VKR_BADCOUNT rather than writing nothing.
    UserDatabase().ListUsers(names, 0);
    ADD_FAILURE();
  } catch (const CVKRException& e) {
    EXPECT_EQ(e.Code(), VKR_BADCOUNT);
  }
}

TEST_F(DatabasesTest, RecordsOfADeletedSignerNoLongerVerify) {
  crypto::RsaKeyHandle bob_key;
  CVKRUser bob = MakeUser("bob", 4001, 0x42, &bob_key);
  UserDatabase().SaveUser(bob);
  // From here on bob signs the writes, so the value with id 1002 carries his signature.
  LogOn(bob, bob_key);
  ConfigDatabase().SetValue("signed by bob", 1002);
  std::string text;
  EXPECT_TRUE(ConfigDatabase().GetValue(1002, text));
  LogOn(alice_, alice_key_);
  ASSERT_TRUE(UserDatabase().DeleteByName("BOB"));
  // GetValue reports failure yet still fills text, so the caller cannot take the text as proof
  // that the value verified.
  EXPECT_FALSE(ConfigDatabase().GetValue(1002, text)) << "its signer is gone";
  EXPECT_EQ(text, "signed by bob");
  // Re-signing everything puts it right.
  tdVKRVALIDATE v{};
  // The rewrite re-signs every record as alice, who is logged on again, and the value verifies
  // once more.
  ASSERT_TRUE(ConfigDatabase().RewriteFile(0, &v));
  EXPECT_TRUE(ConfigDatabase().GetValue(1002, text));
}

TEST_F(DatabasesTest, HistoryAndDeleteList) {
  PasswordHistoryBytes history;
  history.bytes.assign(64, 0x5E);
  std::memcpy(history.bytes.data(), alice_.m_userId.bytes.data(), 20);
  // The length field sits at offset 22, just after the 20-byte identifier.
  StoreLE32(history.bytes.data() + 22, 64);
  HistoryDatabase().SaveHistory(history);
  uint32_t offset;
  ASSERT_TRUE(HistoryDatabase().FindByUuid(alice_.m_userId.bytes, &offset));
  auto file = orvtest::ReadFileBytes(root() / "QDHIST.ORV");
  EXPECT_EQ(LoadLE16(file.data() + offset + 12), 3003) << "history bodies carry 3003";
  PasswordHistoryBytes back;
  // Only the identifier is filled in, and ReadHistory finds the record by it.
  back.bytes.assign(20, 0);
  std::memcpy(back.bytes.data(), alice_.m_userId.bytes.data(), 20);
  HistoryDatabase().ReadHistory(back, true);
  // ReadHistory returns a fixed 8192 − 28 bytes whatever length was saved, so only the first 64
  // bytes are compared.
  EXPECT_EQ(back.bytes.size(), 8192u - 28u);
  EXPECT_TRUE(std::equal(history.bytes.begin(), history.bytes.end(), back.bytes.begin()));

  CVKRUser imported = MakeUser("imp", 4003, 0x49);
  imported.m_creation.Set(3502);
  DeleteListDatabase().AddEntry(imported);
  // With this creation value AddEntry writes nothing, and the live count stays 0.
  EXPECT_EQ(DeleteListDatabase().CountLive(), 0) << "imported users are not recorded";
  CVKRUser b = MakeUser("b", 4003, 0x0B), a = MakeUser("a", 4003, 0x0A);
  DeleteListDatabase().AddEntry(b);
  DeleteListDatabase().AddEntry(a);
  auto ids = DeleteListDatabase().LoadIdentifiers();
  ASSERT_EQ(ids.size(), 2u);
  // a comes first although it was added second, so the list is not kept in insertion order.
  EXPECT_EQ(ids[0], a.m_userId.bytes);
  EXPECT_TRUE(IsDeletedUser(ids, b.m_userId.bytes));
  EXPECT_FALSE(IsDeletedUser(ids, alice_.m_userId.bytes));
}

TEST_F(DatabasesTest, SessionReopensTheDatabasesAndCarriesTheRandomState) {
  CVKRConfig config;
  config.Record().iTimeout = 42;
  config.Save();
  CVKRUser gone = MakeUser("gone", 4003, 0x47);
  DeleteListDatabase().AddEntry(gone);
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRTerm(&v), 1);
  for (const char* name : {"QDUSER.ORV", "QDCFG.ORV"})
    EXPECT_TRUE(orv::GetAttributes((root() / name).string()) & orv::kAttrReadOnly) << name;
  uint32_t offset;
  {
    // Logged on at the end: the random state went into record 2000.
    ASSERT_EQ(VKRInit(&v), 1);
    EXPECT_TRUE(ConfigDatabase().FindById(2000, &offset));
    EXPECT_EQ(+Kernel().Config().Record().iTimeout, 42) << "the start-up read the configuration";
    EXPECT_EQ(Kernel().DeletedUsers().size(), 1u);
  }
  // Nobody logged on: the end skips the save and still closes everything.
  Kernel().ClearCurrentUser();
  // The random-state record is removed so the next start shows whether the second VKRTerm wrote a
  // new one.
  ConfigDatabase().DeleteAt(offset);
  EXPECT_EQ(VKRTerm(&v), 1);
  // After VKRTerm the kernel no longer has a user database.
  EXPECT_FALSE(Kernel().Database(DatabaseKind::kUser));
  ASSERT_EQ(VKRInit(&v), 1);
  // No logged-on user means no save at the end, so record 2000 is absent.
  EXPECT_FALSE(ConfigDatabase().FindById(2000, &offset));
}

TEST_F(DatabasesTest, AMissingHistoryFileStopsTheLaterOpens) {
  tdVKRVALIDATE v{};
  VKRTerm(&v);
  // The attributes are reset first, so the removal is not blocked by a read-only file.
  orv::SetAttributes((root() / "QDHIST.ORV").string(), orv::kAttrNormal);
  std::filesystem::remove(root() / "QDHIST.ORV");
  // VKRInit fails but still leaves the kernel initialized. The databases opened before history
  // stay open, the ones after it are never opened, and with the delete list closed no deleted
  // users are loaded.
  EXPECT_EQ(VKRInit(&v), 0);
  EXPECT_TRUE(Kernel().IsInitialized());
  EXPECT_TRUE(Kernel().Database(DatabaseKind::kUser)->IsOpen());
  EXPECT_TRUE(Kernel().Database(DatabaseKind::kConfig)->IsOpen());
  EXPECT_FALSE(Kernel().Database(DatabaseKind::kHistory)->IsOpen());
  EXPECT_FALSE(Kernel().Database(DatabaseKind::kDeleteList)->IsOpen());
  EXPECT_TRUE(Kernel().DeletedUsers().empty());
}

TEST_F(DatabasesTest, AUserAddedInOneProcessIsFoundInAnother) {
  int pid_rc = orvtest::RunInChild([] {
    tdVKRVALIDATE v{};
    // The child starts its own session on the same files.
    Kernel().End();
    if (!VKRInit(&v)) return 1;
    crypto::RsaKeyHandle key;
    CVKRUser alice = MakeUser("alice", 4002, 0x41, &key);
    LogOn(alice, key);
    UserDatabase().SaveUser(MakeUser("carol", 4003, 0x43));
    return 0;
  });
  ASSERT_EQ(pid_rc, 0);
  // The parent finds carol without reopening anything, so its lookup sees what the other process
  // added.
  EXPECT_EQ(UserDatabase().NameForIdentifier(MakeUser("carol", 4003, 0x43).m_userId.bytes), "CAROL");
}

}  // namespace
}  // namespace storagetest
