// The orvessa program end to end: exit codes, help, strict parsing, files
// and pipes, failures that must leave outputs alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace orvtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey16 = "00112233445566778899aabbccddeeff";
constexpr const char* kIv = "0102030405060708";

std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteText(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

std::string Random(size_t n, uint64_t seed) {
  TestRng rng(seed);
  std::vector<uint8_t> b = rng.Bytes(n);
  return std::string(b.begin(), b.end());
}

// Names in dir other than the ones given: temporaries left behind show up here.
std::vector<std::string> Others(const fs::path& dir, std::vector<std::string> known) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) left.push_back(name);
  }
  return left;
}

class CliTest : public RootTest {
 protected:
  fs::path Work(const std::string& name) const { return work_.path() / name; }
  std::string W(const std::string& name) const { return Work(name).string(); }
  TempDir work_;
};

TEST_F(CliTest, HelpAndVersionGoToStdoutWithExitZero) {
  const std::vector<std::vector<std::string>> helps = {
      {"--help"}, {"-h"}, {"help"}, {"cipher", "--help"}, {"cipher", "encrypt", "--help"},
      {"cipher", "decrypt", "-h"}, {"cipher", "methods", "--help"}, {"cipher", "keygen", "--help"},
      {"cipher", "hash", "--help"}, {"unzip", "--help"}, {"wipe", "--help"}, {"status", "--help"}, {"demo", "--help"},
      // --help wins over anything else on the line, even operands that are missing
      {"cipher", "encrypt", "-m", "1014", "--help"}, {"unzip", "-h"},
  };
  for (const auto& args : helps) {
    CliResult r = RunCli(args);
    std::string shown = ::testing::PrintToString(args);
    EXPECT_EQ(r.code, 0) << shown << r.err;
    EXPECT_NE(r.out.find("Usage: orvessa"), std::string::npos) << shown;
    EXPECT_EQ(r.err, "") << shown;
  }
  CliResult v = RunCli({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "orvessa " ORVESSA_VERSION "\n");
  // The program's help names every command of the table.
  CliResult top = RunCli({"--help"});
  for (const char* cmd : {"status", "cipher", "unzip", "demo"}) EXPECT_NE(top.out.find(cmd), std::string::npos);
  EXPECT_NE(RunCli({"unzip", "--help"}).out.find("VISIBLE to other users"), std::string::npos);
}

TEST_F(CliTest, UsageErrorsGoToStderrWithExitTwo) {
  WriteText(Work("in"), "data");
  struct Case {
    std::vector<std::string> args;
    const char* words;
  } cases[] = {
      {{}, "missing command"},
      {{"bogus"}, "unknown command 'bogus'"},
      {{"--bogus"}, "unknown option"},
      {{"encrypt"}, "expected at least one operand"},
      {{"encrypt", "-m", "nonsense", "f"}, "is not a cipher method"},
      {{"cipher"}, "missing command"},
      {{"cipher", "frobnicate"}, "unknown command 'cipher frobnicate'"},
      {{"cipher", "methods", "extra"}, "unexpected operand"},
      {{"cipher", "methods", "--all", "--all"}, "given twice"},
      {{"cipher", "encrypt", "--key-hex"}, "needs a value"},
      {{"cipher", "encrypt", "--quiet=yes"}, "takes no value"},
      {{"cipher", "encrypt", "-x"}, "unknown option -x"},
      {{"cipher", "encrypt", "--key-hex", kKey16, "--iv", kIv, W("in")}, "no method"},
      {{"cipher", "encrypt", "-m", "1014", "--key-hex", kKey16, "--iv", kIv, "a", "b"}, "too many operands"},
      {{"status", "now"}, "unexpected operand"},
      {{"unzip"}, "expected one operand"},
      {{"unzip", "a.zip", "-P", "x", "--password-stdin"}, "only one of -P and --password-stdin"},
  };
  for (const Case& c : cases) {
    CliResult r = RunCli(c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.code, 2) << shown << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << shown << ": " << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << shown << ": " << r.err;
    EXPECT_EQ(r.out, "") << shown;
  }
}

// Each loosely parsed input of old is refused, with the valid range in words.
TEST_F(CliTest, NumbersKeysAndIvsAreParsedStrictly) {
  WriteText(Work("in"), "some plaintext");
  WriteText(Work("key8"), "12345678");
  const std::string in = W("in");
  auto enc = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{"cipher", "encrypt", "-o", W("out")};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(in);
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    const char* words;
  } cases[] = {
      {enc({"-m", "1014abc", "--key-hex", kKey16, "--iv", kIv}), "not a cipher method"},
      {enc({"-m", "66550", "--key-hex", kKey16, "--iv", kIv}), "from 1000 to 1014"},
      {enc({"-m", "-64522", "--key-hex", kKey16, "--iv", kIv}), "not a cipher method"},
      {enc({"-m", " 1014", "--key-hex", kKey16, "--iv", kIv}), "not a cipher method"},
      {enc({"-m", "99999999999999999999999", "--key-hex", kKey16, "--iv", kIv}), "out of range"},
      {enc({"-m", "1000", "--key-hex", kKey16}), "does not encrypt"},
      {enc({"-m", "1007", "--key-hex", kKey16}), "does not encrypt"},
      {enc({"-m", "fastcrypt", "--key-hex", kKey16}), "does not encrypt"},
      {enc({"-m", "1006", "--key-hex", kKey16, "--iv", kIv}), "not available"},
      {enc({"-m", "1003", "--key-hex", kKey16}), "not available"},
      {enc({"-m", "1009", "--key-hex", kKey16, "--iv", kIv}), "not available"},
      {enc({"-m", "1001", "--key-hex", kKey16, "--iv", kIv}), "needs a key of exactly 8 bytes"},
      {enc({"-m", "1008", "--key-hex", "0011", "--iv", kIv}), "needs a key of exactly 16 bytes"},
      {enc({"-m", "1014", "--key-hex", std::string(146, 'a'), "--iv", kIv}), "1 to 72 bytes"},
      {enc({"-m", "1014", "--key-hex", "-1", "--iv", kIv}), "--key-hex: not a hex digit at position 1"},
      {enc({"-m", "1014", "--key-hex", "00112g", "--iv", kIv}), "--key-hex: not a hex digit at position 6"},
      {enc({"-m", "1014", "--key-hex", "001", "--iv", kIv}), "--key-hex: odd number of hex digits"},
      {enc({"-m", "1014", "--key-hex", "", "--iv", kIv}), "needs a key of 1 to 72 bytes"},
      {enc({"-m", "1014", "--key-hex", kKey16, "--iv", "01"}), "--iv: 1 bytes; method 1014 (Blowfish CBC) needs an IV of exactly 8 bytes"},
      {enc({"-m", "1014", "--key-hex", kKey16, "--iv", "010203040506070809"}), "exactly 8 bytes"},
      {enc({"-m", "1014", "--key-hex", kKey16, "--iv", "xx02030405060708"}), "--iv: not a hex digit"},
      {enc({"-m", "1014", "--key-hex", kKey16}), "needs --iv"},
      {enc({"-m", "rc4", "--key-hex", kKey16, "--iv", kIv}), "takes no IV"},
      {enc({"-m", "1014", "--iv", kIv}), "no key"},
      {enc({"-m", "1014", "--key-hex", kKey16, "--key-env", "K", "--iv", kIv}), "only one of"},
      {enc({"-m", "1014", "--key-env", "ORV_TEST_SURELY_UNSET", "--iv", kIv}), "is not set"},
      {enc({"-m", "1001", "--key-file", W("in"), "--iv", kIv}), "key file: 14 bytes"},
      {{"cipher", "keygen", "-o", W("k"), "--bits", "100"}, "512 to 16384"},
      {{"cipher", "keygen", "-o", W("k"), "--bits", "2048x"}, "not a number"},
      {{"cipher", "keygen", "-o", W("k"), "--bits", "-2048"}, "not a number"},
      {{"cipher", "keygen", "-o", W("k"), "--bits", "65536"}, "out of range"},
      {{"cipher", "keygen", "-o", W("k"), "--form", "txt"}, "neither pem nor der"},
      {{"cipher", "keygen"}, "give -o BASENAME"},
      {{"cipher", "keygen", "-o", "-"}, "not written to standard output"},
      {enc({"-m", "rc4", "--key-hex", kKey16, "-o", ""}), "given twice"},
      {{"cipher", "encrypt", "-m", "rc4", "--key-hex", kKey16, "-o", "", in}, "-o: empty file name"},
  };
  for (const Case& c : cases) {
    CliResult r = RunCli(c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.code, 2) << shown << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << shown << ": " << r.err;
  }
  // Nothing was written by any refused call.
  EXPECT_EQ(Others(work_.path(), {"in", "key8"}), std::vector<std::string>{});
}

