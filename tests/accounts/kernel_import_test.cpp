// Kernel creation from an installation record that carries export records:
// the first user, a super user, secondary and key-list users come from
// another workstation (made in a child process with a root of its own).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <map>

#include "core/accounts/accounts_host.h"
#include "tests/accounts/transfer_fixture.h"

namespace accountstest {
namespace {

using namespace vkr::install;

// Export records come from another workstation, so importing them here is not an import back into
// their source.
class KernelImportTest : public TransferTest {
 protected:
  // fred, sam, sec1 with their private keys; kl1 without. Each password is
  // the name followed by "-pw-1".
  void SetUp() override {
    TransferTest::SetUp();
    orvtest::TempDir other;
    const std::string dir = other.path().string();
    // The child switches to its own root, leaving this process's workstation untouched. It returns
    // 0 only when all four records were written.
    ASSERT_EQ(orvtest::RunInChild([&] { return MakeRecords(dir); }), 0);
    for (const char* name : {"fred", "sam", "sec1", "kl1"})
      records_[name] = orvtest::ReadFileBytes(dir + "/" + name + ".rec");
    // The super user's record says so.
    Set16(records_["sam"], xr::kPayload + xr::kUserClass, VKR_CLASS_SUPER);
  }

  // The current user is cleared and the session ended before ORVESSA_ROOT changes, so the next
  // VKRInit opens the new root. Return values 1 to 4 name the step that failed.
  static int MakeRecords(const std::string& root) {
    vkr::Accounts().ClearCurrentUser();
    tdVKRVALIDATE v{};
    VKRTerm(&v);
    setenv("ORVESSA_ROOT", root.c_str(), 1);
    VKRInit(&v);
    InstallRecord record = DefaultRecord();
    if (!VKRCreateNewKernel(record.data(), &v)) return 1;
    if (Logon("alice", "alice-pw1").iReturn) return 2;
    for (const char* name : {"fred", "sam", "sec1", "kl1"}) {
      if (Add(name, VKR_CLASS_SECONDARY, std::string(name) + "-pw-1").iReturn) return 3;
      Record r;
      // Only kl1 is exported without its private key, since strcmp is 0 for that name alone.
      if (Export(name, std::strcmp(name, "kl1") != 0, &r).iReturn) return 4;
      orvtest::WriteFileBytes(root + "/" + name + ".rec", r);
    }
    return 0;
  }

  // The installer password is fred's own. fred also fills the second secondary slot, at
  // kSecondaryExports + 4096, so one record appears twice in the installation record.
  InstallRecord ImportingRecord() {
    InstallRecord r = DefaultRecord("fred-pw-1");
    r.U16(kImportFirst, 1).Bytes(kFirstExport, Slot("fred"));
    r.U16(kImportSuper, 1).Bytes(kSuperExport, Slot("sam"));
    r.U16(kSecondaryCount, 2).Bytes(kSecondaryExports, Slot("sec1")).Bytes(kSecondaryExports + 4096, Slot("fred"));
    r.U16(kKeyListCount, 1).Bytes(kKeyListExports, Slot("kl1"));
    return r;
  }

  // A record in its 4096-byte field of the installation record.
  std::vector<uint8_t> Slot(const char* name) {
    // Works on a copy, so records_ is unchanged. resize pads the record with zeros, or cuts it, to
    // exactly its 4096-byte field once its data length fits.
    Record r = records_[name];
    EXPECT_LE(Get32(r, xr::kDataLength), 4096u);
    r.resize(4096);
    return r;
  }

  std::map<std::string, Record> records_;
};

TEST_F(KernelImportTest, UsersOfTheInstallationRecordAreImported) {
  InstallRecord r = ImportingRecord();
  Create(&r);
  tdVKRUSER u{};
  struct Expect {
    const char* name;
    uint16_t user_class;
  } expected[] = {{"fred", VKR_CLASS_PRIMARY}, {"sam", VKR_CLASS_SUPER}, {"sec1", VKR_CLASS_SECONDARY},
                  {"kl1", VKR_CLASS_KEYLIST}};
  // Logging on as sam first checks that a super user is not held in the reset state, and gives a
  // session for the lookups below.
  tdVKRVALIDATE v = Logon("sam", "sam-pw-1");
  ASSERT_EQ(v.iReturn, 0) << "a super user is never asked for a new password";
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(Get(e.name, &u));
    EXPECT_EQ(+u.iClass, e.user_class);
    EXPECT_EQ(+u.iCreation, VKR_CREATED_IMPORTED);
  }
  ASSERT_TRUE(Get("fred", &u));
  EXPECT_EQ(uint32_t{u.lRights}, VKR_RIGHT_SET_PASSWORD) << "the first user's rights come from offset 368";
  Logoff();
  v = Logon("fred", "fred-pw-1");
  EXPECT_EQ(v.iReturn, VKR_PWCHANGE) << "the imported first user starts in the reset state";
  EXPECT_EQ(v.iReason, 2007);
  Logoff();
  v = Logon("sec1", "sec1-pw-1");
  EXPECT_EQ(v.iReturn, VKR_PWCHANGE);
  Logoff();
  // kl1 came without a private key and cannot log on, even with its right password.
  EXPECT_EQ(Logon("kl1", "kl1-pw-1").iReturn, VKR_LOGINFAILURE);
}

TEST_F(KernelImportTest, RecordsThatCannotBeImportedEndTheCreationEarly) {
  {
    InstallRecord r = ImportingRecord();
    // sam is marked primary beside fred and is restored afterwards, because the blocks below build
    // their slots from the same records_.
    Set16(records_["sam"], xr::kPayload + xr::kUserClass, VKR_CLASS_PRIMARY);
    r.Bytes(kSuperExport, Slot("sam"));
    tdVKRVALIDATE v{};
    EXPECT_EQ(VKRCreateNewKernel(r.data(), &v), 0);
    EXPECT_EQ(v.iReturn, VKR_DUPSUPER);
    Set16(records_["sam"], xr::kPayload + xr::kUserClass, VKR_CLASS_SUPER);
  }
  {
    InstallRecord r = ImportingRecord();
    r.Bytes(kFirstExport, Slot("kl1"));
    tdVKRVALIDATE v{};
    EXPECT_EQ(VKRCreateNewKernel(r.data(), &v), 0);
    EXPECT_EQ(v.iReturn, VKR_NOPRIVATE) << "a first user without its private key";
  }
  {
    // A record that claims more than its 4096-byte field.
    InstallRecord r = ImportingRecord();
    // Five key-list slots, the last claiming 8000 bytes. The reason reported is that slot's offset
    // in the installation record, kKeyListExports + 4 × 4096 = kKeyListExports + 16384.
    std::vector<uint8_t> last = Slot("kl1");
    Set32(last, xr::kDataLength, 8000);
    r.U16(kKeyListCount, 5).Bytes(kKeyListExports + 4 * 4096, last);
    for (int i = 0; i < 4; ++i) r.Bytes(kKeyListExports + i * 4096, Slot("kl1"));
    tdVKRVALIDATE v{};
    EXPECT_EQ(VKRCreateNewKernel(r.data(), &v), 0);
    EXPECT_EQ(v.iReturn, VKR_NOTFOUND);
    EXPECT_EQ(v.iReason, kKeyListExports + 4 * 4096);
  }
}

}  // namespace
}  // namespace accountstest
