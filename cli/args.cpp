/*
 * Turns the words after a command into a ParsedArgs according to its CommandSyntax, and reports
 * every mistake as a UsageError. ParseArgs does the parsing: it takes options first, then counts
 * operands. ParseCommand wraps it, adding a --help hint to errors and printing HelpText when help
 * was asked for. ParsedArgs keeps the latest value of each option, and also keeps every value of a
 * repeatable option in order. The number, hex and ToHex helpers check or print single argument
 * values.
 */
#include "cli/args.h"

#include <algorithm>
#include <cstring>

namespace orvessa {
namespace {

const OptionSyntax* FindLong(const CommandSyntax& syntax, std::string_view name) {
  for (const OptionSyntax& o : syntax.options)
    if (name == o.name) return &o;
  return nullptr;
}

const OptionSyntax* FindShort(const CommandSyntax& syntax, char c) {
  for (const OptionSyntax& o : syntax.options)
    if (o.short_name && o.short_name == c) return &o;
  return nullptr;
}

// Shows an argument in a message without letting control characters through.
std::string Shown(std::string_view text) {
  std::string out;
  // Only the first 64 bytes are shown; bytes of 0x80 and above pass through unchanged.
  for (unsigned char c : text.substr(0, 64)) {
    if (c < 0x20 || c == 0x7f) out += '?';
    else out += static_cast<char>(c);
  }
  if (text.size() > 64) out += "...";
  return out;
}

// Count(1) gives "one operand", Count(3) gives "3 operands".
std::string Count(size_t n) { return n == 1 ? "one operand" : std::to_string(n) + " operands"; }

}  // namespace

std::string ParsedArgs::Value(std::string_view name, std::string_view fallback) const {
  auto it = values_.find(std::string(name));
  return it == values_.end() ? std::string(fallback) : it->second;
}

std::vector<std::string> ParsedArgs::All(std::string_view name) const {
  auto it = lists_.find(std::string(name));
  return it == lists_.end() ? std::vector<std::string>() : it->second;
}

void ParsedArgs::Add(const std::string& name, std::string value) {
  // Add also writes values_, so Has and Value work for repeatable options too, with Value giving
  // the last one; Set leaves lists_ empty, so All is empty for non-repeatable options.
  values_[name] = value;
  lists_[name].push_back(std::move(value));
}

ParsedArgs ParseArgs(const CommandSyntax& syntax, std::span<char* const> argv) {
  ParsedArgs out;
  auto take = [&](const OptionSyntax& o, std::string value) {
    if (o.repeatable) {
      out.Add(o.name, std::move(value));
      return;
    }
    // A switch is stored as "", so a switch given twice is caught here as well.
    if (out.Has(o.name)) throw UsageError(std::string("option --") + o.name + " given twice");
    out.Set(o.name, std::move(value));
  };
  bool options_done = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const char* raw = argv[i];
    // A null entry ends the words, as the terminating null of argv does.
    if (!raw) break;
    std::string_view arg(raw);
    // An empty word, a lone "-" and every word after "--" (even "--help") are operands.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      out.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // Help is caught before any syntax lookup, but parsing goes on, so a later bad option still
    // throws.
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    if (arg.starts_with("--")) {
      std::string_view body = arg.substr(2);
      size_t eq = body.find('=');
      // Splits at the first '=': "--output=a=b" gives name "output" and value "a=b"; with no '='
      // the whole body is the name.
      std::string_view name = body.substr(0, eq);
      const OptionSyntax* o = FindLong(syntax, name);
      if (!o) throw UsageError("unknown option --" + Shown(name));
      if (!o->value_name) {
        if (eq != std::string_view::npos) throw UsageError("option --" + std::string(name) + " takes no value");
        take(*o, "");
      } else if (eq != std::string_view::npos) {
        take(*o, std::string(body.substr(eq + 1)));
      } else {
        // The next word is taken as the value even if it starts with '-': "--output -x" sets
        // output to "-x".
        if (i + 1 >= argv.size() || !argv[i + 1])
          throw UsageError("option --" + std::string(name) + " needs a value (" + o->value_name + ")");
        take(*o, argv[++i]);
      }
      continue;
    }
    // Short options may be grouped (-qv); a value ends the group (-oFILE or -o FILE).
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionSyntax* o = FindShort(syntax, arg[k]);
      if (!o) {
        // 'h' means help only when the syntax defines no short 'h'; a lone "-h" was already
        // handled above.
        if (arg[k] == 'h') {
          out.help = true;
          continue;
        }
        throw UsageError("unknown option -" + Shown(arg.substr(k, 1)));
      }
      if (!o->value_name) {
        take(*o, "");
        continue;
      }
      // "-qoFILE" sets q as a switch and gives o the value "FILE".
      if (k + 1 < arg.size()) {
        take(*o, std::string(arg.substr(k + 1)));
      } else {
        if (i + 1 >= argv.size() || !argv[i + 1])
          throw UsageError(std::string("option -") + o->short_name + " needs a value (" + o->value_name + ")");
        take(*o, argv[++i]);
      }
      // The rest of the word was consumed as the value, so the group ends here.
      break;
    }
  }
  if (out.help) return out;
  if (out.operands.size() < syntax.min_operands) {
    // With min 2 and max 2 the message is "expected 2 operands"; when max differs it says "at
    // least".
    throw UsageError(syntax.min_operands == syntax.max_operands ? "expected " + Count(syntax.min_operands)
                                                             : "expected at least " + Count(syntax.min_operands));
  }
  if (out.operands.size() > syntax.max_operands) {
    // When the command takes no operands, the first one is named in the message.
    if (syntax.max_operands == 0) throw UsageError("unexpected operand '" + Shown(out.operands[0]) + "'");
    throw UsageError("too many operands: expected at most " + Count(syntax.max_operands));
  }
  return out;
}