// The bash completion offers every command the program lists.
TEST_F(CliTest, CompletionKnowsEveryCommand) {
  std::string script = ReadText(fs::path(ORV_SOURCE_DIR) / "cli" / "share" / "orvessa.bash");
  ASSERT_FALSE(script.empty());
  auto listed = [](const std::string& help) {
    std::vector<std::string> names;
    size_t at = help.find("Commands");
    for (size_t line = help.find('\n', at) + 1; line < help.size() && help.compare(line, 2, "  ") == 0;
         line = help.find('\n', line) + 1) {
      size_t end = help.find(' ', line + 2);
      names.push_back(help.substr(line + 2, end - line - 2));
    }
    return names;
  };
  auto line_of = [&](const std::string& var) {
    size_t at = script.find(var + "=\"");
    return at == std::string::npos ? std::string() : script.substr(at, script.find('\n', at) - at);
  };
  std::vector<std::string> top = listed(RunCli({"--help"}).out), cipher = listed(RunCli({"cipher", "--help"}).out);
  EXPECT_GE(top.size(), 18u);
  EXPECT_EQ(cipher.size(), 5u);
  for (const std::string& c : top) EXPECT_NE(line_of("local commands").find(c), std::string::npos) << c;
  for (const std::string& c : cipher)
    EXPECT_NE(line_of("local cipher_commands").find(c), std::string::npos) << c;
  const std::vector<std::string> console = listed(RunCli({"console", "--help"}).out);
  EXPECT_FALSE(console.empty());
  for (const std::string& c : console)
    EXPECT_NE(line_of("local console_commands").find(c), std::string::npos) << c;
  for (const char* family : {"policy", "audit"})
    for (const std::string& c : listed(RunCli({family, "--help"}).out))
      EXPECT_NE(line_of(std::string("local ") + family + "_commands").find(c), std::string::npos) << family << " " << c;
}

