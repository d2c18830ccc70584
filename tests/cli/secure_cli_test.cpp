// encrypt, label, decrypt and recover end to end: a workstation made by
// init, files encrypted by alice for bob, opened by bob in a logon of his
// own, refused to carol, and several files per call with one failing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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


// Many files, in batches that share their waits for the disk: files in two
// folders, with files among them that cannot be done. Each of those has its
// line, in the order of the files; the others are done.
TEST_F(SecureCliTest, ManyFilesInTwoFoldersEachFailureOnItsOwnLineInOrder) {
  ASSERT_EQ(Run({"init", "--user", "alice", "--key-bits", "512", "--password-stdin"}, "alice-pw1\n").code, 0);
  Login("alice", "alice-pw1");
  ASSERT_EQ(Run({"user", "add", "bob", "--password-stdin"}, "bob-pw-1\n").code, 0);
  const fs::path other = root() / "other";
  fs::create_directories(other);
  std::vector<std::string> args = {"encrypt", "-q", "-r", "bob"}, files, texts;
  std::string expected;
  for (int i = 0; i < 150; ++i) {
    std::string name = "n";
    name += std::to_string(i);
    const std::string path = ((i % 2 ? other : files_) / name).string();
    std::string text(1 + i * 37 % 5000, static_cast<char>('a' + i % 26));
    if (i == 10) {
      text.clear();
      expected += "orvessa: encrypt " + path + ": the file is empty: there is nothing to encrypt\n";
    } else if (i == 70) {
      fs::create_directory(path);
      expected += "orvessa: encrypt " + path + ": not a file it can work on (missing, a folder, a link, a device, hard-linked)\n";
    } else if (i == 100) {
      expected += "orvessa: encrypt " + path + ": not a file it can work on (missing, a folder, a link, a device, hard-linked)\n";
    }
    if (i != 70 && i != 100) WriteText(path, text);
    files.push_back(path);
    texts.push_back(text);
    args.push_back(path);
  }
  CliResult r = Run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, expected);
  for (size_t i = 0; i < files.size(); ++i) {
    if (i == 10 || i == 70 || i == 100) continue;
    EXPECT_NE(ReadText(files[i]), texts[i]) << files[i];
  }

  // bob decrypts them all: the never-encrypted ones fail on their lines.
  Login("bob", "bob-pw-1");
  args = {"decrypt", "-q"};
  args.insert(args.end(), files.begin(), files.end());
  r = Run(args);
  EXPECT_EQ(r.code, 1);
  const std::string lines[] = {
      "orvessa: decrypt " + files[10] + ": the file's label cannot be read (not encrypted, or damaged): ",
      "orvessa: decrypt " + files[70] + ": not a file it can work on (missing, a folder, a link, a device, hard-linked)\n",
      "orvessa: decrypt " + files[100] + ": not a file it can work on (missing, a folder, a link, a device, hard-linked)\n"};
  size_t at = 0;
  for (const std::string& line : lines) {
    ASSERT_EQ(r.err.compare(at, line.size(), line), 0) << r.err;
    at = r.err.find('\n', at) + 1;
  }
  EXPECT_EQ(at, r.err.size()) << r.err;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i == 70 || i == 100) continue;
    EXPECT_EQ(ReadText(files[i]), texts[i]) << files[i];
  }
  for (const fs::path& folder : {files_, other}) {
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_NE(e.path().filename().string()[0], '~');
  }
}

// The command killed at moments of a many-file run: `orvessa recover` puts
// every file back or finishes it, and nothing of the operations is left.
TEST_F(SecureCliTest, AKilledManyFileRunIsRecoveredFileByFile) {
  ASSERT_EQ(Run({"init", "--user", "alice", "--key-bits", "512", "--password-stdin"}, "alice-pw1\n").code, 0);
  Login("alice", "alice-pw1");
  const fs::path other = root() / "other";
  fs::create_directories(other);
  std::vector<std::string> files, texts;
  for (int i = 0; i < 200; ++i) {
    std::string name = "k";
    name += std::to_string(i);
    files.push_back(((i % 2 ? other : files_) / name).string());
    texts.push_back(std::string(3000 + i, static_cast<char>('A' + i % 26)));
  }
  const int delaysMs[] = {5, 30, 60, 100, 150, 220, 300, 400};
  int originals = 0, finished = 0;
  for (int delay : delaysMs) {
    SCOPED_TRACE(::testing::Message() << "killed after " << delay << " ms");
    for (size_t i = 0; i < files.size(); ++i) WriteText(files[i], texts[i]);
    std::vector<std::string> args = {ORVESSA_EXE, "encrypt", "-q"};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    for (const fs::path& folder : {files_, other}) {
      CliResult r = Run({"recover", folder.string()});
      ASSERT_EQ(r.code, 0) << r.err;
    }
    // Decrypting everything gives every text back: the files put back are
    // refused as not encrypted and stay as they are.
    std::vector<std::string> args2 = {"decrypt", "-q"};
    args2.insert(args2.end(), files.begin(), files.end());
    CliResult r = Run(args2);
    for (size_t i = 0; i < files.size(); ++i) ASSERT_EQ(ReadText(files[i]), texts[i]) << files[i];
    size_t refused = 0;
    for (size_t at = 0; (at = r.err.find("label cannot be read", at)) != std::string::npos; ++at) ++refused;
    originals += static_cast<int>(refused);
    finished += static_cast<int>(files.size() - refused);
    for (const fs::path& folder : {files_, other}) {
      for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        ASSERT_TRUE(n[0] != '~' || n.rfind("~TCH", 0) == 0) << n;
      }
    }
  }
  std::printf("files of killed runs: %d back to the original, %d finished\n", originals, finished);
  EXPECT_GT(originals, 0);
  EXPECT_GT(finished, 0);
}

}  // namespace
}  // namespace orvtest
