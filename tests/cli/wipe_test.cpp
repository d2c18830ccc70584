// `orvessa wipe` end to end: several files per call, one line per failed
// file with the library's words, the others still wiped, exit 1 on any
// failure, the overwritten bytes seen through a hard link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace orvtest {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void Write(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

class WipeCliTest : public RootTest {
 protected:
  fs::path Work(const std::string& name) const { return work_.path() / name; }
  TempDir work_;
};

TEST_F(WipeCliTest, WipesEveryFileAndReportsTheOnesItCannot) {
  Write(Work("a"), std::string(70000, 'a'));
  Write(Work("b"), "bbb");
  fs::create_directory(Work("dir"));
  ASSERT_EQ(::link(Work("a").c_str(), Work("a.link").c_str()), 0);
  CliResult r = RunCli({"wipe", Work("a"), Work("missing"), Work("dir"), Work("b")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(Work("a")));
  EXPECT_FALSE(fs::exists(Work("b")));
  EXPECT_TRUE(fs::is_directory(Work("dir")));
  EXPECT_EQ(Read(Work("a.link")), std::string(70000, '\x0a'));
  // One line per failed file, with its name and the reason in words.
  EXPECT_NE(r.err.find("wipe " + Work("missing").string() + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("wipe " + Work("dir").string() + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
}

TEST_F(WipeCliTest, ThreePassesAndStrictOptions) {
  Write(Work("c"), std::string(5000, 'c'));
  ASSERT_EQ(::link(Work("c").c_str(), Work("c.link").c_str()), 0);
  CliResult r = RunCli({"wipe", "--passes", "3", Work("c")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(Work("c")));
  EXPECT_EQ(Read(Work("c.link")), std::string(5000, '\x03'));
  Write(Work("d"), "d");
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"wipe"}, {"wipe", "--passes", "2", Work("d")}, {"wipe", "-n", "0", Work("d")},
           {"wipe", "--passes", "x", Work("d")}, {"wipe", "--bogus", Work("d")}}) {
    CliResult u = RunCli(bad);
    EXPECT_EQ(u.code, 2) << ::testing::PrintToString(bad) << u.err;
  }
  EXPECT_EQ(Read(Work("d")), "d") << "a usage error wipes nothing";
}

}  // namespace
}  // namespace orvtest