TEST_F(CliTest, MethodsCountMatchesRowsAndNamesWork) {
  CliResult r = RunCli({"cipher", "methods"});
  ASSERT_EQ(r.code, 0) << r.err;
  size_t rows = 0;
  for (size_t at = r.out.find("\n  10"); at != std::string::npos; at = r.out.find("\n  10", at + 1)) ++rows;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::to_string(rows) + " cipher methods available:");
  EXPECT_EQ(rows, 7u);
  EXPECT_EQ(r.out.find("not available"), std::string::npos);
  CliResult all = RunCli({"cipher", "methods", "--all"});
  EXPECT_NE(all.out.find("15 cipher methods defined, 7 available"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("1007   FastCrypt"), std::string::npos);

  // By number and by name (case, blanks and dashes ignored) is the same method.
  WriteText(Work("in"), "same either way");
  ASSERT_EQ(RunCli({"cipher", "encrypt", "-m", "1014", "--key-hex", kKey16, "--iv", kIv, "-o", W("a"), W("in")}).code, 0);
  ASSERT_EQ(RunCli({"cipher", "encrypt", "-m", "Blowfish-CBC", "--key-hex", kKey16, "--iv", kIv, "-o", W("b"), W("in")}).code, 0);
  EXPECT_EQ(ReadText(Work("a")), ReadText(Work("b")));
}

struct MethodCase {
  const char* method;
  size_t key_len;
  bool iv;
};
constexpr MethodCase kMethods[] = {
    {"1001", 8, true}, {"1002", 16, false}, {"1005", 16, true}, {"1008", 16, true},
    {"1012", 8, false}, {"1013", 8, true}, {"1014", 16, true},
};

