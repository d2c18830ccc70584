// Kernel creation from the installation record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/accounts/accounts_host.h"
#include "core/crypto/der.h"
#include "core/crypto/random.h"
#include "core/crypto/rsa_keygen.h"
#include "core/policy/config.h"
#include "core/storage/databases.h"
#include "tests/accounts/workstation.h"

namespace accountstest {
namespace {

using namespace vkr::install;

// Byte-subsequence search; an empty needle (n = 0) always counts as found.
bool Contains(const std::vector<uint8_t>& hay, const uint8_t* needle, size_t n) {
  return std::search(hay.begin(), hay.end(), needle, needle + n) != hay.end();
}

// The name is set first because it is the lookup key. ReadUser's result is ignored, so an absent
// user comes back with default fields.
vkr::CVKRUser ReadUser(const std::string& name) {
  vkr::CVKRUser u;
  u.SetName(name);
  vkr::UserDatabase().ReadUser(u, true);
  return u;
}

// Public part, BER-encoded, of a fresh 384-bit RSA key: inside the 360 to 2048 range the refusal
// cases below enforce.
std::vector<uint8_t> PublicKeyMaterial() {
  auto key = vkr::crypto::GenerateRsaKey(384, vkr::crypto::SessionRandom());
  return vkr::crypto::EncodePublicKeyBer(*key);
}

class KernelCreationTest : public WorkstationTest {};

TEST_F(KernelCreationTest, TheRecordsItWritesAreInTheFilesAtTheirPlaces) {
  InstallRecord r = DefaultRecord();
  r.U16(kCreateConsole, 1).Bytes(kConsoleKey, PublicKeyMaterial());
  r.U16(kCreateOtp, 1).Bytes(kOtpKey, PublicKeyMaterial());
  r.U16(kGuestLogons, 3);
  Create(&r);
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);

  // The configuration as the record asked, stored as its 321 bytes.
  vkr::CVKRConfig cfg;
  // The record number must be set before Read, which loads that record of the configuration file.
  cfg.SetRecordNumber(1);
  cfg.Read();
  const tdVKRWSCONFIG& c = cfg.Record();
  EXPECT_EQ(+c.iMinLen, 4);
  EXPECT_EQ(+c.iMaxLife, 90);
  EXPECT_EQ(+c.iMinLife, 30);
  EXPECT_EQ(+c.iHistory, 3);
  EXPECT_EQ(+c.iKeySize, 384);
  EXPECT_EQ(+c.iTimeout, 10);
  EXPECT_EQ(+c.bCaseSensitive, 1);
  EXPECT_EQ(+c.bAuditing, 1);
  EXPECT_STREQ(c.szText, "configuration text");
  auto cfg_file = orvtest::ReadFileBytes(File("QDCFG.ORV"));
  // Finding all 321 bytes of the record in QDCFG.ORV shows it is stored raw.
  EXPECT_TRUE(Contains(cfg_file, reinterpret_cast<const uint8_t*>(&c), sizeof c));
  std::string text;
  ASSERT_TRUE(vkr::ConfigDatabase().GetValue(1001, text));
  EXPECT_EQ(text, "Welcome");
  ASSERT_TRUE(vkr::ConfigDatabase().GetValue(1006, text));
  EXPECT_EQ(text, "Sixth message");

  // Every user, and each user record as encoded lies in the user file.
  auto user_file = orvtest::ReadFileBytes(File("QDUSER.ORV"));
  // Each user's EncodeRecord output must appear verbatim in QDUSER.ORV, for the internal users as
  // well as the people.
  for (const char* name : {"VKR_KERNEL", "VKR_CONSOLE", "VKR_OTP", "ALICE", "GUEST"}) {
    vkr::CVKRUser u = ReadUser(name);
    auto payload = u.EncodeRecord();
    EXPECT_TRUE(Contains(user_file, payload.data(), payload.size())) << name;
  }
  vkr::CVKRUser console = ReadUser("VKR_CONSOLE");
  EXPECT_EQ(console.m_userId.bytes[0], 0x11);
  EXPECT_EQ(console.m_userId.bytes[15], 0x22);
  EXPECT_EQ(console.m_class.Get(), VKR_CLASS_INTERNAL);
  EXPECT_EQ(console.m_disabled.Get(), 1u);
  EXPECT_EQ(ReadUser("VKR_OTP").m_userId.bytes[15], 0x33);
  vkr::CVKRUser alice = ReadUser("ALICE");
  EXPECT_EQ(alice.m_class.Get(), VKR_CLASS_PRIMARY);
  EXPECT_EQ(alice.m_rights.Get(), VKR_RIGHT_SET_PASSWORD);
  EXPECT_EQ(alice.m_adminReset.Get(), 0u);
  vkr::CVKRUser guest = ReadUser("GUEST");
  EXPECT_EQ(guest.m_disabled.Get(), 0u);
  EXPECT_EQ(guest.m_guestCount.Get(), 3);
  // VKRUserLastLog returns 1 and writes the last logged-on name here.
  char last[100];
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRUserLastLog(last, &v), 1);
  EXPECT_STREQ(last, "ALICE");
}

