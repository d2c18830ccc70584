// A temporary root driven through the orvessa program, as a user would, with
// any logon ended when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace orvtest {

class CliRootTest : public RootTest {
 protected:
  void TearDown() override {
    RunCli({"logout"});
    RootTest::TearDown();
  }
  CliResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    CliOptions o;
    o.input = input;
    return RunCli(args, o);
  }
  // The workstation of most tests: alice (password "alice-pw1") its first
  // user, small keys, passwords of at least six characters.
  void Init() {
    CliResult r = Run({"init", "--user", "alice", "--key-bits", "512", "--min-length", "6", "--password-stdin"},
                      "alice-pw1\n");
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // Ends any logon, then logs `name` on; a refusal fails the test.
  void Login(const std::string& name, const std::string& password) {
    Run({"logout"});
    CliResult r = Run({"login", name, "--password-stdin"}, password + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
  }
};

}  // namespace orvtest