TEST_F(CliTest, RoundTripsThroughFilesAndPipes) {
  // Sizes around the library's 16-bit pieces and the program's read chunk.
  const size_t sizes[] = {0, 1, 8, 65471, 65473, 16 * 65472 + 13};
  uint64_t seed = 1;
  for (const MethodCase& m : kMethods) {
    std::string key = Random(m.key_len, seed * 7919);
    WriteText(Work("key"), key);
    std::vector<std::string> common{"-m", m.method, "--key-file", W("key")};
    if (m.iv) common.insert(common.end(), {"--iv", kIv});
    for (size_t size : sizes) {
      std::string plain = Random(size, ++seed);
      WriteText(Work("plain"), plain);
      std::vector<std::string> enc{"cipher", "encrypt", "-o", W("sealed"), W("plain")};
      enc.insert(enc.begin() + 2, common.begin(), common.end());
      CliResult e = RunCli(enc);
      ASSERT_EQ(e.code, 0) << m.method << " " << size << e.err;
      std::string sealed = ReadText(Work("sealed"));
      if (size > 0) {
        EXPECT_NE(sealed, plain) << m.method;
      }
      // Back through stdin and stdout ('-' both ways), key from the environment as hex.
      std::vector<std::string> dec{"cipher", "decrypt", "-m", m.method, "--key-env", "ORV_KEY", "-q", "-", "-o", "-"};
      if (m.iv) dec.insert(dec.end(), {"--iv", kIv});
      CliOptions o;
      o.input = sealed;
      o.env["ORV_KEY"] = ToHex(std::vector<uint8_t>(key.begin(), key.end()));
      CliResult d = RunCli(dec, o);
      ASSERT_EQ(d.code, 0) << m.method << " " << size << d.err;
      EXPECT_TRUE(d.out == plain) << m.method << " " << size;
    }
  }
}

