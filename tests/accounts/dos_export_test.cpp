// The DOS logon export: every user of the mini-user database ends up with
// the workstation key in the clear and in the reset state; the export runs
// only on a mini-user database that nobody but its owner can read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "core/accounts/accounts_host.h"
#include "core/storage/databases.h"
#include "tests/accounts/workstation.h"

namespace accountstest {
namespace {

// Each test starts from a fresh workstation with alice logged on and bob added, so the mini-user
// database holds ALICE, BOB and GUEST.
class DosExportTest : public WorkstationTest {
 protected:
  void SetUp() override {
    WorkstationTest::SetUp();
    Create();
    ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
    ASSERT_EQ(Add("bob", VKR_CLASS_SECONDARY, "bob-pw-1").iReturn, 0);
  }

  // Looks up the mini record by its upper-case name. The lookup's result is not checked, so an
  // absent user shows up as a mismatch in the comparisons, not as an early failure.
  static vkr::CVKRUser Mini(const std::string& name) {
    vkr::CVKRUser u;
    vkr::MiniDatabase().ReadMini(name, u);
    return u;
  }

  // Copies the workstation key into Bytes so it can be compared directly with a user's W(5).
  static vkr::Bytes Key() {
    const auto& k = vkr::Accounts().WorkstationKey();
    return vkr::Bytes(k.begin(), k.end());
  }

  std::string MiniPath() const { return File("QDMINI.ORV"); }
};

TEST_F(DosExportTest, EveryDosUserHoldsTheWorkstationKey) {
  // Checked first so that the later equality shows the export replaced the wrapped value.
  EXPECT_NE(Mini("ALICE").W(5), Key()) << "wrapped before the export";
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRUserPunchDosFat(&v), 1) << v.iReturn << "/" << v.iReason;
  for (const char* name : {"ALICE", "BOB", "GUEST"}) {
    SCOPED_TRACE(name);
    vkr::CVKRUser u = Mini(name);
    EXPECT_EQ(u.W(5), Key());
    EXPECT_EQ(u.m_adminReset.Get(), 1u);
  }
  Logoff();
  v = Logon("alice", "alice-pw1");
  EXPECT_EQ(v.iReturn, VKR_PWCHANGE);
  EXPECT_EQ(v.iReason, 2007);
  // The password change must wrap the key again and clear the reset flag; the final logon proves
  // the new wrapping opens.
  ASSERT_EQ(ChangePassword("alice-pw1", "alice-pw2").iReturn, 0);
  EXPECT_NE(Mini("ALICE").W(5), Key()) << "wrapped again by the new password";
  EXPECT_EQ(Mini("ALICE").m_adminReset.Get(), 0u);
  Logoff();
  VKRBOOL result = 0;
  EXPECT_EQ(Logon("alice", "alice-pw2", &result).iReturn, 0);
  EXPECT_EQ(result, 1);
}

TEST_F(DosExportTest, AZeroWorkstationKeyIsMadeRandomAndShared) {
  // With the key all zeros, the export must draw a new key and give that same key to every user.
  vkr::Accounts().WorkstationKey().fill(0);
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRUserPunchDosFat(&v), 1);
  const vkr::Bytes key = Key();
  EXPECT_FALSE(std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(Mini("ALICE").W(5), key);
  EXPECT_EQ(Mini("BOB").W(5), key);
}

TEST_F(DosExportTest, TheMiniUserDatabaseIsCreatedPrivate) {
  struct stat st;
  ASSERT_EQ(stat(MiniPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(DosExportTest, RefusedUnlessTheFileAndItsFolderArePrivate) {
  const auto before = orvtest::ReadFileBytes(MiniPath());
  struct stat st;
  ASSERT_EQ(stat(MiniPath().c_str(), &st), 0);
  const mode_t file_mode = st.st_mode & 07777;
  ASSERT_EQ(stat(root().c_str(), &st), 0);
  const mode_t folder_mode = st.st_mode & 07777;

  // 0044 grants group and other read on the file, and 0055 below adds read and search on the
  // folder. Each mode is restored before the next step, otherwise the final export would be
  // refused too.
  ASSERT_EQ(chmod(MiniPath().c_str(), file_mode | 0044), 0);
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRUserPunchDosFat(&v), 0);
  EXPECT_EQ(v.iReturn, VKR_FILESYS);
  EXPECT_EQ(v.iReason, 5);
  ASSERT_EQ(chmod(MiniPath().c_str(), file_mode), 0);

  ASSERT_EQ(chmod(root().c_str(), folder_mode | 0055), 0);
  v = {};
  EXPECT_EQ(VKRUserPunchDosFat(&v), 0);
  EXPECT_EQ(v.iReturn, VKR_FILESYS);
  ASSERT_EQ(chmod(root().c_str(), folder_mode), 0);

  // The unchanged bytes prove each refusal came before any write.
  EXPECT_EQ(orvtest::ReadFileBytes(MiniPath()), before) << "nothing written";
  EXPECT_NE(Mini("ALICE").W(5), Key());
  v = {};
  EXPECT_EQ(VKRUserPunchDosFat(&v), 1);
}

TEST_F(DosExportTest, NeedsALogonToSign) {
  // Without a logged-on user the export is refused with VKR_NOIANDA.
  Logoff();
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRUserPunchDosFat(&v), 0);
  EXPECT_EQ(v.iReturn, VKR_NOIANDA);
}

}  // namespace
}  // namespace accountstest
