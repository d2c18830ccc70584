// Random command lines: the parser and the program answer every one with a
// result or a usage error, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/progress.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace orvtest {
namespace {

using orvessa::CommandSyntax;
using orvessa::OptionSyntax;
using orvessa::UsageError;

// Two options carry a value name and two have nullptr in that place; RandomWord mixes both kinds
// in short, long, bundled and "=" forms.
constexpr OptionSyntax kOptions[] = {
    {"output", 'o', "FILE", "out"},
    {"quiet", 'q', nullptr, "quiet"},
    {"method", 'm', "METHOD", "method"},
    {"all", 'a', nullptr, "all"},
};
// The fuzz test expects at most 3 operands from any parse that is not a help request, the same 3
// given here.
constexpr CommandSyntax kSyntax = {"test", "[FILE...]", "a test command", kOptions, 0, 3, nullptr};

// Builds a word of 1 to 3 parts; one time in four a part is a single random byte (possibly NUL,
// which ends the word as argv sees it), otherwise a piece of option syntax.
std::string RandomWord(TestRng& rng) {
  static const char* pieces[] = {"-", "--", "-o", "-q", "-m", "-qa", "-oq", "--output", "--output=", "--quiet",
                                 "--quiet=1", "--method", "--all", "--help", "-h", "=", "x", "1014", "", "-z",
                                 "--unknown", "\xff", "\t"};
  std::string w;
  int parts = static_cast<int>(rng.Below(3)) + 1;
  for (int i = 0; i < parts; ++i) {
    if (rng.Below(4) == 0) {
      w += static_cast<char>(rng.Below(256));
    } else {
      w += pieces[rng.Below(std::size(pieces))];
    }
  }
  return w;
}

TEST(ArgsFuzz, RandomArgvGivesParsedArgsOrUsageError) {
  // A fixed seed makes a failing round reproducible.
  TestRng rng(20261212);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> words(rng.Below(7));
    for (auto& w : words) w = RandomWord(rng);
    std::vector<char*> argv;
    // The pointers point into words, which must outlive the parse; the vector carries no
    // terminating nullptr.
    for (auto& w : words) argv.push_back(w.data());
    try {
      orvessa::ParsedArgs a = orvessa::ParseArgs(kSyntax, argv);
      // Any parse that returns and is not help must keep the operand limit; an exception other
      // than UsageError fails the test.
      if (!a.help) {
        EXPECT_LE(a.operands.size(), 3u);
      }
    } catch (const UsageError& e) {
      // A usage error must carry a message to show.
      EXPECT_NE(std::string(e.what()), "");
    }
  }
}

TEST(ArgsFuzz, NumbersAndHexTakeNothingButTheirDigits) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } numbers[] = {
      {"1014", true, 1014}, {"1000", true, 1000}, {"01014", true, 1014}, {"1014abc", false, 0},
      {"66550", false, 0},  {"-64522", false, 0}, {"+1014", false, 0},   {" 1014", false, 0},
      {"1014 ", false, 0},  {"", false, 0},       {"18446744073709551616", false, 0}, {"0x3f6", false, 0},
  };
  // Only plain decimal digits inside 1000..1014 pass: leading zeros are allowed ("01014" is 1014),
  // but signs, spaces, trailing letters, a 0x prefix, a value above the range and one past 2^64 -
  // 1 are usage errors.
  for (const Case& c : numbers) {
    if (c.ok) {
      EXPECT_EQ(orvessa::ParseNumber(c.text, 1000, 1014, "n"), c.value) << c.text;
    } else {
      EXPECT_THROW(orvessa::ParseNumber(c.text, 1000, 1014, "n"), UsageError) << c.text;
    }
  }
  // Two hex digits make each byte, in either case.
  EXPECT_EQ(orvessa::ParseHex("00aAfF", "k"), (std::vector<uint8_t>{0x00, 0xaa, 0xff}));
  // An odd digit count, a non-hex digit, spaces, a sign and a 0x prefix are all refused.
  for (const char* bad : {"0", "0g", " 00", "00 ", "-1", "0x00"}) EXPECT_THROW(orvessa::ParseHex(bad, "k"), UsageError) << bad;
  TestRng rng(7);
  // Random byte strings up to 11 long only have to end in a value or a UsageError; anything else
  // escapes and fails the test.
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> raw = rng.Bytes(rng.Below(12));
    std::string text(raw.begin(), raw.end());
    try {
      orvessa::ParseNumber(text, 0, 100, "n");
    } catch (const UsageError&) {
    }
    try {
      orvessa::ParseHex(text, "k");
    } catch (const UsageError&) {
    }
  }
}

