// The configuration entry points: rights, range checks and their audit events.
#include <cstring>

#include "core/policy/config.h"
#include "core/session/kernel.h"
#include "tests/policy/policy_fixture.h"

namespace policytest {
namespace {

using EventList = std::vector<std::pair<uint16_t, std::string>>;

// Ten audited fields and one unaudited field change in a single call. The test requires exactly
// one event per changed field, in the listed order, with the new value as its text, and then
// requires that a resubmitted record adds nothing.
TEST_F(PolicyTest, EachChangedFieldWritesItsEventOnceInOrder) {
  LogonAlice();
  // Records() flushes the buffer before it counts, so this index marks where this test's events
  // begin.
  const size_t before = Records().size();
  tdVKRWSCONFIG c = Stored();
  c.iHistory = 7;
  c.iMinLife = 2;
  c.iMaxLife = 45;
  c.iMinLen = 9;
  c.bCaseSensitive = 0;
  c.bMixedRule = 1;
  c.bAlphaRule = 1;
  c.bSwitchB = 0;
  c.iTimeout = 15;
  c.iKeySize = 1024;
  c.iAlarmDuration = 9;  // not audited
  // Unary plus applies integral promotion, so a narrow field is compared and printed as a number.
  ASSERT_EQ(+Set(c).iReturn, 0);
  EXPECT_EQ(Events(before), (EventList{{55, "7"}, {33, "2"}, {34, "45"}, {35, "9"}, {61, "Off"}, {52, "On"},
                                    {53, "On"}, {62, ""}, {31, "15"}, {56, "1024"}}));
  tdVKRWSCONFIG stored = Stored();
  EXPECT_EQ(+stored.iKeySize, 1024);
  EXPECT_EQ(+stored.iAlarmDuration, 9);

  // The same record again: stored (dated anew), nothing audited.
  const size_t after = Records().size();
  // Passing back the record read from storage makes every field equal to what is stored. The call
  // is still accepted (0), and the unchanged record count shows that events follow changes, not
  // calls.
  ASSERT_EQ(+Set(stored).iReturn, 0);
  EXPECT_EQ(Records().size(), after);
}

TEST_F(PolicyTest, ChangeWithoutThePolicyRightIsRefusedAndRecorded) {
  LogonBob();
  const tdVKRWSCONFIG was = Stored();
  const size_t before = Records().size();
  tdVKRWSCONFIG c = was;
  // Clearing bAuditing as well shows that a refused call applies none of its changes, the auditing
  // switch included.
  c.bAuditing = 0;
  c.iMinLen = 1;
  // ok starts at 1 so the test can see Set write the call's false result into it, apart from the
  // status code.
  VKRBOOL ok = 1;
  tdVKRVALIDATE v = Set(c, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(+v.iReturn, VKR_NORIGHTS);
  EXPECT_EQ(+v.iReason, 0);
  EXPECT_EQ(+Stored().iMinLen, was.iMinLen);
  EXPECT_EQ(+Stored().bAuditing, 1);
  EXPECT_EQ(Events(before), (EventList{{66, "workstation configuration change refused to BOB"}}));
  // The other entry point is guarded by the same right.
  v = {};
  // This setter returns 0 and reports the refusal through v, in the same way as VKRWSConfigSet.
  EXPECT_EQ(VKRWSPasswordSet(&c, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NORIGHTS);
}

TEST_F(PolicyTest, NobodyLoggedOnMayNotChangeThePolicy) {
  // With nobody logged on, the test expects the same VKR_NORIGHTS status as for a user without the
  // right.
  Logoff();
  tdVKRWSCONFIG c = Stored();
  c.iTimeout = 1;
  EXPECT_EQ(+Set(c).iReturn, VKR_NORIGHTS);
}

TEST_F(PolicyTest, KeySizeIsCheckedOnChange) {
  LogonAlice();
  struct Case {
    uint16_t bits;
    bool accepted;
  } cases[] = {{0, false}, {359, false}, {360, true}, {2048, true}, {2049, false}, {65535, false}};
  for (const Case& k : cases) {
    tdVKRWSCONFIG c = Stored();
    const uint16_t was = c.iKeySize;
    c.iKeySize = k.bits;
    tdVKRVALIDATE v = Set(c);
    if (k.accepted) {
      EXPECT_EQ(+v.iReturn, 0) << k.bits;
      EXPECT_EQ(+Stored().iKeySize, k.bits);
    } else {
      EXPECT_EQ(+v.iReturn, VKR_VALIDATE) << k.bits;
      EXPECT_EQ(+v.iReason, 71) << k.bits;
      // Both the stored record and the kernel's in-memory configuration must still hold the old
      // size, so a rejected record changes neither copy.
      EXPECT_EQ(+Stored().iKeySize, was) << k.bits;
      EXPECT_EQ(+vkr::Kernel().Config().Record().iKeySize, was) << k.bits;
    }
  }
}

TEST_F(PolicyTest, SwitchingAuditingOffWritesOneEventThenNothing) {
  LogonAlice();
  const size_t before = Records().size();
  tdVKRWSCONFIG c = Stored();
  c.bAuditing = 0;
  c.iTimeout = 15;
  ASSERT_EQ(+Set(c).iReturn, 0);
  // The timeout event comes first and the Off event after it, so the switch-off itself is still
  // recorded.
  EXPECT_EQ(Events(before), (EventList{{31, "15"}, {64, "Off"}}));
  tagAuditEvent e{};
  e.iEvent = 27;
  // With auditing off, VKRAuditAdd returns 0, and the later timeout change adds no record either.
  // The count stays at before + 2.
  EXPECT_EQ(VKRAuditAdd(&e), 0);
  c = Stored();
  c.iTimeout = 20;
  ASSERT_EQ(+Set(c).iReturn, 0);
  EXPECT_EQ(Records().size(), before + 2);

  // On again: the switch's event, then the change that came with it.
  c.bAuditing = 1;
  c.iTimeout = 25;
  ASSERT_EQ(+Set(c).iReturn, 0);
  // Reading from before + 2 skips the two records written by the switch-off call.
  EXPECT_EQ(Events(before + 2), (EventList{{64, "On"}, {31, "25"}}));
}

TEST_F(PolicyTest, ConfigurationChangeFollowedTwiceWritesOneEvent) {
  LogonAlice();
  tdVKRWSCONFIG c = Stored();
  c.bAuditing = 0;
  ASSERT_EQ(+Set(c).iReturn, 0);
  const size_t before = Records().size();
  // Switched on behind the session's back, as another process would.
  vkr::CVKRConfig direct;
  // Loading the current stored record leaves every other field as it is, so bAuditing is the only
  // difference the session can find.
  direct.LoadFromRecord(Stored());
  direct.Record().bAuditing = 1;
  direct.Save();
  // The first check reports the outside change (1) and writes its event. The second finds nothing
  // new and returns 0, so one change is audited once however often it is checked.
  EXPECT_EQ(AuditConfigurationChange(), 1);
  EXPECT_EQ(AuditConfigurationChange(), 0);
  EXPECT_EQ(Events(before), (EventList{{64, "On"}}));
}

TEST_F(PolicyTest, AuditingOffAtStartWritesNothingAndClearsTheBootFile) {
  LogonAlice();
  tdVKRWSCONFIG c = Stored();
  c.bAuditing = 0;
  ASSERT_EQ(+Set(c).iReturn, 0);
  const size_t before = Records().size();
  const auto boot = root() / "audit" / "__boot.olg";
  std::vector<uint8_t> data = {8, 0, 0, 0, 27, 0, 0, 0, 0, 0, 0, 0};  // one entry, code 27, no text
  orvtest::WriteFileBytes(boot, data);
  Restart();
  // With auditing off, the boot entry is not carried into the log. Its 12 bytes are overwritten
  // with 0xFF, and the file keeps its length.
  EXPECT_EQ(orvtest::ReadFileBytes(boot), std::vector<uint8_t>(12, 0xFF));
  LogonAlice();
  tagAuditEvent e{};
  e.iEvent = 27;
  // The 0 result and the unchanged count show that auditing stays off across the restart.
  EXPECT_EQ(VKRAuditAdd(&e), 0);
  EXPECT_EQ(Records().size(), before);
}

TEST_F(PolicyTest, BootAuditIsCarriedOverAtStart) {
  const auto boot = root() / "audit" / "__boot.olg";
  std::vector<uint8_t> data = {11, 0, 0, 0, 27, 0, 3, 0, 0x10, 0, 0, 0, 'a', 'b', 'c'};
  orvtest::WriteFileBytes(boot, data);
  Restart();
  auto records = Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().code, 27);
  EXPECT_EQ(records.back().text, "abc");
  // The carried entry becomes the last log record, keeps its code and text, and is marked with
  // kFlagFromBoot. The file is then filled with 0xFF over all 15 bytes.
  EXPECT_EQ(records.back().flags & orvaudit::kFlagFromBoot, orvaudit::kFlagFromBoot);
  EXPECT_EQ(orvtest::ReadFileBytes(boot), std::vector<uint8_t>(15, 0xFF));

  // An empty boot file adds nothing.
  Restart();
  // A file of 0xFF bytes counts as empty, so the same entry is never carried over twice.
  EXPECT_EQ(Records().size(), records.size());
}

TEST_F(PolicyTest, AccountOperationsAreAudited) {
  LogonAlice();
  const size_t before = Records().size();
  ASSERT_EQ(+Add("carol", VKR_CLASS_SECONDARY, "carol-pw1").iReturn, 0);
  tdVKRUSER carol{};
  std::strcpy(carol.szName, "carol");
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRPasswordUserSet(&carol, "carol-pw2", &v), 1) << v.iReturn;
  ASSERT_EQ(VKRUserDelete("carol", &v), 1) << v.iReturn;
  auto events = Events(before);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, 50);
  // rfind with position 0 is a starts-with test. The Add event's text begins with the upper-cased
  // name and ", ".
  EXPECT_EQ(events[0].second.rfind("CAROL, ", 0), 0u) << events[0].second;
  EXPECT_EQ(events[1].first, 21);
  EXPECT_EQ(events[2].first, 23);
}

}  // namespace
}  // namespace policytest
