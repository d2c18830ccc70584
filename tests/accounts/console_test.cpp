// The calls into the console-database library, against a stand-in library
// built with the tests (fake_console/): lookups when a primary user is
// added, the report of the primary user, and the refusal to load the
// library from anywhere but the installation directory.
// RealConsoleTest runs the same calls against the console library built
// in this tree.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <stdlib.h>

#include "core/accounts/accounts_host.h"
#include "core/session/kernel.h"
#include "platform/module.h"
#include "platform/settings.h"
#include "tests/accounts/transfer_fixture.h"

namespace accountstest {
namespace {

class ConsoleTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    db_ = (root() / "console").string();
    std::filesystem::create_directory(db_);
    SetInstallDirectory(ORV_FAKE_CONSOLE_DIR);
    ASSERT_TRUE(orv::SettingsKey::Open(orv::Hive::kLocalMachine, vkr::kEnterpriseKey)->SetString("ConsoleDB", db_));
  }

  static void SetInstallDirectory(const std::string& dir) {
    ASSERT_TRUE(orv::SettingsKey::Open(orv::Hive::kLocalMachine, vkr::kProductKey)->SetString("Directory", dir));
  }

  // The console holds `name` with this answer and record.
  void Hold(const std::string& name, unsigned answer, const Record& record = {}) const {
    std::ofstream(db_ + "/" + name + ".answer") << answer;
    if (!record.empty()) orvtest::WriteFileBytes(db_ + "/" + name + ".rec", record);
  }

  std::string Calls() const {
    std::ifstream f(db_ + "/calls");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Carl's export record, with his private key, made at a workstation of
  // its own (a child process with another root); carl's password is
  // "carl-pw-1". Under `name` it is what the console hands out.
  Record ConsoleRecord(const std::string& name, bool private_key = true) {
    if (carl_.empty()) {
      orvtest::TempDir other;
      const std::string dir = other.path().string();
      EXPECT_EQ(orvtest::RunInChild([&] { return MakeCarl(dir); }), 0);
      carl_ = orvtest::ReadFileBytes(dir + "/carl.rec");
    }
    Record r = carl_;
    std::memset(r.data() + xr::kPayload, 0, 100);
    std::memcpy(r.data() + xr::kPayload, name.data(), name.size());
    if (!private_key) Set16(r, xr::kPayload + xr::kLengths + 2 * xr::kFieldW9, 0);
    return r;
  }

  static int MakeCarl(const std::string& root) {
    vkr::Accounts().ClearCurrentUser();
    tdVKRVALIDATE v{};
    VKRTerm(&v);
    setenv("ORVESSA_ROOT", root.c_str(), 1);
    VKRInit(&v);
    InstallRecord record = DefaultRecord();
    if (!VKRCreateNewKernel(record.data(), &v)) return 1;
    if (Logon("alice", "alice-pw1").iReturn) return 2;
    if (Add("carl", VKR_CLASS_SECONDARY, "carl-pw-1").iReturn) return 3;
    Record carl;
    if (Export("carl", true, &carl).iReturn) return 4;
    orvtest::WriteFileBytes(root + "/carl.rec", carl);
    return 0;
  }

  static InstallRecord ReportingRecord() {
    InstallRecord record = DefaultRecord();
    record.U16(vkr::install::kConsoleReport, 1);
    return record;
  }

  std::string db_;
  Record carl_;
};

TEST_F(ConsoleTest, KernelCreationReportsThePrimaryUser) {
  InstallRecord record = ReportingRecord();
  Create(&record);
  EXPECT_EQ(Calls(), "read 1 ALICE\nwrite\n");
  const Record reported = orvtest::ReadFileBytes(db_ + "/reported.rec");
  ASSERT_EQ(reported.size(), size_t{VKR_TRANSFER_RECORD_SIZE});
  EXPECT_EQ(Get16(reported, xr::kClass), 3001);
  EXPECT_STREQ(reinterpret_cast<const char*>(reported.data() + xr::kPayload), "ALICE");
  EXPECT_EQ(Get16(reported, xr::kPayload + xr::kUserClass), VKR_CLASS_PRIMARY);
  EXPECT_EQ(Get16(reported, xr::kPayload + xr::kExportWord), 1);
}

TEST_F(ConsoleTest, NoReportWithoutTheSwitch) {
  Create();
  EXPECT_EQ(Calls(), "read 1 ALICE\n");
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRReportPrimary(&v), 0);
  EXPECT_EQ(v.iReturn, 0);
  Policy().bConsoleReport = 1;
  EXPECT_EQ(VKRReportPrimary(&v), 1);
  EXPECT_EQ(Calls(), "read 1 ALICE\nwrite\n");
  std::ofstream(db_ + "/write.answer") << 0;
  EXPECT_EQ(VKRReportPrimary(&v), 0) << "the console refused";
}

// The first user of a workstation is a primary user added like any other:
// the console's answer decides what becomes of it.
TEST_F(ConsoleTest, ARefusedFirstUserEndsTheCreation) {
  Hold("ALICE", 65, ConsoleRecord("ALICE"));
  InstallRecord record = DefaultRecord();
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRCreateNewKernel(record.data(), &v), 0);
  EXPECT_EQ(v.iReturn, VKR_QDADB);
  EXPECT_EQ(v.iReason, 65);
}

TEST_F(ConsoleTest, AHeldRecordWithoutPrivateKeyIsRefused) {
  Hold("ALICE", 0, ConsoleRecord("ALICE", false));
  InstallRecord record = DefaultRecord();
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRCreateNewKernel(record.data(), &v), 0);
  EXPECT_EQ(v.iReturn, VKR_NOPRIVATE);
}

