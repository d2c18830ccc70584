// `orvessa folder` and `orvessa never-encrypt` end to end: a workstation made
// by init, alice logged on, a folder made a Wardfold folder, its rule changed,
// a damaged list refused, the folder removed with its files decrypted.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>
#include <string>

#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace orvtest {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes and copies them unchanged into a string, so embedded zero bytes
// are kept.
std::string Read(const fs::path& p) {
  std::vector<uint8_t> b = ReadFileBytes(p);
  return std::string(b.begin(), b.end());
}

void Write(const fs::path& p, const std::string& s) { WriteFileBytes(p, std::vector<uint8_t>(s.begin(), s.end())); }

// Compares 15 bytes starting at offset 6 with a fixed marker. A file of 6 to 20 bytes just yields
// false. A file shorter than 6 bytes makes substr throw std::out_of_range, so call it only on
// files known to be longer.
bool Labelled(const fs::path& p) { return Read(p).substr(6, 15) == "Quorvane RAZOVU"; }

class FolderCliTest : public RootTest {
 protected:
  // Each test starts from a workstation made by init with alice as its user, alice logged on, and
  // bob added. dir_ is a fresh empty folder whose path goes through fs::canonical, so the strings
  // compared with `folder list` output are absolute with links resolved.
  void SetUp() override {
    RootTest::SetUp();
    CliOptions o;
    // The one options object is reused: its input holds alice's password for both init and login,
    // then is switched to bob's before `user add`.
    o.input = "alice-pw1\n";
    ASSERT_EQ(RunCli({"init", "--user", "alice", "--key-bits", "512", "--min-length", "6", "--password-stdin"}, o).code,
              0);
    ASSERT_EQ(RunCli({"login", "alice", "--password-stdin"}, o).code, 0);
    o.input = "bob-pw-1\n";
    ASSERT_EQ(RunCli({"user", "add", "bob", "--password-stdin"}, o).code, 0);
    dir_ = fs::canonical(work_.path()) / "secret";
    fs::create_directory(dir_);
  }
  // Logs out first, then gives owner write permission back to every entry under work_ before the
  // base teardown. The error_code overloads keep a failed entry from throwing.
  void TearDown() override {
    RunCli({"logout"});
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(work_.path(), ec)) {
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    }
    RootTest::TearDown();
  }
  TempDir work_;
  fs::path dir_;
};

TEST_F(FolderCliTest, AddRuleSyncRemove) {
  Write(dir_ / "a.txt", "alpha");
  Write(dir_ / "tool.exe", "program");
  Write(dir_ / "empty", "");
  fs::create_directory(dir_ / "sub");
  Write(dir_ / "sub" / "b.txt", "beta");

  // Only a.txt is counted as encrypted: the .exe, the empty file and the file in the subfolder are
  // all expected to stay as they were.
  CliResult r = RunCli({"folder", "add", dir_.string(), "-r", "bob", "-m", "blowfish-cbc"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("1 encrypted"), std::string::npos) << r.out;
  EXPECT_TRUE(Labelled(dir_ / "a.txt"));
  EXPECT_EQ(Read(dir_ / "tool.exe"), "program");
  EXPECT_EQ(Read(dir_ / "sub" / "b.txt"), "beta");
  EXPECT_EQ(Read(dir_ / "empty"), "");
  r = RunCli({"folder", "list"});
  // Each list line is the mode, a tab, then the folder path.
  EXPECT_EQ(r.out, "in-line\t" + dir_.string() + "\n");
  // Adding a folder that is already in the list exits 1.
  EXPECT_EQ(RunCli({"folder", "add", dir_.string()}).code, 1);
  // A refused rule changes nothing: no entry, no rule, the file as it was.
  const fs::path other = dir_ / "sub";
  r = RunCli({"folder", "add", other.string(), "-r", "nobody"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("user nobody"), std::string::npos) << r.err;
  EXPECT_EQ(RunCli({"folder", "list"}).out, "in-line\t" + dir_.string() + "\n");
  EXPECT_FALSE(fs::exists(other / "~ Files in this folder are automatically encrypted and decrypted.acl"));
  EXPECT_EQ(Read(other / "b.txt"), "beta");
  // An empty folder name is a usage error (exit 2), not a failure of the operation (exit 1).
  r = RunCli({"folder", "add", ""});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("the folder name is empty"), std::string::npos) << r.err;

  const std::string before = Read(dir_ / "a.txt");
  // With no -r the rule drops bob, and the file is rewritten with a new label; --quiet suppresses
  // the summary.
  r = RunCli({"folder", "rule", dir_.string(), "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(Read(dir_ / "a.txt"), before);  // bob is no longer in the file's label
  EXPECT_EQ(RunCli({"folder", "sync", dir_.string()}).code, 0);

  // --decrypt puts the plain text back, and the folder leaves both the list and its rule file.
  r = RunCli({"folder", "remove", dir_.string(), "--decrypt"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Read(dir_ / "a.txt"), "alpha");
  EXPECT_EQ(RunCli({"folder", "list"}).out, "");
  EXPECT_FALSE(fs::exists(dir_ / "~ Files in this folder are automatically encrypted and decrypted.acl"));
}

// One byte of the folder list is overwritten. Both reading the list and adding to it must refuse,
// and the refused add must leave the damaged bytes exactly as they were.
TEST_F(FolderCliTest, DamagedListIsRefusedAndKept) {
  ASSERT_EQ(RunCli({"folder", "add", dir_.string()}).code, 0);
  const fs::path list = root() / "SECURDIR.LST";
  std::string bytes = Read(list);
  bytes[4] = 'X';
  Write(list, bytes);
  CliResult r = RunCli({"folder", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("changed or damaged"), std::string::npos) << r.err;
  fs::path other = dir_.parent_path() / "other";
  fs::create_directory(other);
  r = RunCli({"folder", "add", other.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("changed or damaged"), std::string::npos) << r.err;
  EXPECT_EQ(Read(list), bytes);
}

TEST_F(FolderCliTest, NeverEncryptPatterns) {
  ASSERT_EQ(RunCli({"never-encrypt", "add", "*.log"}).code, 0);
  // Patterns compare without regard to case: the upper-case spelling counts as a duplicate, still
  // exits 0, and only the first spelling is listed.
  ASSERT_EQ(RunCli({"never-encrypt", "add", "*.LOG"}).code, 0);  // already there
  EXPECT_EQ(RunCli({"never-encrypt", "list"}).out, "*.log\n");
  Write(dir_ / "x.log", "log");
  Write(dir_ / "x.doc", "doc");
  ASSERT_EQ(RunCli({"folder", "add", dir_.string()}).code, 0);
  EXPECT_EQ(Read(dir_ / "x.log"), "log");
  EXPECT_TRUE(Labelled(dir_ / "x.doc"));
  // Built-in patterns appear only with --builtin, tagged after a tab, and removing one fails with
  // exit 1.
  EXPECT_NE(RunCli({"never-encrypt", "list", "--builtin"}).out.find("*.exe\t(built-in)\n"), std::string::npos);
  EXPECT_EQ(RunCli({"never-encrypt", "remove", "*.exe"}).code, 1);
  EXPECT_EQ(RunCli({"never-encrypt", "remove", "*.Log"}).code, 0);
  EXPECT_EQ(RunCli({"never-encrypt", "list"}).out, "");
  EXPECT_EQ(RunCli({"never-encrypt", "add"}).code, 2);
  RunCli({"logout"});
  EXPECT_EQ(RunCli({"never-encrypt", "add", "*.tmp"}).code, 1);  // changing the list needs a logon
}

}  // namespace
}  // namespace orvtest
