// `orvessa console ...` end to end on an SQLite console: the library is found
// beside the core, records come from files, failures have the library's words.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qdadb.h"
#include "tests/consoledb/record_builder.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace orvtest {
namespace {

namespace fs = std::filesystem;

class ConsoleCliTest : public RootTest {
 protected:
  std::string Db() const { return (work_.path() / "console.db").string(); }
  std::string RecordFile(const std::string& name, uint64_t seed) {
    const fs::path p = work_.path() / (name + ".rec");
    WriteFileBytes(p, MakeRecord(name, seed));
    return p.string();
  }
  TempDir work_;
};

TEST_F(ConsoleCliTest, UsersAddedAreListedWithTheirAnswers) {
  EXPECT_EQ(RunCli({"console", "init", "--db", Db()}).code, 0);
  CliResult r = RunCli({"console", "add-user", "--db", Db(), "--answer", "71", RecordFile("ALICE", 1)});
  ASSERT_EQ(r.code, 0) << r.err;
  r = RunCli({"console", "add-user", "--db", Db(), "--answer", "65", "--name", "Mal\x01lory"});
  ASSERT_EQ(r.code, 0) << r.err;
  // From standard input, checked against the name given.
  CliOptions in;
  const auto bob = MakeRecord("BOB", 2);
  in.input.assign(bob.begin(), bob.end());
  r = RunCli({"console", "add-user", "--db", Db(), "--name", "bob", "-"}, in);
  ASSERT_EQ(r.code, 0) << r.err;
  r = RunCli({"console", "list", "--db", Db()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines;
  std::string line;
  std::istringstream s(r.out);
  while (std::getline(s, line)) lines.push_back(line.substr(0, line.rfind('\t')));
  EXPECT_EQ(lines, (std::vector<std::string>{"ALICE\t71\t8192", "BOB\t0\t8192", "Mal\\x01lory\t65\t0"}));

  EXPECT_EQ(RunCli({"console", "del-user", "--db", Db(), "alice"}).code, 0);
  r = RunCli({"console", "del-user", "--db", Db(), "alice"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("(code 1)"), std::string::npos) << r.err;
  r = RunCli({"console", "workstations", "--db", Db()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(ConsoleCliTest, WrongCommandLinesAndBadRecordsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* words;
  };
  const std::string alice = RecordFile("ALICE", 1);
  const fs::path big = work_.path() / "big.rec";
  WriteFileBytes(big, std::vector<uint8_t>(QDADB_RECORD_SIZE + 1, 1));
  const Case cases[] = {
      {{"console", "list"}, 2, "--db"},
      {{"console", "list", "--db", ""}, 2, "--db"},
      {{"console", "add-user", "--db", Db()}, 2, "RECORD-FILE"},
      {{"console", "add-user", "--db", Db(), "--answer", "65"}, 2, "--name"},
      {{"console", "add-user", "--db", Db(), "--answer", "66", alice}, 2, "0, 65 or 71"},
      {{"console", "add-user", "--db", Db(), "--answer", "x", alice}, 2, "--answer"},
      {{"console", "add-user", "--db", Db(), "--name", "BOB", alice}, 1, "code 4"},
      {{"console", "add-user", "--db", Db(), big.string()}, 1, "at most 8192"},
      {{"console", "add-user", "--db", Db(), (work_.path() / "missing").string()}, 1, "cannot open"},
      {{"console", "init", "--db", (work_.path() / "no" / "c.db").string()}, 1, "code 2"},
  };
  for (const Case& c : cases) {
    CliResult r = RunCli(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
  }
  CliResult r = RunCli({"console", "list", "--db", Db()});
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace orvtest