TEST_F(KernelCreationTest, WithoutConsoleAndOtpNeitherExistsAndTheGuestIsDisabled) {
  Create();
  ASSERT_EQ(Logon("ALICE", "alice-pw1").iReturn, 0);
  tdVKRUSER u{};
  tdVKRVALIDATE v{};
  std::strcpy(u.szName, "VKR_CONSOLE");
  // An absent user gives 0 with iReturn still 0: not finding a user is no error code.
  EXPECT_EQ(VKRUserGet(&u, &v), 0);
  EXPECT_EQ(+v.iReturn, 0);
  std::strcpy(u.szName, "GUEST");
  ASSERT_EQ(VKRUserGet(&u, &v), 1);
  EXPECT_EQ(+u.bDisabled, 1);
  Logoff();
  EXPECT_EQ(Logon("GUEST", "relay").iReturn, VKR_LOGINFAILURE);
}

TEST_F(KernelCreationTest, AnEmptyPasswordMakesTheLowerCaseNameThePassword) {
  InstallRecord r = DefaultRecord("");
  Create(&r);
  // The upper-case name is refused, so only the lower-cased name becomes the password.
  EXPECT_EQ(Logon("alice", "ALICE").iReturn, VKR_LOGINFAILURE);
  EXPECT_EQ(Logon("alice", "alice").iReturn, 0);
}

// Refused records: each refusal comes before anything is written, so an
// existing workstation stays as it was.
TEST_F(KernelCreationTest, ARefusedCreationLeavesTheWorkstationAsItWas) {
  // Snapshot of the user file from a working workstation, compared after all the refusals.
  Create();
  auto before = orvtest::ReadFileBytes(File("QDUSER.ORV"));
  struct Case {
    const char* what;
    size_t offset;
    uint16_t value;
    uint16_t code, reason;
  } cases[] = {
      {"key size below 360", kKeySize, 359, VKR_VALIDATE, 71},
      {"key size above 2048", kKeySize, 2049, VKR_VALIDATE, 71},
      {"import the first user from an empty record", kImportFirst, 1, VKR_NOTFOUND, 4500},
      {"import a super user from an empty record", kImportSuper, 1, VKR_NOTFOUND, 8596},
      {"import secondary users from empty records", kSecondaryCount, 2, VKR_NOTFOUND, 12692},
      {"import key-list users from empty records", kKeyListCount, 1, VKR_NOTFOUND, 33172},
      {"six secondary users", kSecondaryCount, 6, VKR_BADCOUNT, 4496},
      {"six key-list users", kKeyListCount, 6, VKR_BADCOUNT, 4498},
      {"a history past a record", kHistory, 5000, VKR_VALIDATE, 22},
      {"console key that is no key", kCreateConsole, 1, VKR_RSA, 0},
  };
  // Each case changes one 16-bit field of a fresh record with another password, so a wrongly
  // accepted creation would change the file. The reason is not checked for VKR_RSA.
  for (const Case& c : cases) {
    InstallRecord r = DefaultRecord("other-pw");
    r.U16(c.offset, c.value);
    tdVKRVALIDATE v{};
    EXPECT_EQ(VKRCreateNewKernel(r.data(), &v), 0) << c.what;
    EXPECT_EQ(+v.iReturn, c.code) << c.what;
    if (c.code != VKR_RSA) {
      EXPECT_EQ(+v.iReason, c.reason) << c.what;
    }
  }
  // A password that fills its whole field.
  InstallRecord r = DefaultRecord(std::string(256, 'p'));
  // 256 'p' characters fill the password field with no terminator left, so the record is refused
  // with VKR_VALIDATE.
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRCreateNewKernel(r.data(), &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_VALIDATE);
  // The unchanged file, and alice still logging on with her first password, show that no refused
  // case wrote anything.
  EXPECT_EQ(orvtest::ReadFileBytes(File("QDUSER.ORV")), before);
  EXPECT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
}

}  // namespace
}  // namespace accountstest
