// Strict option and number parsing for every command, and the two ways a
// command ends early: a usage error (exit 2) and a failure (exit 1).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa {

// Exit codes of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The command line was wrong: the message goes to stderr with a hint to
// --help, exit 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The command was understood but could not be done: message on stderr, exit 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSyntax {
  const char* name;         // long name without dashes: "output"
  char short_name;          // 'o', or 0 for none
  const char* value_name;   // "FILE" when the option takes a value, nullptr for a switch
  const char* help;         // one line
  bool repeatable = false;  // may be given more than once (-r A -r B)
};

// What a command accepts. --help/-h is implied for every command.
struct CommandSyntax {
  const char* path;         // "cipher encrypt": the words after the program name
  const char* operands;     // "[FILE]" as shown in the usage line
  const char* summary;      // one line
  std::span<const OptionSyntax> options;
  size_t min_operands;
  size_t max_operands;      // SIZE_MAX for any number
  const char* details;      // paragraphs after the options, or nullptr
};

class ParsedArgs {
 public:
  bool help = false;
  std::vector<std::string> operands;

  bool Has(std::string_view name) const { return values_.count(std::string(name)) != 0; }
  // The value given to an option, or fallback when it was not given.
  std::string Value(std::string_view name, std::string_view fallback = {}) const;
  void Set(const std::string& name, std::string value) { values_[name] = std::move(value); }
  // Every value of a repeatable option, in the order given.
  std::vector<std::string> All(std::string_view name) const;
  void Add(const std::string& name, std::string value);

 private:
  std::map<std::string, std::string> values_;
  std::map<std::string, std::vector<std::string>> lists_;
};

// Parses argv (the words after the command's own words). Options may come
// anywhere before "--"; "-" alone is an operand (stdin/stdout). An option
// given twice, an unknown option, a missing value or a wrong operand count
// is a UsageError. With --help, operands are not counted.
ParsedArgs ParseArgs(const CommandSyntax& syntax, std::span<char* const> argv);

// ParseArgs for a command's own handler: on --help the help goes to stdout
// and the result has help set (the handler then returns kExitOk); a usage
// error gains a pointer to the command's --help.
ParsedArgs ParseCommand(const CommandSyntax& syntax, std::span<char* const> argv);

// The help text of a command: usage line, summary, options, details.
std::string HelpText(const CommandSyntax& syntax);

// A whole decimal number in [min, max]: no sign, no blanks, no trailing
// characters, no overflow. `what` names the argument in the message, which
// gives the valid range.
uint64_t ParseNumber(std::string_view text, uint64_t min, uint64_t max, std::string_view what);

// Hex digits, two per byte, nothing else. `what` names the argument.
std::vector<uint8_t> ParseHex(std::string_view text, std::string_view what);

std::string ToHex(const uint8_t* p, size_t n);

}  // namespace orvessa
