// Logon, logoff, password age and grace, password changes, user management
// and its limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/accounts/accounts_host.h"
#include "core/accounts/keychain.h"
#include "core/accounts/logon.h"
#include "core/session/kernel.h"
#include "core/storage/databases.h"
#include "platform/clock.h"
#include "tests/accounts/workstation.h"

namespace accountstest {
namespace {

// Seconds in one day; the tests move the clock by whole days through orv::ShiftClock.
constexpr int64_t kDay = 86400;

// Every test starts on a newly created workstation with ALICE logged on; the helpers log users on
// and off, so each test must track who is current before it makes calls that need rights.
class LogonTest : public WorkstationTest {
 protected:
  // Create must run before the logon because ALICE exists only afterwards; if the ASSERT fails,
  // the test body never runs.
  void SetUp() override {
    WorkstationTest::SetUp();
    Create();
    ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  }
  // Adds BOB (secondary) and gives him his own password, as a first logon
  // must, then logs ALICE back on.
  void AddBob(const std::string& password = "bob-pw-2") {
    // Adding needs someone logged on with rights, which here is whoever is current when AddBob is
    // called.
    ASSERT_EQ(Add("bob", VKR_CLASS_SECONDARY, "first-1").iReturn, 0);
    Logoff();
    // A password set by another user gets VKR_PWCHANGE with VKR_PW_ADMINSET, yet it leaves BOB
    // logged on well enough to change it straight away.
    tdVKRVALIDATE v = Logon("bob", "first-1");
    ASSERT_EQ(+v.iReturn, VKR_PWCHANGE);
    ASSERT_EQ(+v.iReason, VKR_PW_ADMINSET);
    ASSERT_EQ(ChangePassword("first-1", password).iReturn, 0);
    // On return nobody is logged on, and callers log on again themselves.
    Logoff();
  }
  // Acts as the kernel user, whose key a primary logon opened.
  void AsKernel() {
    // Makes the kernel user current with its own private and public keys, so the following calls
    // run with its rights, such as making a super user, which ALICE may not do.
    vkr::AccountsHost& host = vkr::Accounts();
    vkr::CVKRUser kernel = host.KernelUser();
    host.SetCurrentUser(kernel, vkr::PrivateKeyOf(kernel), vkr::PublicKeyOf(kernel));
  }
  // Gives the stored name, in upper case ("ALICE" after logging on as "alice"), or "" when
  // VKRUserGetCurrent reports nobody.
  std::string Current() {
    tdVKRUSER u{};
    tdVKRVALIDATE v{};
    if (!VKRUserGetCurrent(&u, &v)) return "";
    return u.szName;
  }
  // A failed lookup is recorded as a non-fatal test failure, and the record comes back as
  // VKRUserGet left it.
  tdVKRUSER Get(const std::string& name) {
    tdVKRUSER u{};
    std::memcpy(u.szName, name.data(), std::min(name.size(), sizeof u.szName));
    tdVKRVALIDATE v{};
    EXPECT_EQ(VKRUserGet(&u, &v), 1) << name;
    return u;
  }
};

TEST_F(LogonTest, WrongPasswordUnknownUserAndRelogon) {
  EXPECT_EQ(Current(), "ALICE");
  // A second logon of the user already on is refused with VKR_NORELOGON.
  EXPECT_EQ(Logon("alice", "alice-pw1").iReturn, VKR_NORELOGON);
  Logoff();
  EXPECT_EQ(Current(), "");
  // result is preset to 1 so the test can see the call write 0 on failure.
  VKRBOOL result = 1;
  tdVKRVALIDATE v = Logon("alice", "wrong", &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(+v.iReturn, VKR_LOGINFAILURE);
  EXPECT_EQ(Current(), "");
  EXPECT_EQ(Logon("nobody", "x").iReturn, VKR_LOGINFAILURE);
  // Case-sensitive workstation: other letter case is another password.
  EXPECT_EQ(Logon("alice", "ALICE-PW1").iReturn, VKR_LOGINFAILURE);
  // User names match in any case: "ALICE" finds the user created as "alice".
  EXPECT_EQ(Logon("ALICE", "alice-pw1", &result).iReturn, 0);
  EXPECT_EQ(result, 1);
}

TEST_F(LogonTest, APasswordOfThreeThousandCharactersIsRefused) {
  std::string huge(3000, 'a');
  tdVKRUSER u{};
  std::strcpy(u.szName, "CAROL");
  u.iClass = VKR_CLASS_SECONDARY;
  u.iCreation = VKR_CREATED_HERE;
  tdVKRVALIDATE v{};
  // VKRUserAdd returns 0 and leaves its status in v; reason 26 is the one BoundedPassword throws
  // for overlong text.
  EXPECT_EQ(VKRUserAdd(&u, huge.c_str(), &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_VALIDATE);
  EXPECT_EQ(+v.iReason, 26);
  // Logging off first makes the next call a fresh logon rather than a second logon of ALICE.
  Logoff();
  // The logon record's field is read to its end and no further.
  tdVKRLOGON logon{};
  std::strcpy(logon.szName, "ALICE");
  // The password field is filled to its end with no terminator.
  std::memset(logon.szPassword, 'a', sizeof logon.szPassword);
  EXPECT_EQ(VKRUserAuthenticate(&logon, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_LOGINFAILURE);
  EXPECT_EQ(+v.iReason, 26);
}

TEST_F(LogonTest, PasswordAgeAndGraceFollowTheMovedClock) {
  AddBob();
  Policy().iMinLife = 7;
  Policy().iMaxLife = 30;
  // Ten days is past the minimum of 7 but under the maximum of 30, so the logon succeeds with a
  // request to change (VKR_PW_AGE) rather than a refusal.
  orv::ShiftClock(10 * kDay);
  VKRBOOL result = 1;
  tdVKRVALIDATE v = Logon("bob", "bob-pw-2", &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(+v.iReturn, VKR_PWCHANGE);
  EXPECT_EQ(+v.iReason, VKR_PW_AGE);
  EXPECT_EQ(Current(), "BOB") << "logged on all the same";
  Logoff();

  // Past the maximum with one grace logon: it is used up, the user disabled.
  Policy().iMaxLife = 10;
  // A maximum of 10 makes every 10-day-old password expired; ALICE still ends up logged on, and
  // VKRUserSet needs that.
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, VKR_PWCHANGE);  // alice's password is old too
  tdVKRUSER bob = Get("BOB");
  bob.iGrace = 1;
  ASSERT_EQ(VKRUserSet(&bob, &v), 1);
  Logoff();
  // With one grace logon left, this logon uses it and reports VKR_PW_EXPIRED.
  v = Logon("bob", "bob-pw-2");
  EXPECT_EQ(+v.iReturn, VKR_PWCHANGE);
  EXPECT_EQ(+v.iReason, VKR_PW_EXPIRED);
  Logoff();
  // No grace is left, so BOB is now refused.
  EXPECT_EQ(Logon("bob", "bob-pw-2").iReturn, VKR_LOGINFAILURE);

  // Two grace logons: the first asks for a change and leaves one.
  // ALICE is past it too; a primary user is never left disabled without a
  // super user.
  ASSERT_EQ(Logon("alice", "alice-pw1").iReason, VKR_PW_EXPIRED);
  // Re-enables BOB and gives him two grace logons.
  bob = Get("BOB");
  bob.iGrace = 2;
  bob.bDisabled = 0;
  ASSERT_EQ(VKRUserSet(&bob, &v), 1);
  Logoff();
  // A grace logon remains after this one, so the reason is VKR_PW_AGE, not VKR_PW_EXPIRED.
  v = Logon("bob", "bob-pw-2");
  EXPECT_EQ(+v.iReason, VKR_PW_AGE);
  Logoff();
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, VKR_PWCHANGE);
  EXPECT_EQ(+Get("BOB").iGrace, 1);
}

TEST_F(LogonTest, BelowTheMinimumLifeNothingIsAsked) {
  AddBob();
  Policy().iMinLife = 7;
  Policy().iMaxLife = 30;
  // After 6 days, one short of the minimum of 7, the logon succeeds outright.
  orv::ShiftClock(6 * kDay);
  EXPECT_EQ(Logon("bob", "bob-pw-2").iReturn, 0);
  Logoff();
  // At exactly 7 days the request begins, so the minimum itself counts as reached.
  orv::ShiftClock(1 * kDay);
  EXPECT_EQ(Logon("bob", "bob-pw-2").iReason, VKR_PW_AGE);
}

TEST_F(LogonTest, ASuperUserPastEveryLimitIsNeverAsked) {
  AsKernel();
  ASSERT_EQ(Add("root", VKR_CLASS_SUPER, "root-pw-1", VKR_RIGHT_SET_PASSWORD).iReturn, 0);
  Logoff();
  Policy().iMaxLife = 10;
  // 400 days is far past the maximum of 10, yet the super user gets full success and is not
  // disabled.
  orv::ShiftClock(400 * kDay);
  VKRBOOL result = 0;
  EXPECT_EQ(Logon("root", "root-pw-1", &result).iReturn, 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(+Get("ROOT").bDisabled, 0);
}

TEST_F(LogonTest, AChangedRuleAsksForANewPassword) {
  // The password has letters only.
  AddBob("bobpassword");
  // The rule is turned on after the password was set; the logon judges the stored password against
  // it and asks with VKR_PW_RULES.
  Policy().bAlphaRule = 1;
  tdVKRVALIDATE v = Logon("bob", "bobpassword");
  EXPECT_EQ(+v.iReturn, VKR_PWCHANGE);
  EXPECT_EQ(+v.iReason, VKR_PW_RULES);
  // The added digit meets the letter-and-non-letter rule.
  EXPECT_EQ(ChangePassword("bobpassword", "bobpassword2").iReturn, 0);
  Logoff();
  EXPECT_EQ(Logon("bob", "bobpassword2").iReturn, 0);
}

TEST_F(LogonTest, MixedCaseRuleOnAWorkstationThatFoldsCaseCanBeSatisfied) {
  AddBob();
  // Case is folded, but the mixed-case rule is still on.
  Policy().bCaseSensitive = 0;
  Policy().bMixedRule = 1;
  ASSERT_EQ(Logon("bob", "bob-pw-2").iReason, VKR_PW_RULES);
  // Reason 78 is the one the rules table expects for any rule failure.
  EXPECT_EQ(ChangePassword("bob-pw-2", "nocapitals").iReason, 78);
  // The rule is judged on the text as typed, before folding, so it can be met even though case
  // does not count.
  ASSERT_EQ(ChangePassword("bob-pw-2", "Mixed-Case").iReturn, 0);
  Logoff();
  // Folded: the same text in any case is the same password.
  EXPECT_EQ(Logon("bob", "mIXED-cASE").iReturn, 0);
}

TEST_F(LogonTest, PasswordChangesRefuseReuseHistoryWrongOldAndRules) {
  AddBob("pass-0");
  // AddBob leaves nobody logged on, so BOB logs on himself.
  ASSERT_EQ(Logon("bob", "pass-0").iReturn, 0);
  // A wrong old password is a logon failure, not a validation error.
  EXPECT_EQ(ChangePassword("wrong", "pass-9").iReturn, VKR_LOGINFAILURE);
  EXPECT_EQ(ChangePassword("pass-0", "pass-0").iReturn, VKR_PASSWORDREUSE);
  // Too short for the workstation's rules, so VKR_VALIDATE with reason 78.
  tdVKRVALIDATE v = ChangePassword("pass-0", "ab");
  EXPECT_EQ(+v.iReturn, VKR_VALIDATE);
  EXPECT_EQ(+v.iReason, 78);
  // History of 3: the three last passwords are refused, the fourth back is free.
  ASSERT_EQ(ChangePassword("pass-0", "pass-1").iReturn, 0);
  ASSERT_EQ(ChangePassword("pass-1", "pass-2").iReturn, 0);
  ASSERT_EQ(ChangePassword("pass-2", "pass-3").iReturn, 0);
  EXPECT_EQ(ChangePassword("pass-3", "pass-1").iReturn, VKR_PASSWORDREUSE);
  EXPECT_EQ(ChangePassword("pass-3", "pass-2").iReturn, VKR_PASSWORDREUSE);
  // pass-0 is four changes back, beyond the history of 3.
  EXPECT_EQ(ChangePassword("pass-3", "pass-0").iReturn, 0);
  Logoff();
  EXPECT_EQ(Logon("bob", "pass-3").iReturn, VKR_LOGINFAILURE);
  EXPECT_EQ(Logon("bob", "pass-0").iReturn, 0);
}

TEST_F(LogonTest, TheGuestCannotChangeItsPasswordAndRunsOutOfLogons) {
  tdVKRUSER guest = Get("GUEST");
  // GUEST exists after Create; it is enabled here with a logon count of 1.
  guest.bDisabled = 0;
  guest.iGuestCount = 1;
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRUserSet(&guest, &v), 1);
  Logoff();
  EXPECT_EQ(Logon("guest", "relay").iReturn, 0);
  // The guest lacks the right to change its own password.
  EXPECT_EQ(ChangePassword("relay", "other1").iReturn, VKR_NORIGHTS);
  Logoff();
  EXPECT_EQ(Logon("guest", "relay").iReturn, 0);  // the count was 0: this is the last
  Logoff();
  // The count is used up, so the third logon is refused.
  EXPECT_EQ(Logon("guest", "relay").iReturn, VKR_LOGINFAILURE);
}

TEST_F(LogonTest, AnAdministratorSetsAPasswordThatMustBeChanged) {
  AddBob();
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  tdVKRUSER bob = Get("BOB");
  tdVKRVALIDATE v{};
  // ALICE, the primary user, may set another user's password; on failure the status is printed.
  ASSERT_EQ(VKRPasswordUserSet(&bob, "reset-1", &v), 1) << v.iReturn << "/" << v.iReason;
  Logoff();
  // The administrator's reset replaces BOB's own password.
  EXPECT_EQ(Logon("bob", "bob-pw-2").iReturn, VKR_LOGINFAILURE);
  v = Logon("bob", "reset-1");
  EXPECT_EQ(+v.iReturn, VKR_PWCHANGE);
  EXPECT_EQ(+v.iReason, VKR_PW_ADMINSET);
  // A secondary user may not set anyone's password.
  EXPECT_EQ(VKRPasswordUserSet(&bob, "x", &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NORIGHTS);
}

TEST_F(LogonTest, ClassAndDuplicateLimitsOfAdding) {
  // A duplicate is found whatever the case, "alice" against ALICE.
  tdVKRVALIDATE v = Add("alice", VKR_CLASS_SECONDARY, "pw-123");
  EXPECT_EQ(+v.iReturn, VKR_DUPLICATE);
  // Only one primary user is allowed.
  EXPECT_EQ(Add("second", VKR_CLASS_PRIMARY, "pw-123").iReturn, VKR_DUPPRIMARY);
  // Not even the primary user makes a super user: one comes with the
  // installation (here: the kernel user makes it).
  EXPECT_EQ(Add("root", VKR_CLASS_SUPER, "pw-123").iReturn, VKR_NORIGHTS);
  AsKernel();
  EXPECT_EQ(Add("root", VKR_CLASS_SUPER, "pw-123").iReturn, 0);
  // Only one super user is allowed, even for the kernel user.
  EXPECT_EQ(Add("root2", VKR_CLASS_SUPER, "pw-123").iReturn, VKR_DUPSUPER);
  Logoff();
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  AddBob();
  ASSERT_EQ(Logon("bob", "bob-pw-2").iReturn, 0);
  // A secondary user cannot make a user above itself nor hand out rights.
  EXPECT_EQ(Add("boss", VKR_CLASS_PRIMARY, "pw-123").iReturn, VKR_NORIGHTS);
  EXPECT_EQ(Add("boss", VKR_CLASS_SUPER, "pw-123").iReturn, VKR_NORIGHTS);
  tdVKRUSER bob = Get("BOB");
  // BOB may not raise his own rights or, below, his class.
  bob.lRights = 0xFF;
  EXPECT_EQ(VKRUserSet(&bob, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NORIGHTS);
  bob = Get("BOB");
  bob.iClass = VKR_CLASS_SUPER;
  EXPECT_EQ(VKRUserSet(&bob, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NORIGHTS);
  // Nor may he give rights to a user he makes.
  EXPECT_EQ(Add("helper", VKR_CLASS_SECONDARY, "pw-123", VKR_RIGHT_SET_PASSWORD).iReturn, VKR_NORIGHTS);
  EXPECT_EQ(VKRUserDelete("ALICE", &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NORIGHTS);
  // A plain secondary user without rights is allowed.
  EXPECT_EQ(Add("helper", VKR_CLASS_SECONDARY, "pw-123").iReturn, 0);
}

TEST_F(LogonTest, EveryUserEntryPointNeedsALogonAndEndsInAStatus) {
  Logoff();
  tdVKRVALIDATE v{};
  uint8_t names[300];
  EXPECT_EQ(VKRUserGetList(names, 3, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NOIANDA);
  uint16_t count = 7;
  EXPECT_EQ(VKRUserGetCount(&count, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NOIANDA);
  // The count is reset to 0 on failure, even though it was preset to 7.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Add("x", VKR_CLASS_SECONDARY, "pw-123").iReturn, VKR_NOIANDA);
  EXPECT_EQ(VKRUserDelete("ALICE", &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NOIANDA);
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  // Asking for zero names is VKR_BADCOUNT.
  EXPECT_EQ(VKRUserGetList(names, 0, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_BADCOUNT);
  ASSERT_EQ(VKRUserGetCount(&count, &v), 1);
  EXPECT_EQ(count, 3);  // the kernel, alice and the guest
  ASSERT_EQ(VKRUserGetList(names, 3, &v), 1);
  std::vector<std::string> got;
  // Each name sits in its own 100-byte slot and ends with a terminator.
  for (int i = 0; i < 3; ++i) got.emplace_back(reinterpret_cast<char*>(names) + 100 * i);
  // Sorted because the test does not rely on the list's order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"ALICE", "GUEST", "VKR_KERNEL"}));
}

TEST_F(LogonTest, DeleteRenameAndTheDeletedList) {
  AddBob();
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  tdVKRUSER bob = Get("BOB");
  // Renaming goes through VKRUserSet with a record fetched under the old name, so all its other
  // fields are kept.
  std::strcpy(bob.szName, "ROBERT");
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRUserSet(&bob, &v), 1) << v.iReturn;
  tdVKRUSER probe{};
  std::strcpy(probe.szName, "BOB");
  // An unknown name returns 0 but leaves iReturn at 0: not found is not an error status.
  EXPECT_EQ(VKRUserGet(&probe, &v), 0);
  EXPECT_EQ(+v.iReturn, 0);
  Logoff();
  EXPECT_EQ(Logon("robert", "bob-pw-2").iReturn, 0) << "the keys moved with the name";
  Logoff();
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  ASSERT_EQ(VKRUserDelete("robert", &v), 1);
  // Deleting a name that no longer exists still returns 1.
  EXPECT_EQ(VKRUserDelete("robert", &v), 1) << "a missing name changes nothing";
  // The deleted list is sorted, which binary_search relies on; each entry is a 20-byte user id.
  const auto& deleted = vkr::Accounts().DeletedUsers();
  std::array<uint8_t, 20> id;
  std::memcpy(id.data(), &bob.tUserId, 20);
  EXPECT_TRUE(std::binary_search(deleted.begin(), deleted.end(), id));
  uint8_t foreign[20];
  std::memset(foreign, 0x5A, sizeof foreign);
  // Any 20-byte id can be added, even one that no local user has.
  ASSERT_EQ(VKRUserAddDeleteList(foreign, &v), 1);
  std::memcpy(id.data(), foreign, 20);
  EXPECT_TRUE(std::binary_search(deleted.begin(), deleted.end(), id));
  Logoff();
  // The deleted user can no longer log on.
  EXPECT_EQ(Logon("robert", "bob-pw-2").iReturn, VKR_LOGINFAILURE);
}

TEST_F(LogonTest, ChangingAUserKeepsTheFlagsItsKeysOpenBy) {
  AddBob();
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  tdVKRUSER bob = Get("BOB");
  // Both flags are changed through VKRUserSet, yet the next logon is a plain success with no
  // VKR_PW_ADMINSET, so the stored values are kept.
  bob.bAdminReset = 1;
  bob.bCaseSensitive = 0;
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRUserSet(&bob, &v), 1);
  Logoff();
  EXPECT_EQ(Logon("bob", "bob-pw-2").iReturn, 0) << "not locked out of his own keys";
}

TEST_F(LogonTest, LivesOfZeroDaysSetNoLimit) {
  AddBob();
  // Zero for both lives turns off both limits, so 400 days later the logon neither asks for a
  // change nor disables.
  Policy().iMinLife = 0;
  Policy().iMaxLife = 0;
  orv::ShiftClock(400 * kDay);
  VKRBOOL result = 0;
  EXPECT_EQ(Logon("bob", "bob-pw-2", &result).iReturn, 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(+Get("BOB").bDisabled, 0);
}

TEST_F(LogonTest, AUserThatIsNotDosLoggableLogsOn) {
  tdVKRUSER u{};
  std::strcpy(u.szName, "NODOS");
  u.iClass = VKR_CLASS_SECONDARY;
  u.iCreation = VKR_CREATED_HERE;
  // A user not kept for the DOS logon is still added, and its first logon behaves as for any
  // password set by an administrator.
  u.bDosLoggable = 0;
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRUserAdd(&u, "nodos-1", &v), 1);
  Logoff();
  v = Logon("nodos", "nodos-1");
  EXPECT_EQ(+v.iReturn, VKR_PWCHANGE);
  EXPECT_EQ(+v.iReason, VKR_PW_ADMINSET);
}

TEST_F(LogonTest, ATamperedUserRecordRefusesOnlyThatUser) {
  AddBob();
  // Close the files, change one byte of BOB's description in the user file.
  tdVKRVALIDATE v{};
  // VKRTerm closes the files so their bytes can be edited on disk; clearing the current user keeps
  // ALICE from carrying over.
  VKRTerm(&v);
  vkr::Accounts().ClearCurrentUser();
  auto bytes = orvtest::ReadFileBytes(File("QDUSER.ORV"));
  const std::string desc_anchor = "BOB";
  // The first occurrence of "BOB" in the file is taken as the record's name.
  auto it = std::search(bytes.begin(), bytes.end(), desc_anchor.begin(), desc_anchor.end());
  ASSERT_NE(it, bytes.end());
  it[150] ^= 0x01;  // inside the record's fixed part, past the name
  orvtest::WriteFileBytes(File("QDUSER.ORV"), bytes);
  // Reopening reads the edited file.
  VKRInit(&v);
  v = Logon("bob", "bob-pw-2");
  // Only BOB's record fails its signature check; ALICE still logs on.
  EXPECT_EQ(+v.iReturn, VKR_BADSIGNATURE);
  EXPECT_EQ(Current(), "");
  EXPECT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
}

TEST_F(LogonTest, ALogonPublishedInTheSharedStateIsRecoveredByVKRInit) {
  // This process forgets its logon but not the shared one: the next
  // VKRInit finds ALICE there and logs on as her without a password.
  vkr::Accounts().ClearCurrentUser();
  EXPECT_EQ(Current(), "");
  tdVKRVALIDATE v{};
  // 77 is a marker that lets the test see whether VKRInit writes iReturn.
  v.iReturn = 77;
  EXPECT_EQ(VKRInit(&v), 1);
  EXPECT_EQ(+v.iReturn, 0);
  EXPECT_EQ(Current(), "ALICE");
  // A logoff withdraws it: nothing to recover.
  Logoff();
  v.iReturn = 77;
  VKRInit(&v);
  // With nothing published, VKRInit leaves iReturn untouched.
  EXPECT_EQ(+v.iReturn, 77);
  EXPECT_EQ(Current(), "");
}

TEST_F(LogonTest, ARecoveryOfADeletedUserFailsWithLoginFailure) {
  AddBob();
  ASSERT_EQ(Logon("bob", "bob-pw-2").iReturn, 0);
  vkr::Accounts().ClearCurrentUser();  // bob stays published
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRUserDelete("bob", &v), 1);
  vkr::Accounts().ClearCurrentUser();  // alice is published now: publish bob again
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  // A record holding only the name BOB is published as the logged-on user, even though BOB was
  // deleted.
  vkr::CVKRUser bob;
  bob.SetName("BOB");
  vkr::Accounts().PublishLoggedOnUser(bob);
  vkr::Accounts().ClearCurrentUser();
  EXPECT_EQ(VKRInit(&v), 1);
  // VKRInit still returns 1, but the recovery reports VKR_LOGINFAILURE and logs nobody on.
  EXPECT_EQ(+v.iReturn, VKR_LOGINFAILURE);
  EXPECT_EQ(Current(), "");
}

}  // namespace
}  // namespace accountstest
