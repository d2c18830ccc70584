// A user exported at one workstation and imported at another: the same
// password logs on there, and a label written and a file encrypted for the
// user at the first open at the second. The first workstation lives in a child process with
// a root of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/accounts/accounts_host.h"
#include "tests/accounts/transfer_fixture.h"

namespace accountstest {
namespace {

Record ReadRecord(const std::string& path) { return orvtest::ReadFileBytes(path); }

std::vector<uint8_t> Plaintext() {
  const std::string text = "Quarterly figures: for bob, wherever he logs on.\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

struct LabelHandle {
  explicit LabelHandle(const std::string& path) {
    std::snprintf(file.szFileName, sizeof file.szFileName, "%s", path.c_str());
    file.hFile = -1;
    VKRLabelConstructor(&file, &v);
  }
  ~LabelHandle() {
    tdVKRVALIDATE d{};
    VKRLabelDestructor(&file, &d);
  }
  tdVKRFILE file{};
  tdVKRVALIDATE v{};
};

class TwoWorkstationsTest : public TransferTest {
 protected:
  static int RunWorkstationA(const std::string& root);
};

// Workstation A: alice creates bob, bob labels a file, alice exports bob
// (with his private key) and herself (without). Returns a step number on
// failure.
int TwoWorkstationsTest::RunWorkstationA(const std::string& root) {
  vkr::Accounts().ClearCurrentUser();
  tdVKRVALIDATE v{};
  VKRTerm(&v);
  setenv("ORVESSA_ROOT", root.c_str(), 1);
  v = {};
  VKRInit(&v);
  InstallRecord record = DefaultRecord();
  v = {};
  if (!VKRCreateNewKernel(record.data(), &v)) return 1;
  if (Logon("alice", "alice-pw1").iReturn) return 2;
  if (Add("bob", VKR_CLASS_SECONDARY, "bob-pw-1").iReturn) return 3;
  Logoff();
  if (Logon("bob", "bob-pw-1").iReturn != VKR_PWCHANGE) return 4;
  if (ChangePassword("bob-pw-1", "bob-pw-2").iReturn) return 5;
  {
    const std::string path = root + "/doc.bin";
    orvtest::WriteFileBytes(path, {});
    LabelHandle h(path);
    if (!VKRLabelNew(&h.file, &h.v) || !VKRLabelWrite(&h.file, &h.v)) return 6;
    uint8_t keys[32];
    if (!VKRLabelKeys(&h.file, keys, &h.v)) return 7;
    orvtest::WriteFileBytes(root + "/keys.bin", std::vector<uint8_t>(keys, keys + 32));
  }
  {
    // A file encrypted in place for bob.
    const std::string path = root + "/secret.txt";
    orvtest::WriteFileBytes(path, Plaintext());
    LabelHandle label(path);
    if (!VKRLabelNew(&label.file, &label.v) || !VKRLabelResetKey(&label.file, &label.v)) return 11;
    CVKRSecureFile sf;
    tdVKRVALIDATE ev{};
    if (sf.Encrypt(path.c_str(), &label.file, nullptr, nullptr, &ev) != 1) return 12;
    if (orvtest::ReadFileBytes(path) == Plaintext()) return 13;
  }
  Logoff();
  if (Logon("alice", "alice-pw1").iReturn) return 8;
  Record bob, alice;
  if (Export("bob", true, &bob).iReturn) return 9;
  if (Export("alice", false, &alice).iReturn) return 10;
  orvtest::WriteFileBytes(root + "/bob.rec", bob);
  orvtest::WriteFileBytes(root + "/alice.rec", alice);
  Logoff();
  VKRTerm(&v);
  return 0;
}

TEST_F(TwoWorkstationsTest, ExportedUserLogsOnAndDecryptsItsFileAtTheOtherWorkstation) {
  orvtest::TempDir a;
  const std::string root_a = a.path().string();
  ASSERT_EQ(orvtest::RunInChild([&] { return RunWorkstationA(root_a); }), 0);
  const Record bob = ReadRecord(root_a + "/bob.rec");
  const Record alice = ReadRecord(root_a + "/alice.rec");
  ASSERT_EQ(bob.size(), size_t{VKR_TRANSFER_RECORD_SIZE});

  // Workstation B, first user carol.
  InstallRecord record = DefaultRecord("carol-pw1");
  record.Text(vkr::install::kFirstName, "carol\0\0");
  Create(&record);
  ASSERT_EQ(Logon("carol", "carol-pw1").iReturn, 0);
  EXPECT_EQ(Import(bob, VKR_CLASS_SECONDARY).iReturn, VKR_BADSIGNATURE) << "alice is no user here";
  EXPECT_FALSE(Get("bob"));
  // Once alice is known here (as a key-list user), her signature checks.
  ASSERT_EQ(Import(alice, VKR_CLASS_KEYLIST, true).iReturn, 0);
  ASSERT_EQ(Import(bob, VKR_CLASS_SECONDARY).iReturn, 0);
  Logoff();

  EXPECT_EQ(Logon("bob", "bob-pw-1").iReturn, VKR_LOGINFAILURE) << "the old password";
  tdVKRVALIDATE v = Logon("bob", "bob-pw-2");
  ASSERT_EQ(v.iReturn, VKR_PWCHANGE) << v.iReason;
  EXPECT_EQ(v.iReason, 2007);
  {
    LabelHandle h(root_a + "/doc.bin");
    ASSERT_EQ(VKRLabelRead(&h.file, &h.v), 1) << h.v.iReturn << "/" << h.v.iReason;
    uint8_t keys[32];
    ASSERT_EQ(VKRLabelKeys(&h.file, keys, &h.v), 1) << h.v.iReturn << "/" << h.v.iReason;
    EXPECT_EQ(std::vector<uint8_t>(keys, keys + 32), orvtest::ReadFileBytes(root_a + "/keys.bin"));
  }
  {
    CVKRSecureFile sf;
    tdVKRVALIDATE dv{};
    const std::string path = root_a + "/secret.txt";
    ASSERT_EQ(sf.Decrypt(path.c_str(), nullptr, nullptr, &dv), 1u) << dv.iReturn << "/" << dv.iReason;
    EXPECT_EQ(orvtest::ReadFileBytes(path), Plaintext());
  }
  ASSERT_EQ(ChangePassword("bob-pw-2", "bob-pw-3").iReturn, 0);
  Logoff();
  VKRBOOL result = 0;
  EXPECT_EQ(Logon("bob", "bob-pw-3", &result).iReturn, 0);
  EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace accountstest
