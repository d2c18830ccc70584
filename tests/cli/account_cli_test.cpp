// The account commands end to end: a workstation made by init, a logon that
// outlives the login command, users, refusals, logout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/cli/cli_fixture.h"
#include "tests/support/test_support.h"

namespace orvtest {
namespace {

namespace fs = std::filesystem;

class AccountCliTest : public CliRootTest {
 protected:
  fs::path Run_(const char* name) const { return root() / "run" / name; }
};

TEST_F(AccountCliTest, InitLoginAddRefuseLogoutAcrossProcesses) {
  Init();
  EXPECT_EQ(Run({"whoami"}).out, "nobody\n");
  CliResult r = Run({"login", "alice", "--password-stdin"}, "alice-pw1\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "logged on as ALICE\n");
  // Another process finds the logon.
  r = Run({"whoami"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "ALICE (primary user)\n");
  // The holder's files are the user's alone.
  for (const char* f : {"holder.sock", "holder.pid"}) {
    struct stat st;
    ASSERT_EQ(::stat(Run_(f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  r = Run({"user", "add", "bob", "--password-stdin"}, "bob-pw-1\n");
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"user", "list"});
  EXPECT_NE(r.out.find("BOB\n"), std::string::npos);
  r = Run({"user", "show", "bob"});
  EXPECT_NE(r.out.find("class           secondary"), std::string::npos) << r.out;
  // A wrong current password is refused, with the library's words and code.
  r = Run({"passwd", "--password-stdin"}, "not-it\nnew-pw-2\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("LoginFailure"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("code 9"), std::string::npos) << r.err;
  // A secondary user may not be made a super user by the command line either.
  r = Run({"user", "add", "eve", "--class", "super", "--password-stdin"}, "eve-pw-1\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("code 31"), std::string::npos) << r.err;

  r = Run({"logout"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Run({"whoami"}).out, "nobody\n");
  EXPECT_FALSE(fs::exists(Run_("holder.sock")));
  r = Run({"login", "bob", "--password-stdin"}, "wrong-pw\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("code 9"), std::string::npos) << r.err;
  EXPECT_EQ(Run({"whoami"}).out, "nobody\n");
  // Bob's first logon asks for a password of his own, and keeps him on.
  r = Run({"login", "bob", "--password-stdin"}, "bob-pw-1\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("orvessa passwd"), std::string::npos) << r.err;
  r = Run({"passwd", "--password-stdin"}, "bob-pw-1\nbob-pw-2\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Run({"whoami"}).out, "BOB (secondary user)\n");
}

TEST_F(AccountCliTest, AKilledHolderEndsTheLogon) {
  Init();
  ASSERT_EQ(Run({"login", "alice", "--password-stdin"}, "alice-pw1\n").code, 0);
  std::ifstream f(Run_("holder.pid"));
  int pid = 0;
  f >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // The hold goes with the process; a loaded machine may take a moment to
  // finish it off.
  std::string who;
  for (int i = 0; i < 50; ++i) {
    CliResult r = Run({"whoami"});
    who = r.out;
    if (who == "nobody\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(who, "nobody\n");
}

TEST_F(AccountCliTest, ARootTooDeepForASocketAddressStillHoldsALogon) {
  // A socket address holds 107 bytes; a root in a deep home folder is longer.
  fs::path deep = root() / std::string(60, 'd') / std::string(60, 'e');
  ASSERT_GT((deep / "run" / "holder.sock").string().size(), 108u);
  fs::create_directories(deep);
  CliOptions o;
  o.env["ORVESSA_ROOT"] = deep.string();
  auto run = [&](const std::vector<std::string>& args, const std::string& input = "") {
    o.input = input;
    return RunCli(args, o);
  };
  CliResult r = run({"init", "--user", "alice", "--key-bits", "512", "--min-length", "6", "--password-stdin"},
                    "alice-pw1\n");
  ASSERT_EQ(r.code, 0) << r.err;
  r = run({"login", "alice", "--password-stdin"}, "alice-pw1\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(run({"whoami"}).out, "ALICE (primary user)\n");
  EXPECT_TRUE(fs::exists(deep / "run" / "holder.sock"));
  r = run({"logout"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "logged off\n");
  EXPECT_EQ(run({"whoami"}).out, "nobody\n");
}

TEST_F(AccountCliTest, UsageAndRefusals) {
  EXPECT_EQ(Run({"init"}).code, 2);
  EXPECT_EQ(Run({"init", "--user", "x", "--key-bits", "100"}).code, 2);
  EXPECT_EQ(Run({"login"}).code, 2);
  EXPECT_EQ(Run({"user", "add"}).code, 2);
  EXPECT_EQ(Run({"user", "add", "x", "--class", "boss"}).code, 2);
  EXPECT_EQ(Run({"whoami"}).code, 1) << "no workstation yet";
  Init();
  CliResult r = Run({"init", "--user", "other", "--password-stdin"}, "other-pw\n");
  EXPECT_EQ(r.code, 1) << "an existing workstation is kept";
  EXPECT_EQ(Run({"user", "list"}).code, 1) << "nobody logged on";
  std::string huge(3000, 'p');
  r = Run({"login", "alice", "--password-stdin"}, huge + "\n");
  EXPECT_EQ(r.code, 1);
  r = Run({"policy", "show"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("minimum length      6"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orvtest