TEST_F(CliTest, FailedRunLeavesExistingOutputAlone) {
  std::string plain = Random(100000, 3);
  WriteText(Work("plain"), plain);
  std::vector<std::string> base{"-m", "1001", "--key-hex", "0123456789abcdef", "--iv", kIv};
  auto args = [&](const char* verb, std::vector<std::string> tail) {
    std::vector<std::string> a{"cipher", verb};
    a.insert(a.end(), base.begin(), base.end());
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  ASSERT_EQ(RunCli(args("encrypt", {"-o", W("sealed"), W("plain")})).code, 0);
  std::string sealed = ReadText(Work("sealed"));
  WriteText(Work("cut"), sealed.substr(0, sealed.size() - 3));
  WriteText(Work("precious"), "keep me");

  struct Case {
    std::vector<std::string> args;
    const char* words;
  } cases[] = {
      {args("decrypt", {"-o", W("precious"), W("cut")}), "decryption failed"},
      // A wrong key shows in the padding of DES.
      {{"cipher", "decrypt", "-m", "1001", "--key-hex", "fedcba9876543210", "--iv", kIv, "-o", W("precious"), W("sealed")},
       "decryption failed"},
      {args("encrypt", {"-o", W("precious"), W("missing")}), "cannot open"},
      {args("encrypt", {"-o", W("precious"), work_.path().string()}), "is a directory"},
  };
  for (const Case& c : cases) {
    CliResult r = RunCli(c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.code, 1) << shown;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << shown << ": " << r.err;
    EXPECT_EQ(ReadText(Work("precious")), "keep me") << shown;
  }
  // The messages are the library's words with the code, not bare numbers.
  CliResult cut = RunCli(args("decrypt", {"-o", W("precious"), W("cut")}));
  EXPECT_NE(cut.err.find("RSA (A RSA routine returned an error [code 3"), std::string::npos) << cut.err;
  EXPECT_EQ(Others(work_.path(), {"plain", "sealed", "cut", "precious"}), std::vector<std::string>{});
}

TEST_F(CliTest, OutputsAreCreatedWithMode0600) {
  WriteText(Work("plain"), "secret");
  ::umask(022);
  for (const char* verb : {"encrypt", "decrypt"}) {
    std::string in = std::string(verb) == "encrypt" ? W("plain") : W("sealed");
    std::string out = std::string(verb) == "encrypt" ? W("sealed") : W("opened");
    CliResult r = RunCli({"cipher", verb, "-m", "1014", "--key-hex", kKey16, "--iv", kIv, "-o", out, in});
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << verb;
  }
  EXPECT_EQ(ReadText(Work("opened")), "secret");
  // An existing, more open file is replaced by a 0600 one.
  WriteText(Work("wide"), "x");
  ::chmod(W("wide").c_str(), 0666);
  ASSERT_EQ(RunCli({"cipher", "encrypt", "-m", "rc4", "--key-hex", kKey16, "-o", W("wide"), W("plain")}).code, 0);
  struct stat st {};
  ASSERT_EQ(::stat(W("wide").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(CliTest, DirectoryAsInputIsAMessageNotACrash) {
  const std::string dir = work_.path().string();
  struct Case {
    std::vector<std::string> args;
    const char* words;
  } cases[] = {
      {{"cipher", "encrypt", "-m", "1014", "--key-hex", kKey16, "--iv", kIv, dir}, "is a directory"},
      {{"cipher", "decrypt", "-m", "1014", "--key-hex", kKey16, "--iv", kIv, dir}, "is a directory"},
      {{"cipher", "hash", dir}, "is a directory"},
      {{"cipher", "encrypt", "-m", "1014", "--key-file", dir, "--iv", kIv, "-"}, "is a directory"},
      {{"unzip", dir}, "is a directory"},
      {{"cipher", "encrypt", "-m", "rc4", "--key-hex", kKey16, "-o", dir, "-"}, "is a directory"},
  };
  for (const Case& c : cases) {
    CliResult r = RunCli(c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.code, 1) << shown;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << shown << ": " << r.err;
  }
}

TEST_F(CliTest, HashPrintsOneLinePerFileAndGoesOnAfterAFailure) {
  WriteText(Work("abc"), "abc");
  WriteText(Work("empty"), "");
  CliResult r = RunCli({"cipher", "hash", W("abc"), W("missing"), W("empty")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "900150983cd24fb0d6963f7d28e17f72  " + W("abc") + "\nd41d8cd98f00b204e9800998ecf8427e  " +
                       W("empty") + "\n");
  EXPECT_NE(r.err.find("cannot open " + W("missing")), std::string::npos) << r.err;
  CliOptions o;
  o.input = Random(3 * 1048576 + 5, 9);
  CliResult in = RunCli({"cipher", "hash"}, o);
  EXPECT_EQ(in.code, 0);
  CliResult ref = RunProgram({"md5sum"}, o);
  EXPECT_EQ(in.out.substr(0, 32), ref.out.substr(0, 32));
}

TEST_F(CliTest, KeygenWritesBothHalvesThatOpensslReads) {
  for (const char* form : {"pem", "der"}) {
    const std::string base = W(std::string("key-") + form);
    CliResult r = RunCli({"cipher", "keygen", "-o", base, "--bits", "1024", "--form", form});
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(base.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string inform = std::string(form) == "pem" ? "PEM" : "DER";
    CliResult priv = RunProgram({"openssl", "pkey", "-inform", inform, "-in", base, "-pubout"});
    ASSERT_EQ(priv.code, 0) << priv.err;
    CliResult pub = RunProgram({"openssl", "rsa", "-pubin", "-inform", inform, "-in", base + ".pub", "-pubout"});
    ASSERT_EQ(pub.code, 0) << pub.err;
    // The public half is the public key of the private half.
    EXPECT_EQ(priv.out, pub.out);
    CliResult text = RunProgram({"openssl", "rsa", "-pubin", "-inform", inform, "-in", base + ".pub", "-noout", "-text"});
    EXPECT_NE(text.out.find("1024 bit"), std::string::npos) << text.out;
    if (std::string(form) == "pem") {
      std::string pem = ReadText(base);
      EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
      size_t line_start = pem.find('\n') + 1;
      size_t first_line = pem.find('\n', line_start) - line_start;
      EXPECT_EQ(first_line, 64u);
      EXPECT_EQ(ReadText(base + ".pub").rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    }
  }
  // An existing key is not replaced without --force.
  std::string before = ReadText(Work("key-pem"));
  CliResult again = RunCli({"cipher", "keygen", "-o", W("key-pem"), "--bits", "512"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos);
  EXPECT_EQ(ReadText(Work("key-pem")), before);
  EXPECT_EQ(RunCli({"cipher", "keygen", "-o", W("key-pem"), "--bits", "512", "--force"}).code, 0);
  EXPECT_NE(ReadText(Work("key-pem")), before);
}

TEST_F(CliTest, StatusNamesTheRootAndExplainsAMissingWorkstation) {
  CliResult r = RunCli({"status"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("root       " + root().string()), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("session could not start"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("orvessa init"), std::string::npos) << r.err;
  // Every command that needs a session says why it could not start, in words.
  const std::vector<std::vector<std::string>> needs_workstation = {
      {"encrypt", W("x")}, {"decrypt", W("x")}, {"label", W("x")}, {"folder", "add", W("x")},
      {"folder", "rule", W("x")}, {"audit", "purge"}, {"user", "list"}, {"policy", "show"}};
  for (const auto& args : needs_workstation) {
    CliResult n = RunCli(args);
    EXPECT_EQ(n.code, 1) << args[0];
    EXPECT_NE(n.err.find("orvessa init"), std::string::npos) << args[0] << ": " << n.err;
    EXPECT_EQ(n.err.find("[code 0]"), std::string::npos) << args[0] << ": " << n.err;
  }
  // An audit log that was never written is nothing to verify.
  CliResult a = RunCli({"audit", "verify"});
  EXPECT_EQ(a.code, 0) << a.err;
  EXPECT_NE(a.err.find("no audit log"), std::string::npos) << a.err;
  // The demo needs no workstation and says so.
  CliResult d = RunCli({"demo"});
  EXPECT_EQ(d.code, 0) << d.err;
  EXPECT_NE(d.out.find("needs none"), std::string::npos) << d.out;
}

class UnzipTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    fs::create_directories(Work("src/sub"));
    WriteText(Work("src/a.txt"), "alpha\n");
    WriteText(Work("src/sub/b.bin"), Random(200000, 5));
  }
  // Info-ZIP zip, run inside src so that the names are relative.
  void Zip(const std::string& archive, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"zip", "-q", "-r"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {archive, "."});
    CliOptions o;
    o.cwd = W("src");
    CliResult r = RunProgram(args, o);
    ASSERT_EQ(r.code, 0) << r.err;
  }
};

TEST_F(UnzipTest, ExtractsAnInfoZipArchiveAndListsItsEntries) {
  Zip(W("plain.zip"));
  CliResult r = RunCli({"unzip", W("plain.zip"), "-d", W("out")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadText(Work("out/a.txt")), "alpha\n");
  EXPECT_EQ(ReadText(Work("out/sub/b.bin")), ReadText(Work("src/sub/b.bin")));
  EXPECT_NE(r.out.find("a.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sub/b.bin"), std::string::npos);
  EXPECT_NE(r.out.find("deflated"), std::string::npos);
  EXPECT_NE(r.out.find("extracted"), std::string::npos);
  // -j puts every file straight into the folder.
  ASSERT_EQ(RunCli({"unzip", "-j", "-d", W("flat"), W("plain.zip")}).code, 0);
  EXPECT_TRUE(fs::exists(Work("flat/b.bin")));
}

TEST_F(UnzipTest, PasswordsAndResultCodesInWords) {
  Zip(W("locked.zip"), {"-P", "secret"});
  CliOptions good;
  good.input = "secret\n";
  CliResult ok = RunCli({"unzip", "--password-stdin", "-d", W("o1"), W("locked.zip")}, good);
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ReadText(Work("o1/a.txt")), "alpha\n");
  EXPECT_NE(ok.out.find("encrypted"), std::string::npos);

  CliResult flag = RunCli({"unzip", "-P", "secret", "-d", W("o2"), W("locked.zip")});
  EXPECT_EQ(flag.code, 0) << flag.err;

  CliOptions bad;
  bad.input = "wrong\n";
  CliResult wrong = RunCli({"unzip", "--password-stdin", "-d", W("o3"), W("locked.zip")}, bad);
  EXPECT_EQ(wrong.code, 1);
  EXPECT_NE(wrong.err.find("wrong password"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.out.find("NOT extracted"), std::string::npos) << wrong.out;

  WriteText(Work("not.zip"), "PK but not really an archive at all");
  CliResult notzip = RunCli({"unzip", "-d", W("o4"), W("not.zip")});
  EXPECT_EQ(notzip.code, 1);
  EXPECT_NE(notzip.err.find("[code "), std::string::npos) << notzip.err;

  CliResult missing = RunCli({"unzip", W("nothing.zip")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace orvtest
