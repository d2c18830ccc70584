/*
 * Dispatches a command line through a table of named handlers. RunFamily matches the first word
 * against the table and calls that row's handler with the remaining words. When the word is
 * missing or asks for help, it prints the table through PrintTable instead. A UsageError thrown by
 * a handler gets a pointer to that command's own --help added, unless a nested family already
 * added one.
 */
#include "cli/command.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/args.h"

namespace orvessa {

void PrintTable(std::FILE* out, const char* family, std::span<const Command> table) {
  size_t width = 0;
  // The name column is as wide as the longest name in the table, so the summaries line up.
  for (const Command& c : table) width = std::max(width, std::strlen(c.name));
  std::fprintf(out, "Commands%s%s:\n", *family ? " of " : "", family);
  for (const Command& c : table)
    std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), c.name, c.summary);
}

int RunFamily(const char* family, std::span<const Command> table, std::span<char* const> args) {
  std::string prefix = *family ? std::string(family) + " " : std::string();
  if (args.empty() || !args[0]) {
    std::fprintf(stderr, "orvessa%s%s: missing command\n\n", *family ? " " : "", family);
    std::fprintf(stderr, "Usage: orvessa %sCOMMAND [options]\n", prefix.c_str());
    PrintTable(stderr, family, table);
    std::fprintf(stderr, "\nRun 'orvessa %s--help' for usage.\n", prefix.c_str());
    return kExitUsage;
  }
  std::string_view name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    std::printf("Usage: orvessa %sCOMMAND [options]\n\n", prefix.c_str());
    PrintTable(stdout, family, table);
    std::printf("\nRun 'orvessa %sCOMMAND --help' for the options of a command.\n", prefix.c_str());
    return kExitOk;
  }
  for (const Command& c : table) {
    if (name != c.name) continue;
    try {
      // subspan(1) drops the command's own name, so a nested family such as `console` sees its own
      // command at args[0].
      return c.run(args.subspan(1));
    } catch (const UsageError& e) {
      // Point at the help of the innermost command that refused.
      if (std::strstr(e.what(), "--help")) throw;
      throw UsageError(std::string(e.what()) + "\nRun 'orvessa " + prefix + c.name + " --help' for usage.");
    }
  }
  // Only the first 64 bytes of an unknown word are echoed, which keeps a huge argument from
  // flooding the message.
  throw UsageError("unknown command '" + prefix + std::string(name.substr(0, 64)) + "'");
}

}  // namespace orvessa