TEST(ProgressLine, ShowsBytesRateAndTimeLeft) {
  // 50 MiB of 100 MiB after 2.0 seconds is 25 MiB/s, so the other 50 MiB take 2 seconds, shown as
  // 00:02, at 50%; the line must also fit the width of 100.
  std::string line = orvessa::Progress::Line("big.bin", 50u << 20, 100u << 20, 2.0, 100);
  EXPECT_NE(line.find("50.0 MiB / 100.0 MiB"), std::string::npos) << line;
  EXPECT_NE(line.find("25.0 MiB/s"), std::string::npos) << line;
  EXPECT_NE(line.find("00:02 left"), std::string::npos) << line;
  EXPECT_NE(line.find(" 50%"), std::string::npos) << line;
  EXPECT_LT(line.size(), 100u);
  // With a total of 0, as given for "-", the line shows no time left.
  std::string pipe = orvessa::Progress::Line("-", 3u << 20, 0, 1.0, 80);
  EXPECT_EQ(pipe.find("left"), std::string::npos) << pipe;
}

// The whole program on random command lines built from its own words, in a
// directory of its own: every run ends with 0, 1 or 2.
TEST(CliFuzz, RandomCommandLinesEndInAnExitCode) {
  // The working directory holds a file f for the words that name it, and the root is a fresh
  // temporary directory, so no run sees another test's workstation.
  TempDir dir;
  TempDir root;
  WriteFileBytes(dir.path() / "f", {'d', 'a', 't', 'a'});
  static const char* words[] = {
      "cipher", "encrypt", "decrypt", "methods", "hash", "keygen", "unzip", "status", "demo", "-m", "--method",
      "1014", "1001", "1002", "1000", "1007", "rc4", "blowfish-cbc", "--key-hex", "0011223344556677", "--iv",
      "0102030405060708", "--key-file", "f", "--key-env", "HOME", "-o", "out", "-", "--", "--all", "-q",
      "--bits", "512", "100", "--form", "der", "pem", "-d", "x", "-P", "--password-stdin", "-j", "f", "zz",
      "-1", "99999999999999999999", "", "--help", "--version", "--force", "=", "--output=o2"};
  TestRng rng(4242);
  // Each run starts the program afresh, so the count is kept small.
  const int runs = 150;
  for (int i = 0; i < runs; ++i) {
    std::vector<std::string> args;
    size_t n = rng.Below(7);
    for (size_t k = 0; k < n; ++k) args.push_back(words[rng.Below(std::size(words))]);
    CliOptions o;
    o.cwd = dir.path().string();
    o.env["ORVESSA_ROOT"] = root.path().string();
    // Input on stdin gives the --password-stdin runs something to read.
    o.input = "input on stdin\n";
    // A run still going after 60 seconds is killed and ends as 128 plus the signal, which fails
    // the check below.
    o.timeout_seconds = 60;
    CliResult r = RunCli(args, o);
    EXPECT_TRUE(r.code == 0 || r.code == 1 || r.code == 2) << ::testing::PrintToString(args) << " -> " << r.code
                                                           << "\n" << r.err;
  }
}