TEST_F(ConsoleTest, AHeldUserIsImportedWithItsOwnPassword) {
  Hold("ALICE", 0, ConsoleRecord("ALICE"));
  Create();
  EXPECT_EQ(Logon("alice", "alice-pw1").iReturn, VKR_LOGINFAILURE) << "not the installer's password";
  tdVKRVALIDATE v = Logon("alice", "carl-pw-1");
  ASSERT_EQ(v.iReturn, VKR_PWCHANGE);
  EXPECT_EQ(v.iReason, 2007);
  tdVKRUSER u{};
  ASSERT_TRUE(Get("alice", &u));
  EXPECT_EQ(+u.iClass, VKR_CLASS_PRIMARY);
  EXPECT_EQ(+u.iCreation, VKR_CREATED_IMPORTED);
  EXPECT_EQ(uint32_t{u.lRights}, VKR_RIGHT_SET_PASSWORD);
  EXPECT_TRUE(Get("guest")) << "the creation went on";
  ASSERT_EQ(ChangePassword("carl-pw-1", "alice-pw2").iReturn, 0);
}

TEST_F(ConsoleTest, AnAdminResetAnswerGivesTheConsolesIdentifier) {
  const Record held = ConsoleRecord("ALICE");
  Hold("ALICE", 71, held);
  Create();
  // Created here with the installer's password; kernel creation decides the
  // reset state of its first user itself.
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  tdVKRUSER u{};
  ASSERT_TRUE(Get("alice", &u));
  EXPECT_EQ(0, std::memcmp(&u.tUserId, held.data() + xr::kPayload + xr::kUserId, 20));
  EXPECT_EQ(+u.iCreation, VKR_CREATED_HERE);
  EXPECT_EQ(Policy().bConsoleReport, 1) << "the workstation reports from now on";
}

TEST_F(ConsoleTest, NotHeldAddsAsUsual) {
  Create();
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  tdVKRUSER u{};
  ASSERT_TRUE(Get("alice", &u));
  EXPECT_EQ(+u.iCreation, VKR_CREATED_HERE);
  EXPECT_EQ(Calls(), "read 1 ALICE\n");
}

TEST_F(ConsoleTest, WithoutAnInstallDirectoryNothingIsLoadedByName) {
  // Unset, the directory is the one the core was loaded from (here the test
  // program's, which holds no console library): never the search path.
  SetInstallDirectory("");
  InstallRecord record = ReportingRecord();
  Create(&record);
  EXPECT_EQ(Calls(), "") << "not loaded by its bare name";
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, VKR_PWCHANGE);
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRReportPrimary(&v), 0);
  EXPECT_EQ(Calls(), "");
  // A relative directory is no better.
  SetInstallDirectory("fake_console/");
  v = {};
  EXPECT_EQ(VKRReportPrimary(&v), 0);
  EXPECT_EQ(v.iReturn, VKR_QDADB);
  EXPECT_EQ(Calls(), "");
}

TEST_F(ConsoleTest, AMissingLibraryIsNoError) {
  SetInstallDirectory(root().string() + "/");
  InstallRecord record = ReportingRecord();
  Create(&record);
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, VKR_PWCHANGE);
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRReportPrimary(&v), 0);
  EXPECT_EQ(v.iReturn, 0);
}


#ifdef ORV_CONSOLE_LIBRARY_DIR
}  // namespace
}  // namespace accountstest
#include "qdadb.h"
namespace accountstest {
namespace {

// The console library itself, with an SQLite console database: a held user
// is imported when it is added as the first user, and the workstation's
// report reaches the console's list of workstations.
class RealConsoleTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    SetInstallDirectory(ORV_CONSOLE_LIBRARY_DIR);
    db_ = (root() / "console.db").string();
    ASSERT_TRUE(orv::SettingsKey::Open(orv::Hive::kLocalMachine, vkr::kEnterpriseKey)->SetString("ConsoleDB", db_));
    ASSERT_TRUE(library_.Load("QDADB32.DLL", ORV_CONSOLE_LIBRARY_DIR)) << library_.error();
  }
  orv::Module library_;
};

using AddUserFn = decltype(&QDADB_AdminAddUser);
using ListFn = decltype(&QDADB_AdminListWorkstations);

TEST_F(RealConsoleTest, AHeldFirstUserIsImportedAndReported) {
  auto add = library_.Function<AddUserFn>("QDADB_AdminAddUser");
  auto list = library_.Function<ListFn>("QDADB_AdminListWorkstations");
  ASSERT_TRUE(add && list);
  const Record held = ConsoleRecord("ALICE");
  ASSERT_EQ(add(db_.c_str(), held.data(), held.size(), nullptr, 0), 0);
  InstallRecord record = ReportingRecord();
  Create(&record);
  tdVKRUSER u{};
  ASSERT_EQ(Logon("alice", "carl-pw-1").iReturn, VKR_PWCHANGE);
  ASSERT_TRUE(Get("alice", &u));
  EXPECT_EQ(+u.iCreation, VKR_CREATED_IMPORTED);
  std::vector<std::string> primaries;
  ASSERT_EQ(list(db_.c_str(),
                 [](const QDADB_WorkstationRow* row, void* out) {
                   static_cast<std::vector<std::string>*>(out)->push_back(row->primary_user);
                 },
                 &primaries),
            0);
  EXPECT_EQ(primaries, std::vector<std::string>{"ALICE"});
}
#endif

}  // namespace
}  // namespace accountstest
