// One row of a command table: how the program (or a command family such as
// `cipher`) finds a command. A handler gets the words after its own name,
// returns the exit code and may throw UsageError or Failure.
#pragma once

#include <cstdio>
#include <span>

namespace orvessa {

using Handler = int (*)(std::span<char* const> args);

struct Command {
  const char* name;
  const char* summary;
  Handler run;
};

// Runs the command of `table` named by args[0]; `family` is the words before
// it ("cipher"), empty for the program itself. No command, --help or -h lists
// the table (on stdout with exit 0 for help, on stderr with exit 2 otherwise).
int RunFamily(const char* family, std::span<const Command> table, std::span<char* const> args);

// The list of a table as --help shows it.
void PrintTable(std::FILE* out, const char* family, std::span<const Command> table);

}  // namespace orvessa
