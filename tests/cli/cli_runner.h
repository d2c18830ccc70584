// Runs the built orvessa program as a user would: arguments, standard input,
// a working directory; collects the exit status and both output streams.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orvtest {

struct CliResult {
  int code = -1;       // exit status, or 128 + signal when killed
  std::string out;
  std::string err;
};

struct CliOptions {
  std::string input;                          // written to the program's stdin
  std::string cwd;                            // empty: the test's own
  std::map<std::string, std::string> env;     // added to the environment
  int timeout_seconds = 120;
};

CliResult RunCli(const std::vector<std::string>& args, const CliOptions& options = {});

// Runs any program (openssl, zip) the same way; args[0] is the program.
CliResult RunProgram(const std::vector<std::string>& args, const CliOptions& options = {});

}  // namespace orvtest
