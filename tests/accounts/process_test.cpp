// Several processes at once on one workstation: each takes over the shared
// logon and adds users; none loses another's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/accounts/accounts_host.h"
#include "core/storage/databases.h"
#include "tests/accounts/workstation.h"

namespace accountstest {
namespace {

constexpr int kProcesses = 4;
constexpr int kUsersEach = 50;

std::string UserName(int process, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "P%dU%d", process, n);
  return name;
}

class ProcessTest : public WorkstationTest {};

TEST_F(ProcessTest, FourProcessesAddFiftyUsersEachAndAllVerify) {
  Create();
  ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  int pids[kProcesses];
  for (int p = 0; p < kProcesses; ++p) {
    pids[p] = orvtest::StartChild([p] {
      // A session of its own (its own open files), logged on through the
      // shared state as every later process is.
      vkr::Accounts().ClearCurrentUser();
      tdVKRVALIDATE v{};
      VKRTerm(&v);
      // Starting up reads the files without a lock while the other
      // processes start up and append: each start-up must find the
      // logged-on user and every key it needs at the first try.
      v = tdVKRVALIDATE{};
      if (!VKRInit(&v) || v.iReturn != 0) {
        std::fprintf(stderr, "process %d: start-up %u/%u\n", p, v.iReturn, v.iReason);
        return 10;
      }
      for (int n = 0; n < kUsersEach; ++n) {
        // Not kept for the DOS logon: its fixed-size file holds about a hundred.
        tdVKRUSER u{};
        std::string name = UserName(p, n), password = "pw-" + std::to_string(n);
        std::memcpy(u.szName, name.data(), name.size());
        u.iClass = VKR_CLASS_SECONDARY;
        u.iCreation = VKR_CREATED_HERE;
        tdVKRVALIDATE s{};
        if (!VKRUserAdd(&u, password.c_str(), &s)) {
          std::fprintf(stderr, "%s: %u/%u\n", UserName(p, n).c_str(), s.iReturn, s.iReason);
          return 20;
        }
      }
      return 0;
    });
  }
  for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(orvtest::WaitChild(pids[p]), 0) << "process " << p;

  uint16_t count = 0;
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRUserGetCount(&count, &v), 1);
  EXPECT_EQ(count, 3 + kProcesses * kUsersEach);
  for (int p = 0; p < kProcesses; ++p) {
    for (int n = 0; n < kUsersEach; ++n) {
      vkr::CVKRUser u;
      u.SetName(UserName(p, n));
      EXPECT_NO_THROW(vkr::UserDatabase().ReadUser(u, true)) << UserName(p, n);
    }
  }
  // And each logs on with the password it was given.
  Logoff();
  EXPECT_EQ(Logon(UserName(3, 49), "pw-49").iReason, VKR_PW_ADMINSET);
}

}  // namespace
}  // namespace accountstest
