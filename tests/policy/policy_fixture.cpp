/*
 * Builds the workstation for each policy test and the helpers those tests share. SetUp turns
 * syslog output off, creates the install record with every policy right and restarts the session
 * so auditing starts from the stored configuration. Records flushes this process's buffer before
 * reading the log, so a count taken before a call and the events read after it line up. Set hands
 * the record to VKRWSConfigSet and returns its status, with the boolean result written out only
 * when asked for.
 */
#include "tests/policy/policy_fixture.h"

#include "core/policy/audit.h"

namespace policytest {

void PolicyTest::SetUp() {
  accountstest::WorkstationTest::SetUp();
  orvaudit::Options options;
  options.syslog = false;
  vkr::SetAuditOptions(options);
  accountstest::InstallRecord r = accountstest::DefaultRecord();
  r.U16(vkr::install::kRights, kAllRights);
  Create(&r);
  Restart();
}

void PolicyTest::Restart() {
  tdVKRVALIDATE v{};
  VKRTerm(&v);
  v = {};
  ASSERT_EQ(VKRInit(&v), 1) << v.iReturn;
}

void PolicyTest::LogonAlice() {
  Logoff();
  ASSERT_EQ(+Logon("alice", "alice-pw1").iReturn, 0);
}

void PolicyTest::LogonBob() {
  // BOB can only be added while ALICE is logged on; bob_added_ stops later calls in the same test
  // from adding him a second time.
  if (!bob_added_) {
    LogonAlice();
    ASSERT_EQ(+Add("bob", VKR_CLASS_SECONDARY, "bob-pw1").iReturn, 0);
    bob_added_ = true;
  }
  Logoff();
  VKRBOOL ok = 0;
  // ok starts at 0 and is written by Logon, so the assertion also accepts a first logon that
  // reports VKR_PWCHANGE.
  tdVKRVALIDATE v = Logon("bob", "bob-pw1", &ok);
  // A first logon asks for a password of the user's own; the logon stands.
  ASSERT_TRUE(ok || v.iReturn == VKR_PWCHANGE) << v.iReturn;
}

std::vector<orvaudit::Record> PolicyTest::Records() {
  FlushAuditBuffer();
  std::vector<orvaudit::Record> out;
  orvaudit::ReadLog({}, {}, [&](const orvaudit::Record& r) {
    out.push_back(r);
    return true;
  });
  return out;
}

std::vector<std::pair<uint16_t, std::string>> PolicyTest::Events(size_t from) {
  std::vector<std::pair<uint16_t, std::string>> out;
  auto records = Records();
  for (size_t i = from; i < records.size(); ++i) out.emplace_back(records[i].code, records[i].text);
  return out;
}

tdVKRWSCONFIG PolicyTest::Stored() {
  tdVKRWSCONFIG c{};
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRWSConfigGet(&c, &v), 1) << v.iReturn;
  return c;
}

tdVKRVALIDATE PolicyTest::Set(tdVKRWSCONFIG config, VKRBOOL* result) {
  tdVKRVALIDATE v{};
  VKRBOOL r = VKRWSConfigSet(&config, &v);
  if (result) *result = r;
  return v;
}

}  // namespace policytest
