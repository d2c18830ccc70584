// Messages, the uninstall and boot-lock checks, boot-lock removal requests,
// the purge, host-window notices and writers at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/policy/host_window.h"
#include "core/session/kernel.h"
#include "tests/policy/policy_fixture.h"

namespace policytest {
namespace {

using EventList = std::vector<std::pair<uint16_t, std::string>>;

// strncpy with size - 1 leaves the last byte of each value-initialised field zero, so an over-long
// name or password is cut short and still terminated.
tdVKRLOGON LogonRecord(const char* name, const char* password) {
  tdVKRLOGON r{};
  std::strncpy(r.szName, name, sizeof r.szName - 1);
  std::strncpy(r.szPassword, password, sizeof r.szPassword - 1);
  return r;
}

// Treats the area as holding a returned key when its first 256 bytes are not all zero while bytes
// 16 to 255 are.
bool KeyGiven(const tdVKRLOGON& r) {
  const auto& key = vkr::Kernel().Config();  // keep the kernel built
  (void)key;
  std::array<uint8_t, 256> zero{};
  return std::memcmp(r.szPassword, zero.data(), 256) != 0 && std::memcmp(r.szPassword + 16, zero.data(), 240) == 0;
}

// True only when all 256 bytes are zero. Tests use it after calls expected to clear the area,
// including the password the caller put there.
bool AreaZero(const tdVKRLOGON& r) {
  std::array<uint8_t, 256> zero{};
  return std::memcmp(r.szPassword, zero.data(), 256) == 0;
}

// Setting both 1001 and 1004 writes exactly one event, so only number 1001 is audited.
TEST_F(PolicyTest, MessagesRoundTripAndMessage1001IsAudited) {
  LogonAlice();
  const size_t before = Records().size();
  for (uint16_t n : {uint16_t{1001}, uint16_t{1004}}) {
    tdVKRWSMESSAGE m{};
    m.iNumber = n;
    std::strcpy(m.szText, "Authorised use only");
    tdVKRVALIDATE v{};
    ASSERT_EQ(VKRWSMessageSet(&m, &v), 1) << v.iReturn;
    tdVKRWSMESSAGE back{};
    back.iNumber = n;
    ASSERT_EQ(VKRWSMessageGet(&back, &v), 1) << v.iReturn;
    EXPECT_STREQ(back.szText, "Authorised use only");
    // The read fills in iLength. 19 is the length of "Authorised use only" without its terminator.
    EXPECT_EQ(+back.iLength, 19);
  }
  EXPECT_EQ(Events(before), (EventList{{65, ""}}));

  // A 256-character text does not fit the record.
  tdVKRWSMESSAGE big{};
  big.iNumber = 1002;
  std::memset(big.szText, 'x', sizeof big.szText);
  tdVKRVALIDATE v{};
  // The text has no terminator, yet the set still returns 1. It is the read of the same number
  // that returns 0 with VKR_BADAREA.
  ASSERT_EQ(VKRWSMessageSet(&big, &v), 1);
  EXPECT_EQ(VKRWSMessageGet(&big, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_BADAREA);

  // Other record numbers hold the configuration and the random state.
  for (uint16_t n : {uint16_t{0}, uint16_t{1}, uint16_t{1000}, uint16_t{1008}, uint16_t{2000}}) {
    tdVKRWSMESSAGE m{};
    m.iNumber = n;
    v = {};
    EXPECT_EQ(VKRWSMessageSet(&m, &v), 0) << n;
    EXPECT_EQ(+v.iReturn, VKR_BADAREA) << n;
    v = {};
    EXPECT_EQ(VKRWSMessageGet(&m, &v), 0) << n;
  }
  EXPECT_EQ(+Stored().iRecordNumber, 1);
}

TEST_F(PolicyTest, MessagesNeedTheirRight) {
  LogonBob();
  tdVKRWSMESSAGE m{};
  m.iNumber = 1001;
  std::strcpy(m.szText, "x");
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRWSMessageSet(&m, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NORIGHTS);
}

TEST_F(PolicyTest, InteractiveUninstallChecksPasswordAndRight) {
  LogonAlice();
  const size_t before = Records().size();
  tdVKRLOGON r = LogonRecord("alice", "wrong");
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRIsOkToUninstall(&r, &v), 0);
  // A wrong password fails with VKR_LOGINFAILURE. The correct one returns 1, puts a key in the
  // password area and writes one event.
  EXPECT_EQ(+v.iReturn, VKR_LOGINFAILURE);

  r = LogonRecord("alice", "alice-pw1");
  v = {};
  ASSERT_EQ(VKRIsOkToUninstall(&r, &v), 1) << v.iReturn;
  EXPECT_TRUE(KeyGiven(r));
  EXPECT_EQ(Events(before), (EventList{{60, ""}}));

  LogonBob();
  r = LogonRecord("bob", "bob-pw1");
  v = {};
  EXPECT_EQ(VKRIsOkToUninstall(&r, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NORIGHTS);
  // BOB's refusal clears the area, so his password does not stay in the record.
  EXPECT_TRUE(AreaZero(r));
}

TEST_F(PolicyTest, InteractiveUninstallLogsTheCallerOnWhenNobodyIs) {
  Logoff();
  tdVKRLOGON r = LogonRecord("alice", "alice-pw1");
  tdVKRVALIDATE v{};
  // With nobody logged on, the interactive call logs the caller on itself when the password is
  // right.
  ASSERT_EQ(VKRIsOkToUninstall(&r, &v), 1) << v.iReturn;
  EXPECT_TRUE(KeyGiven(r));
  Logoff();
  r = LogonRecord("alice", "nope");
  v = {};
  EXPECT_EQ(VKRIsOkToUninstall(&r, &v), 0);
  EXPECT_NE(+v.iReturn, 0);
  // After a failed attempt, the area may either be cleared or still hold the wrong password
  // exactly as given.
  EXPECT_TRUE(AreaZero(r) || std::strcmp(r.szPassword, "nope") == 0);
}

TEST_F(PolicyTest, UnattendedUninstallGivesTheKeyOnlyToTheRight) {
  // Nobody logged on: allowed, no key.
  Logoff();
  tdVKRLOGON r = LogonRecord("", "junk");
  tdVKRVALIDATE v{};
  v.iMode = 1;
  // iLoggedOn is preset to 7 so the test can see the call overwrite it: 0 with nobody logged on, 1
  // for ALICE below.
  v.iLoggedOn = 7;
  ASSERT_EQ(VKRIsOkToUninstall(&r, &v), 1);
  EXPECT_EQ(+v.iLoggedOn, 0);
  // In unattended mode the name and password are not checked, and the junk password is cleared.
  EXPECT_TRUE(AreaZero(r));

  // A user without the right logged on: refused, recorded, no key.
  LogonBob();
  const size_t before = Records().size();
  r = LogonRecord("", "");
  v = {};
  v.iMode = 1;
  EXPECT_EQ(VKRIsOkToUninstall(&r, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NORIGHTS);
  EXPECT_TRUE(AreaZero(r));
  EXPECT_EQ(Events(before), (EventList{{66, "unattended uninstall refused to BOB"}}));

  // The holder of the right: the key.
  LogonAlice();
  r = LogonRecord("", "");
  v = {};
  v.iMode = 1;
  ASSERT_EQ(VKRIsOkToUninstall(&r, &v), 1);
  EXPECT_EQ(+v.iLoggedOn, 1);
  EXPECT_TRUE(KeyGiven(r));
}

TEST_F(PolicyTest, BootLockChangeGivesTheKeyForRequestsOtherThanOne) {
  LogonAlice();
  const size_t before = Records().size();
  tdVKRLOGON r = LogonRecord("alice", "alice-pw1");
  uint16_t request = 1;
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRIsOkToChangeBootLock(&r, &request, &v), 1) << v.iReturn;
  // Request 1 is granted but leaves the caller's password in place; only request 2 replaces it
  // with a key.
  EXPECT_STREQ(r.szPassword, "alice-pw1");
  request = 2;
  ASSERT_EQ(VKRIsOkToChangeBootLock(&r, &request, &v), 1) << v.iReturn;
  EXPECT_TRUE(KeyGiven(r));
  EXPECT_EQ(Events(before), (EventList{{48, ""}, {49, ""}}));
  // Each granted call writes one event. A null request pointer is refused with VKR_BADAREA and
  // writes nothing.
  EXPECT_EQ(VKRIsOkToChangeBootLock(&r, nullptr, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_BADAREA);
}

TEST_F(PolicyTest, BootLockRemovalRequests) {
  LogonAlice();
  // flagged is preset to 9 so a later query can be seen to write it.
  uint32_t flagged = 9;
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRQueryBootlockRemove(&flagged, &v), 0);
  ASSERT_EQ(VKRRequestBootlockRemove(0, &v), 1) << v.iReturn << "/" << v.iReason;
  EXPECT_EQ(VKRQueryBootlockRemove(&flagged, &v), 1);
  // A request of 0 still counts as pending: the query returns 1 and reports the requested value 0.
  EXPECT_EQ(flagged, 0u);
  ASSERT_EQ(VKRRequestBootlockRemove(1, &v), 1) << v.iReturn;
  EXPECT_EQ(VKRQueryBootlockRemove(&flagged, &v), 1);
  EXPECT_EQ(flagged, 1u);
  EXPECT_EQ(VKRCancelBootlockRemove(&v), 1);
  EXPECT_EQ(VKRQueryBootlockRemove(&flagged, &v), 0);
  // After a cancel, the query returns 0 and also writes 0 to flagged. A second cancel with nothing
  // pending still returns 1.
  EXPECT_EQ(flagged, 0u);
  EXPECT_EQ(VKRCancelBootlockRemove(&v), 1);

  // A user without the boot-lock right neither asks nor withdraws.
  ASSERT_EQ(VKRRequestBootlockRemove(1, &v), 1);
  LogonBob();
  v = {};
  EXPECT_EQ(VKRRequestBootlockRemove(0, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NORIGHTS);
  v = {};
  EXPECT_EQ(VKRCancelBootlockRemove(&v), 1);  // always 1; the status says why
  EXPECT_EQ(+v.iReturn, VKR_NORIGHTS);
  EXPECT_EQ(VKRQueryBootlockRemove(&flagged, &v), 1);
  // BOB's refused cancel leaves ALICE's pending request of 1 in place.
  EXPECT_EQ(flagged, 1u);
}

TEST_F(PolicyTest, MiniUserRecordAndDeletedIdentifiers) {
  LogonAlice();
  // The 0xEE fill shows whether the call wrote the first byte.
  std::vector<uint8_t> buffer(VKR_MINI_RECORD_BUFFER, 0xEE);
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRWSGetMiniUser("alice", buffer.data(), &v), 1) << v.iReturn;
  EXPECT_NE(buffer[0], 0xEE);
  EXPECT_EQ(VKRWSGetMiniUser("nobody-here", buffer.data(), &v), 0);
  // An unknown user returns 0 with a zero status, unlike the null buffer below, which sets
  // VKR_BADAREA.
  EXPECT_EQ(+v.iReturn, 0);
  EXPECT_EQ(VKRWSGetMiniUser("alice", nullptr, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_BADAREA);

  ASSERT_EQ(+Add("carol", VKR_CLASS_SECONDARY, "carol-pw1").iReturn, 0);
  uint8_t id[20];
  ASSERT_EQ(VKRGetUuid("carol", id, &v), 1);
  EXPECT_EQ(VKRIsUuidDeleted(id), 0);
  ASSERT_EQ(VKRUserDelete("carol", &v), 1);
  EXPECT_EQ(VKRIsUuidDeleted(id), 1);
  // A 20-byte identifier reads as deleted only after its user is deleted. A null pointer reads as
  // not deleted.
  EXPECT_EQ(VKRIsUuidDeleted(nullptr), 0);
}

TEST_F(PolicyTest, PurgeNeedsTheRightAndStartsTheLogWithItself) {
  LogonBob();
  const size_t before = Records().size();
  ASSERT_GT(before, 0u);
  EXPECT_EQ(PurgeOrvaudit(), 0);
  EXPECT_EQ(Events(before), (EventList{{66, "audit log purge refused to BOB"}}));
  Logoff();
  // With nobody logged on the purge is also refused; no record is checked for that case.
  EXPECT_EQ(PurgeOrvaudit(), 0);

  LogonAlice();
  ASSERT_EQ(PurgeOrvaudit(), 1);
  auto records = Records();
  ASSERT_GE(records.size(), 1u);
  EXPECT_EQ(records[0].code, orvaudit::kEventLogPurged);
  EXPECT_EQ(records[0].number, 1u);
  // After the purge, the first record is the purge event, numbered 1, and the new log verifies on
  // its own.
  EXPECT_EQ(orvaudit::VerifyLog({}).result, orvaudit::Result::kOk);
}

TEST_F(PolicyTest, HostWindowHearsOfAuditingChanges) {
  static int heard = 0;
  static uint16_t heard_id = 0;
  // heard and heard_id are static, so the lambda reaches them without a capture.
  vkr::InstallHostPoster([](void*, uint16_t id, bool) {
    ++heard;
    heard_id = id;
    return true;
  });
  int window = 0;
  EXPECT_EQ(PrepareForAuditChanges(&window, 0), 1);
  LogonAlice();
  tdVKRWSCONFIG c = Stored();
  c.bAuditing = 0;
  ASSERT_EQ(+Set(c).iReturn, 0);
  // With identifier 0 registered, the switch-off posts nothing. Re-registering with 77 makes the
  // switch-on post once with 77.
  EXPECT_EQ(heard, 0);  // identifier 0: skipped
  EXPECT_EQ(PrepareForAuditChanges(&window, 77), 1);
  c.bAuditing = 1;
  ASSERT_EQ(+Set(c).iReturn, 0);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(heard_id, 77);
  EXPECT_EQ(ShutdownQdautoForUninstall(), 0);  // nothing registered for it
  EXPECT_EQ(PrepareForUninstall(&window, 5), 1);
  EXPECT_EQ(ShutdownQdautoForUninstall(), 1);
  // This clears the poster and both registrations, so later tests in the process never post to
  // this test's lambda or to the address of its local window.
  vkr::InstallHostPoster(nullptr);
  PrepareForAuditChanges(nullptr, 0);
  PrepareForUninstall(nullptr, 0);
}

TEST_F(PolicyTest, ManyProcessesAndThreadsKeepOneChain) {
  LogonAlice();
  const size_t before = Records().size();  // flushed: children inherit no buffer
  constexpr int kProcesses = 8, kEach = 1000;
  std::vector<int> pids;
  for (int p = 0; p < kProcesses; ++p) {
    pids.push_back(orvtest::StartChild([p] {
      std::string text = "writer " + std::to_string(p);
      tagAuditEvent e{};
      e.iEvent = 27;
      e.pszText = text.c_str();
      // Each child returns 1 if an add fails and 2 if its final flush fails, so the exit code
      // tells which step broke.
      for (int i = 0; i < kEach; ++i)
        if (!VKRAuditAdd(&e)) return 1;
      return FlushAuditBuffer() ? 0 : 2;
    }));
  }
  // Threads of this process at the same time.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      tagAuditEvent e{};
      e.iEvent = 28;
      for (int i = 0; i < 250; ++i) VKRAuditAdd(&e);
    });
  for (auto& t : threads) t.join();
  for (int pid : pids) EXPECT_EQ(orvtest::WaitChild(pid), 0);
  auto records = Records();
  // 8 processes × 1000 records, plus 4 threads × 250 = 1000, gives before + 9000. VerifyLog must
  // then find one unbroken chain over all of them.
  EXPECT_EQ(records.size(), before + kProcesses * kEach + 1000);
  const auto verified = orvaudit::VerifyLog({});
  EXPECT_EQ(verified.result, orvaudit::Result::kOk);
  EXPECT_EQ(verified.records, records.size());
}

TEST_F(PolicyTest, WriterKilledWhileWritingLeavesAVerifiableLogThatGoesOn) {
  LogonAlice();
  Records();  // nothing buffered for the child to inherit
  const int pid = orvtest::StartChild([] {
    // The child flushes after every 4000-character record, so a kill is likely to land during a
    // write.
    std::string text(4000, 'k');  // long records: more bytes per write
    tagAuditEvent e{};
    e.iEvent = 27;
    e.pszText = text.c_str();
    for (;;) {
      VKRAuditAdd(&e);
      FlushAuditBuffer();
    }
    return 0;
  });
  // Let it write for a while, then kill it wherever it is.
  const auto log = root() / "audit" / "__audit.olg";
  // The loop polls every millisecond, at most 2000 times, and stops early once the log reaches
  // 400000 bytes.
  for (int i = 0; i < 2000 && std::filesystem::file_size(log) < 400000; ++i) usleep(1000);
  ::kill(pid, SIGKILL);
  // WaitChild reports death by a signal as 128 plus the signal number.
  EXPECT_EQ(orvtest::WaitChild(pid), 128 + SIGKILL);
  const auto before = orvaudit::VerifyLog({});
  // Whole records verify; at most a torn last one is left.
  EXPECT_TRUE(before.result == orvaudit::Result::kOk || before.result == orvaudit::Result::kTruncated)
      << orvaudit::ResultText(before.result);
  tagAuditEvent e{};
  e.iEvent = 28;
  ASSERT_EQ(VKRAuditAdd(&e), 1);
  const auto after = Records();
  const auto v = orvaudit::VerifyLog({});
  EXPECT_EQ(v.result, orvaudit::Result::kOk) << orvaudit::ResultText(v.result);
  // Exactly one record more than the whole records counted before the add, with an Ok result,
  // means a torn tail is not counted and the new record joins the verified chain.
  EXPECT_EQ(v.records, before.records + 1);
  EXPECT_EQ(after.back().code, 28);
}

}  // namespace
}  // namespace policytest
