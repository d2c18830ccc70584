// user export, user import and console report end to end: a user exported
// at one root logs on at another with the same password.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace orvtest {
namespace {

// Copies the bytes unchanged into a string, for use as stdin.
std::string ToString(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

class TransferCliTest : public RootTest {
 protected:
  // Logs out at other_'s folder and at the default root. The results are ignored, so a root that
  // was never initialized does not fail the teardown.
  void TearDown() override {
    Run({"logout"}, "", other_.dir());
    Run({"logout"});
    RootTest::TearDown();
  }
  // Runs in this test's root, or in `root` when given.
  CliResult Run(const std::vector<std::string>& args, const std::string& input = "", const std::string& root = "") {
    // An empty root sets no ORVESSA_ROOT, so the run uses the root RunCli gives by default.
    CliOptions o;
    o.input = input;
    if (!root.empty()) o.env["ORVESSA_ROOT"] = root;
    return RunCli(args, o);
  }
  // Makes the workstation and logs the user on with the same password. A failed ASSERT returns
  // only from this helper, so the calling test continues after it.
  void Init(const std::string& user, const std::string& password, const std::string& root = "") {
    CliResult r = Run({"init", "--user", user, "--key-bits", "512", "--min-length", "6", "--password-stdin"},
                      password + "\n", root);
    ASSERT_EQ(r.code, 0) << r.err;
    r = Run({"login", user, "--password-stdin"}, password + "\n", root);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  TempDir other_;
};

TEST_F(TransferCliTest, ExportedUserLogsOnAtAnotherRoot) {
  Init("alice", "alice-pw1");
  ASSERT_EQ(Run({"user", "add", "bob", "--password-stdin"}, "bob-pw-1\n").code, 0);
  const std::string bob = (other_.path() / "bob.rec").string();
  const std::string alice = (other_.path() / "alice.rec").string();
  // Exporting with the private key to a file and exporting without it to stdout are both expected
  // to give 8192 bytes.
  CliResult r = Run({"user", "export", "bob", "--private-key", "-o", bob});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::filesystem::file_size(bob), 8192u);
  r = Run({"user", "export", "alice"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.size(), 8192u) << "stdout by default";
  WriteFileBytes(alice, std::vector<uint8_t>(r.out.begin(), r.out.end()));
  // "-o -" selects stdout; for an unknown user nothing at all is written there.
  r = Run({"user", "export", "nobody", "-o", "-"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no user nobody"), std::string::npos) << r.err;

  const std::string b = other_.dir() + "ws";
  std::filesystem::create_directory(b);
  Init("carol", "carol-pw1", b);
  // Bob's record cannot be imported at the second root yet. The error text must contain "16".
  r = Run({"user", "import", bob}, "", b);
  EXPECT_EQ(r.code, 1) << "alice signed it and is no user here";
  EXPECT_NE(r.err.find("16"), std::string::npos) << r.err;
  // Alice is imported first, from stdin, as keylist and unsigned. After that the same import of
  // bob succeeds as secondary, so this order is required.
  r = Run({"user", "import", "--class", "keylist", "--accept-unsigned", "-"}, ToString(ReadFileBytes(alice)), b);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "user ALICE imported (keylist)\n");
  r = Run({"user", "import", bob}, "", b);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "user BOB imported (secondary)\n");
  ASSERT_EQ(Run({"logout"}, "", b).code, 0);
  // Bob logs on at the second root with the password set at the first root.
  r = Run({"login", "bob", "--password-stdin"}, "bob-pw-1\n", b);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "logged on as BOB\n");
  r = Run({"whoami"}, "", b);
  EXPECT_NE(r.out.find("BOB"), std::string::npos) << r.out;
}

TEST_F(TransferCliTest, RefusesWhatIsNoRecordAndAReportWithoutConsole) {
  Init("alice", "alice-pw1");
  const std::string junk = (other_.path() / "junk").string();
  WriteFileBytes(junk, std::vector<uint8_t>(9000, 1));
  // Neither a 9000-byte nor a 100-byte file of repeated bytes is accepted as a record; both exit
  // 1.
  EXPECT_EQ(Run({"user", "import", junk}).code, 1);
  WriteFileBytes(junk, std::vector<uint8_t>(100, 1));
  EXPECT_EQ(Run({"user", "import", junk}).code, 1);
  CliResult r = Run({"console", "report"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("does not report to a console"), std::string::npos) << r.err;
}

TEST_F(TransferCliTest, AWorkstationReportsItsPrimaryUserToTheConsoleItIsGiven) {
  Init("alice", "alice-pw1");
  const std::string db = (other_.path() / "console.db").string();
  ASSERT_EQ(Run({"console", "init", "--db", db}).code, 0);
  // The console database exists but the policy is still off, so reporting fails until
  // console-report=on is set.
  CliResult r = Run({"console", "report", "--db", db});
  EXPECT_EQ(r.code, 1) << "the policy does not say to report yet";
  r = Run({"policy", "set", "console-report=on"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"console", "report", "--db", db});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "primary user reported to the console\n");
  // Without --db the report goes to the console used by the previous successful report.
  r = Run({"console", "report"});
  ASSERT_EQ(r.code, 0) << "the console recorded before is used: " << r.err;
  r = Run({"console", "workstations", "--db", db});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("ALICE"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orvtest
