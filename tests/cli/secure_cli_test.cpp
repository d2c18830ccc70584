// encrypt, label, decrypt and recover end to end: a workstation made by
// init, files encrypted by alice for bob, opened by bob in a logon of his
// own, refused to carol, and several files per call with one failing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/cli/cli_fixture.h"
#include "tests/support/test_support.h"

namespace orvtest {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

class SecureCliTest : public CliRootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    files_ = root() / "files";
    fs::create_directories(files_);
  }
  std::string F(const char* name) const { return (files_ / name).string(); }
  fs::path files_;
};

TEST_F(SecureCliTest, EncryptForTwoUsersLabelAndDecryptByTheSecond) {
  Init();
  CliResult r;
  Login("alice", "alice-pw1");
  ASSERT_EQ(Run({"user", "add", "bob", "--password-stdin"}, "bob-pw-1\n").code, 0);
  ASSERT_EQ(Run({"user", "add", "carol", "--password-stdin"}, "carol-pw-1\n").code, 0);

  const std::string text = "Minutes: for alice and bob only.\n";
  WriteText(F("minutes.txt"), text);
  WriteText(F("other.txt"), "second file\n");
  WriteText(F("empty.txt"), "");
  // Several files, one of which cannot be encrypted: exit 1, the others done.
  r = Run({"encrypt", "-q", "-r", "bob", "-m", "blowfish-cbc", F("minutes.txt"), F("empty.txt"), F("missing.txt"),
           F("other.txt")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("encrypt " + F("empty.txt") + ": the file is empty"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("encrypt " + F("missing.txt") + ": not a file"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("minutes.txt"), std::string::npos) << r.err;
  EXPECT_NE(ReadText(F("minutes.txt")), text);
  EXPECT_NE(ReadText(F("other.txt")), "second file\n");
  EXPECT_EQ(ReadText(F("empty.txt")), "");

  r = Run({"label", F("minutes.txt")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("method:    1014 (Blowfish CBC)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("member:    ALICE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("member:    BOB"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("CAROL"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("writer:    ALICE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("signature: verifies"), std::string::npos) << r.out;
  // A label changed by one byte does not verify.
  {
    std::fstream f(F("other.txt"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('!');
  }
  r = Run({"label", F("other.txt")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("signature: does NOT verify"), std::string::npos) << r.out;
  EXPECT_EQ(Run({"label", F("empty.txt")}).code, 1);

  // carol is not in the label: refused, and the file stays encrypted.
  Login("carol", "carol-pw-1");
  const std::string encrypted = ReadText(F("minutes.txt"));
  r = Run({"decrypt", "-q", F("minutes.txt")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("not among the users"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(F("minutes.txt")), encrypted);

  // bob, the second member, opens it in a logon of his own.
  Login("bob", "bob-pw-1");
  r = Run({"decrypt", "-q", F("minutes.txt")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadText(F("minutes.txt")), text);
  // A file that is not encrypted is a failure of its own line.
  r = Run({"decrypt", "-q", F("empty.txt")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("label cannot be read"), std::string::npos) << r.err;

  // Nothing of the operations is left behind.
  for (const auto& e : fs::directory_iterator(files_)) {
    const std::string n = e.path().filename().string();
    EXPECT_TRUE(n[0] != '~') << n;
  }
}

TEST_F(SecureCliTest, RecoverPutsTheOriginalBackAndNeedsNoLogon) {
  // A journal of an encryption that was cut off before the new file was whole.
  WriteText(F("~ENC0abc.BAK"), "the original\n");
  WriteText(F("report.txt"), "partial");
  std::string journal = std::string("ORVJNL\x01\x00", 8) + "E" + std::string("\x01\0\0\0\0\0\0", 7);
  const std::string name = "report.txt";
  journal += std::string(1, static_cast<char>(name.size())) + std::string(3, '\0') + name;
  WriteText(F("~ENC0abc.JNL"), journal);
  CliResult r = Run({"recover", files_.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, files_.string() + ": 1 restored, 0 finished\n");
  EXPECT_EQ(ReadText(F("report.txt")), "the original\n");
  EXPECT_FALSE(fs::exists(F("~ENC0abc.BAK")));
  EXPECT_FALSE(fs::exists(F("~ENC0abc.JNL")));
  r = Run({"recover", F("nowhere")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Run({"encrypt"}).code, 2);
}

}  // namespace
}  // namespace orvtest