// The same on a logged-on workstation with a second user, through the
// commands that work on files, folders, users, the policy and the log.
TEST(CliFuzz, RandomWorkstationCommandLinesEndInAnExitCode) {
  TempDir dir;
  TempDir root;
  // Three 300-byte files, one in a subfolder, give the file commands real targets.
  for (const char* name : {"a.txt", "b.txt", "d/x.txt"}) {
    std::filesystem::create_directories((dir.path() / name).parent_path());
    WriteFileBytes(dir.path() / name, std::vector<uint8_t>(300, 'd'));
  }
  CliOptions o;
  o.cwd = dir.path().string();
  o.env["ORVESSA_ROOT"] = root.path().string();
  o.timeout_seconds = 60;
  // o is shared by every call, so each call sets its own input first.
  auto run = [&](const std::vector<std::string>& args, const std::string& input) {
    o.input = input;
    return RunCli(args, o);
  };
  auto login = [&] { return run({"login", "alice", "--password-stdin"}, "alice-pw1\n").code; };
  // alice is made the first user and logged on, and bob added, before any random line runs.
  ASSERT_EQ(run({"init", "--user", "alice", "--key-bits", "512", "--min-length", "6", "--password-stdin"},
                "alice-pw1\n").code, 0);
  ASSERT_EQ(login(), 0);
  ASSERT_EQ(run({"user", "add", "bob", "--password-stdin"}, "bob-pw-1\n").code, 0);

  // A real command, then random words: mostly its own, now and then any.
  struct Command {
    std::vector<std::string> name;
    std::vector<std::string> words;
  };
  // Besides real files: a missing one, a folder, a device, an empty word and "-".
  const std::vector<std::string> files = {"a.txt", "b.txt", "d", "d/x.txt", "none", "/dev/null", "", "-"};
  const std::vector<std::string> rule = {"d", "-r", "bob", "-r", "nobody", "-m", "blowfish-cbc", "-m", "99", "-q"};
  const Command commands[] = {
      {{"encrypt"}, {"a.txt", "b.txt", "d/x.txt", "-r", "bob", "-m", "1014", "-m", "1000", "-q", "none"}},
      {{"decrypt"}, files},
      {{"label"}, files},
      {{"wipe"}, {"b.txt", "--passes", "1", "3", "0", "-q", "none", "d"}},
      {{"recover"}, {"d", ".", "none", "a.txt"}},
      {{"folder", "add"}, rule},
      {{"folder", "rule"}, rule},
      {{"folder", "sync"}, {"d", "-q", "none"}},
      {{"folder", "remove"}, {"d", "--decrypt", "none"}},
      {{"folder", "list"}, {}},
      {{"never-encrypt", "add"}, {"*.log", "", "*", "x?y"}},
      {{"never-encrypt", "remove"}, {"*.log", "*.EXE", "*"}},
      {{"user", "export"}, {"bob", "alice", "nobody", "-o", "out", "--private-key"}},
      {{"user", "import"}, {"out", "a.txt", "-", "--class", "keylist", "super", "--rights", "65535", "--accept-unsigned"}},
      {{"user", "show"}, {"bob", "alice", "nobody", ""}},
      {{"policy", "set"}, {"timeout=30", "key-bits=100", "key-bits=2048", "history=151", "mixed-case=on", "x=1"}},
      {{"audit", "show"}, {"--json", "--since", "@0", "2026-01-01", "--event", "31", "65535", "x"}},
      {{"audit", "verify"}, {}},
      {{"convert"}, {"d", "none", "."}},
      {{"console", "list"}, {"--db", "c.db", ""}},
      {{"whoami"}, {}},
  };
  static const char* any[] = {"--", "-", "--help", "=", "\xff", "--quiet", "-x"};
  TestRng rng(777);
  for (int i = 0; i < 200; ++i) {
    const Command& c = commands[rng.Below(std::size(commands))];
    std::vector<std::string> args = c.name;
    size_t n = rng.Below(5);
    for (size_t k = 0; k < n; ++k) {
      // A command with no words of its own always takes one from any; the others do one time in
      // ten.
      if (c.words.empty() || rng.Below(10) == 0) {
        args.push_back(any[rng.Below(std::size(any))]);
      } else {
        args.push_back(c.words[rng.Below(c.words.size())]);
      }
    }
    // Two lines of alice's password answer any command that reads a password once or twice.
    CliResult r = run(args, "alice-pw1\nalice-pw1\n");
    EXPECT_TRUE(r.code == 0 || r.code == 1 || r.code == 2) << ::testing::PrintToString(args) << " -> " << r.code
                                                           << "\n" << r.err;
    // Keep the logon, whatever the lines before did to it.
    if (i % 20 == 19) login();
  }
  // This test has no fixture, so the logon it started is ended here.
  run({"logout"}, "");
}

}  // namespace
}  // namespace orvtest