ParsedArgs ParseCommand(const CommandSyntax& syntax, std::span<char* const> argv) {
  ParsedArgs parsed;
  try {
    parsed = ParseArgs(syntax, argv);
  } catch (const UsageError& e) {
    throw UsageError(std::string(e.what()) + "\nRun 'orvessa " + syntax.path + " --help' for usage.");
  }
  // The caller sees help set and returns; operands were not checked.
  if (parsed.help) std::fputs(HelpText(syntax).c_str(), stdout);
  return parsed;
}

std::string HelpText(const CommandSyntax& syntax) {
  std::string text = "Usage: orvessa ";
  text += syntax.path;
  if (!syntax.options.empty()) text += " [options]";
  if (syntax.operands && *syntax.operands) {
    text += ' ';
    text += syntax.operands;
  }
  text += "\n\n";
  text += syntax.summary;
  text += "\n\nOptions:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const OptionSyntax& o : syntax.options) {
    // Options without a short name are indented four spaces, so their "--" lines up with the "-o,
    // --" form.
    std::string left = o.short_name ? std::string("-") + o.short_name + ", --" : std::string("    --");
    left += o.name;
    if (o.value_name) {
      left += ' ';
      left += o.value_name;
    }
    rows.emplace_back(left, o.help);
  }
  rows.emplace_back("-h, --help", "show this help and exit");
  size_t width = 0;
  for (auto& r : rows) width = std::max(width, r.first.size());
  for (auto& r : rows) {
    // Every help column starts two spaces past the widest left part, so a 10-character left part
    // in a table 14 wide is followed by 6 spaces.
    text += "  " + r.first + std::string(width - r.first.size() + 2, ' ') + r.second + "\n";
  }
  if (syntax.details && *syntax.details) {
    text += "\n";
    text += syntax.details;
    // The text always ends with a newline, even if details does not.
    if (text.back() != '\n') text += '\n';
  }
  return text;
}

uint64_t ParseNumber(std::string_view text, uint64_t min, uint64_t max, std::string_view what) {
  std::string range = " (a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ")";
  if (text.empty()) throw UsageError(std::string(what) + ": empty" + range);
  uint64_t v = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') throw UsageError(std::string(what) + ": '" + Shown(text) + "' is not a number" + range);
    unsigned d = static_cast<unsigned>(c - '0');
    // This checks that v*10+d cannot pass UINT64_MAX. The loop keeps going after an overflow, so a
    // later non-digit is still reported as "not a number".
    if (v > (UINT64_MAX - d) / 10) overflow = true;
    else v = v * 10 + d;
  }
  if (overflow || v < min || v > max) throw UsageError(std::string(what) + ": " + Shown(text) + " is out of range" + range);
  return v;
}

std::vector<uint8_t> ParseHex(std::string_view text, std::string_view what) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Empty text gives an empty vector without error.
  if (text.size() % 2)
    throw UsageError(std::string(what) + ": odd number of hex digits (" + std::to_string(text.size()) +
                     "); two digits per byte");
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // Positions count from 1: "0g" reports position 2.
      size_t at = hi < 0 ? i : i + 1;
      throw UsageError(std::string(what) + ": not a hex digit at position " + std::to_string(at + 1));
    }
    // "a5" gives the byte 0xa5.
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // Gives lowercase output, two digits per byte, high nibble first; when n is 0 the result is
    // "".
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

}  // namespace orvessa
