/*
 * Tests how VKRInit and VKRTerm start and end the session kernel: which databases open and close
 * and in what order, and how the shared-state section is created and removed. They also cover
 * directory, label and console values read from and written to the settings store, errors reported
 * through Guard, and saving the random state at the end. FakeDatabases is installed through
 * SessionHooks to log each open and close and to make chosen kinds fail. SessionTest ends every
 * test with VKRTerm and empty hooks, so no fake outlives its test.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "core/base/exception.h"
#include "core/session/kernel.h"
#include "core/base/wrapper.h"
#include "platform/sections.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"
#include "vkr/vkr.h"

namespace {

using vkr::DatabaseKind;
using vkr::Kernel;

// Filling the record with 0xAB lets a test see whether a call wrote any byte of it. Untouched
// compares every byte.
tdVKRVALIDATE Marked() {
  tdVKRVALIDATE v;
  std::memset(&v, 0xAB, sizeof v);
  return v;
}

bool Untouched(const tdVKRVALIDATE& v) {
  tdVKRVALIDATE m = Marked();
  return std::memcmp(&v, &m, sizeof v) == 0;
}

// Records the opens and closes of the session's databases; the kinds listed
// in `failing` cannot be opened.
struct FakeDatabases {
  std::vector<std::string> log;
  std::set<DatabaseKind> failing;

  // Each open and close appends "open N" or "close N" with the kind's integer value. A kind listed
  // in failing sets iReason to VKR_NOTOPEN and stays closed.
  class Db : public vkr::SessionDatabase {
   public:
    Db(FakeDatabases* owner, DatabaseKind kind) : owner_(owner), kind_(kind) {}
    bool Open(tdVKRVALIDATE* status) override {
      owner_->log.push_back("open " + std::to_string(static_cast<int>(kind_)));
      if (owner_->failing.count(kind_)) {
        status->iReason = VKR_NOTOPEN;
        return false;
      }
      open_ = true;
      return true;
    }
    bool Close(tdVKRVALIDATE*) override {
      owner_->log.push_back("close " + std::to_string(static_cast<int>(kind_)));
      open_ = false;
      return true;
    }
    bool IsOpen() const override { return open_; }

   private:
    FakeDatabases* owner_;
    DatabaseKind kind_;
    bool open_ = false;
  };

  vkr::SessionHooks Hooks() {
    vkr::SessionHooks h;
    // The lambda captures this, so the FakeDatabases must stay alive while the kernel holds
    // databases made from these hooks.
    h.make_database = [this](DatabaseKind kind) { return std::make_unique<Db>(this, kind); };
    return h;
  }
};

class SessionTest : public orvtest::RootTest {
 protected:
  void TearDown() override {
    tdVKRVALIDATE v{};
    VKRTerm(&v);
    // Empty hooks let the next test's kernel make its own databases instead of a fake from a
    // destroyed object.
    Kernel().SetHooks({});
    orvtest::RootTest::TearDown();
  }
};

TEST_F(SessionTest, TermWithoutInitChangesNothing) {
  tdVKRVALIDATE v = Marked();
  EXPECT_EQ(VKRTerm(&v), 1);
  EXPECT_TRUE(Untouched(v));
  EXPECT_FALSE(std::filesystem::exists(root() / "registry"));
}

TEST_F(SessionTest, InitOnEmptyRootReportsUnopenedDatabasesSilently) {
  tdVKRVALIDATE v = Marked();
  // With no databases in the root, the start returns 0, yet it writes nothing to v and still
  // counts as initialized.
  EXPECT_EQ(VKRInit(&v), 0);
  EXPECT_TRUE(Untouched(v)) << "the start-up writes nothing into the record";
  EXPECT_TRUE(Kernel().IsInitialized());
  // Reading the directories created the library key; the values default to the root.
  EXPECT_TRUE(orv::SettingsKey::OpenExisting(orv::Hive::kLocalMachine, vkr::kLibraryKey));
  EXPECT_EQ(Kernel().ProductDirectory(), root().string() + "/");
  EXPECT_EQ(Kernel().RootDirectory(), root().string() + "/");

  // The shared state, with its initial content, lives while this process holds it.
  std::string path = orv::SharedSection::PathOf("VKRMAP.001");
  // The section is 142 bytes, all zero except the two 12-character cache names at offsets 116 and
  // 129.
  ASSERT_EQ(orvtest::ReadFileBytes(path).size(), 142u);
  EXPECT_EQ(path, (root() / "run/sections/VKRMAP.001").string());
  {
    auto view = Kernel().MapSharedState();
    std::vector<uint8_t> expected(142, 0);
    std::memcpy(expected.data() + 116, "VKR00000.USR", 12);
    std::memcpy(expected.data() + 129, "VKR00000.MIN", 12);
    EXPECT_EQ(std::vector<uint8_t>(view.data(), view.data() + 142), expected);
  }
  // A child process sees the section exist while this process holds it.
  EXPECT_EQ(orvtest::RunInChild([] { return orv::SharedSection::Exists("VKRMAP.001") ? 0 : 1; }), 0);

  v = Marked();
  EXPECT_EQ(VKRTerm(&v), 1);
  EXPECT_TRUE(Untouched(v));
  EXPECT_FALSE(Kernel().IsInitialized());
  EXPECT_FALSE(orv::SharedSection::Exists("VKRMAP.001"));
  EXPECT_FALSE(std::filesystem::exists(path));
  // After VKRTerm the section and its file are gone, and mapping throws.
  EXPECT_THROW(Kernel().MapSharedState(), CVKRException);
}

TEST_F(SessionTest, SharedStateOfAKilledSessionIsNotPickedUp) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  int pid = orvtest::StartChild([&] {
    tdVKRVALIDATE v{};
    VKRInit(&v);
    auto view = Kernel().MapSharedState();
    std::memcpy(view.data(), "ALICE", 5);  // a logon that must not survive
    if (write(ready[1], "y", 1) != 1) return 1;
    for (;;) pause();
  });
  char c;
  // The pipe makes the parent check only after the child has written its name into the section.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(orv::SharedSection::Exists("VKRMAP.001"));
  kill(pid, SIGKILL);
  orvtest::WaitChild(pid);
  // The child is killed without VKRTerm, yet the section disappears once it dies. The next VKRInit
  // then finds a zero first byte.
  EXPECT_FALSE(orv::SharedSection::Exists("VKRMAP.001"));
  tdVKRVALIDATE v{};
  VKRInit(&v);
  EXPECT_EQ(Kernel().MapSharedState().data()[0], 0) << "a new session starts from an empty section";
  close(ready[0]);
  close(ready[1]);
}

TEST_F(SessionTest, DatabasesOpenInOrderAndStopAtTheFirstFailure) {
  FakeDatabases dbs;
  dbs.failing = {DatabaseKind::kHistory};
  Kernel().SetHooks(dbs.Hooks());
  tdVKRVALIDATE v = Marked();
  EXPECT_EQ(VKRInit(&v), 0);
  EXPECT_TRUE(Untouched(v));
  EXPECT_TRUE(Kernel().IsInitialized()) << "a database that cannot be opened does not stop the session";
  // Opening goes in kind order and ends with the failing kind's open. kDeleteList comes after it
  // and is never opened.
  EXPECT_EQ(dbs.log, (std::vector<std::string>{"open 0", "open 1", "open 2", "open 3"}));
  EXPECT_TRUE(Kernel().Database(DatabaseKind::kConfig)->IsOpen());
  EXPECT_FALSE(Kernel().Database(DatabaseKind::kDeleteList)->IsOpen());

  // A second VKRInit in the started state does nothing but succeed.
  EXPECT_EQ(VKRInit(&v), 1);
  // The second VKRInit opens nothing more; the log still holds four entries.
  EXPECT_EQ(dbs.log.size(), 4u);

  dbs.log.clear();
  EXPECT_EQ(VKRTerm(&v), 1);
  // Only the three kinds that opened are closed, and afterwards the kernel holds no database
  // objects.
  EXPECT_EQ(dbs.log, (std::vector<std::string>{"close 0", "close 1", "close 2"}));
  EXPECT_EQ(Kernel().Database(DatabaseKind::kUser), nullptr);

  // The next start-up reads the registry again and re-opens everything.
  dbs.failing.clear();
  dbs.log.clear();
  ASSERT_TRUE(orv::SettingsKey::Open(orv::Hive::kLocalMachine, vkr::kLibraryKey)->SetString("Product", "/p/q/"));
  EXPECT_EQ(VKRInit(&v), 1);
  EXPECT_EQ(dbs.log.size(), 5u);
  EXPECT_EQ(Kernel().DatabasePath(DatabaseKind::kUser, "QDUSER.ORV"), "/p/q/QDUSER.ORV");
  // After Product is set, the user database path joins "/p/q/" with the name, while the mini
  // database still takes the root directory. Five opens happen now because nothing fails.
  EXPECT_EQ(Kernel().DatabasePath(DatabaseKind::kMini, "QDMINI.ORV"), root().string() + "/QDMINI.ORV");
  VKRTerm(&v);  // before the fake databases go
}

TEST_F(SessionTest, RegistryValuesFollowTheBufferRule) {
  auto key = orv::SettingsKey::Open(orv::Hive::kLocalMachine, "SOFTWARE\\QUORVANE\\ORVESSA\\VKR");
  ASSERT_TRUE(key);
  // out starts as "kept" so each read can be seen to overwrite it.
  std::string out = "kept";
  struct {
    std::string stored;
    std::string read;
  } cases[] = {
      {"/d/x/", "/d/x/"},
      {"/d/x", "/d/x"},  // no trailing separator: names are appended as they are
      {std::string(299, 'a'), std::string(299, 'a')},
      {std::string(300, 'a'), vkr::DefaultDirectory()},  // too long for the buffer
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(key->SetString("Root", c.stored));
    Kernel().ReadRootDirectory(out);
    EXPECT_EQ(out, c.read);
  }
  Kernel().WriteRootDirectory("/r/");
  EXPECT_EQ(key->QueryString("Root").value_or(""), "/r/");

  Kernel().ReadLabelInfo(out);
  EXPECT_EQ(out, "Use Orvessa Explorer Extensions to decrypt this file.");
  Kernel().WriteLabelInfo("Ask the owner.");
  Kernel().ReadLabelInfo(out);
  EXPECT_EQ(out, "Ask the owner.");

  Kernel().ReadConsoleDatabasePath(out);
  // With no ConsoleDB value set, the path reads back empty.
  EXPECT_EQ(out, "");
  ASSERT_TRUE(orv::SettingsKey::Open(orv::Hive::kLocalMachine, vkr::kEnterpriseKey)->SetString("ConsoleDB", "/c/db"));
  Kernel().ReadConsoleDatabasePath(out);
  EXPECT_EQ(out, "/c/db");
}

TEST_F(SessionTest, ValidateErrorReachesTheCaller) {
  tdVKRVALIDATE v = Marked();
  EXPECT_EQ(vkr::Guard(&v, vkr::kCatchStandard, [] { vkr::RaiseValidate(45); }), 0);
  // RaiseValidate(45) inside Guard returns 0. iReturn is set to 2, iReason holds the 45 passed in,
  // and iDetail is cleared from its 0xAB fill.
  EXPECT_EQ(v.iReturn, 2);
  EXPECT_EQ(v.iReason, 45);
  EXPECT_EQ(v.iDetail, 0);
}

}  // namespace

namespace {

TEST_F(SessionTest, RandomStateRoundTripsAndAFailedSaveStillClosesEverything) {
  FakeDatabases dbs;
  std::vector<uint8_t> saved;
  vkr::SessionHooks hooks = dbs.Hooks();
  // The read hook supplies 321 bytes, while the save below receives 255, so the saved size does
  // not follow the size read.
  hooks.read_random_state = [] { return std::vector<uint8_t>(321, 7); };
  hooks.save_random_state = [&](const uint8_t* p, size_t n) {
    saved.assign(p, p + n);
    vkr::Raise(VKR_NOIANDA);  // e.g. no signer
  };
  Kernel().SetHooks(hooks);
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRInit(&v), 1);
  ASSERT_TRUE(Kernel().Random());
  EXPECT_EQ(&vkr::crypto::SessionRandom(), Kernel().Random());
  dbs.log.clear();
  // The save hook raises VKR_NOIANDA. VKRTerm returns 0 with that code but still closes all five
  // databases and leaves the kernel uninitialized with no random source.
  EXPECT_EQ(VKRTerm(&v), 0);
  EXPECT_EQ(v.iReturn, VKR_NOIANDA);
  EXPECT_EQ(saved.size(), 255u);
  EXPECT_EQ(dbs.log.size(), 5u) << "every database is closed although the save failed";
  EXPECT_FALSE(Kernel().IsInitialized());
  EXPECT_FALSE(Kernel().Random());
  // SessionRandom still returns an object after the kernel's own source has gone.
  EXPECT_NE(&vkr::crypto::SessionRandom(), nullptr);
}

}  // namespace
