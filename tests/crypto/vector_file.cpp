/*
 * Reads test vector files of "Name = value" lines, where blank lines separate blocks and lines
 * starting with '#' are skipped. Each VectorBlock stores the raw text of its fields with their
 * line numbers, checking names, duplicates and string quoting as lines are added. Hex, Text and
 * Number parse a field only when asked. Every error is a VectorError carrying file:line.
 * ForEachVector reads one file from the ORV_CRYPTO_VECTORS directory and runs a test body on each
 * block, turning VectorErrors into gtest failures so one bad block does not stop the rest.
 */
#include "tests/crypto/vector_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

namespace orvtest {
namespace {

// A string of only whitespace trims to empty.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text between the quotes, or false when raw is not one quoted string.
bool Unquote(const std::string& raw, std::string* out) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return false;
  out->clear();
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    char c = raw[i];
    // A bare quote inside the string means raw is more than one quoted string.
    if (c == '"') return false;
    if (c == '\\') {
      if (i + 2 >= raw.size() || (raw[i + 1] != '"' && raw[i + 1] != '\\')) return false;
      c = raw[++i];
    }
    out->push_back(c);
  }
  return true;
}

}  // namespace

void VectorBlock::Fail(int line, const std::string& what) const {
  throw VectorError(file_ + ":" + std::to_string(line) + ": " + what);
}

std::string VectorBlock::Where() const { return file_ + ":" + std::to_string(line_); }

void VectorBlock::Add(const std::string& name, std::string raw, int line) {
  if (name.empty()) Fail(line, "a field without a name");
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') Fail(line, "bad field name \"" + name + "\"");
  }
  if (Has(name)) Fail(line, "field \"" + name + "\" given twice in one block");
  // Quoted values are checked here, so a bad string fails at its own line even if never read. The
  // raw text, quotes included, is what gets stored.
  if (!raw.empty() && raw.front() == '"') {
    std::string text;
    if (!Unquote(raw, &text)) Fail(line, "unterminated or malformed string");
  }
  fields_.emplace(name, Field{std::move(raw), line});
}

const VectorBlock::Field& VectorBlock::Get(const std::string& name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) Fail(line_, "block has no field \"" + name + "\"");
  return it->second;
}

std::vector<uint8_t> VectorBlock::Hex(const std::string& name) const {
  const Field& f = Get(name);
  std::vector<uint8_t> out;
  int high = -1;
  // Spaces and tabs between digits are ignored, so "0a 1B" gives bytes 0x0A and 0x1B, and an empty
  // value gives no bytes.
  for (char c : f.raw) {
    if (c == ' ' || c == '\t') continue;
    int d = HexDigit(c);
    if (d < 0) Fail(f.line, "\"" + name + "\" is not hex");
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) Fail(f.line, "\"" + name + "\" has an odd number of hex digits");
  return out;
}

std::string VectorBlock::Text(const std::string& name) const {
  const Field& f = Get(name);
  std::string text;
  if (!Unquote(f.raw, &text)) Fail(f.line, "\"" + name + "\" is not a quoted string");
  return text;
}

uint64_t VectorBlock::Number(const std::string& name) const {
  const Field& f = Get(name);
  // At most 18 decimal digits keeps the value below 10^18, so the loop cannot overflow. Signs and
  // spaces are refused.
  if (f.raw.empty() || f.raw.size() > 18) Fail(f.line, "\"" + name + "\" is not a number");
  uint64_t v = 0;
  for (char c : f.raw) {
    if (c < '0' || c > '9') Fail(f.line, "\"" + name + "\" is not a number");
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

std::vector<VectorBlock> ReadVectorFile(const std::filesystem::path& path) {
  const std::string file = path.filename().string();
  std::ifstream in(path);
  if (!in) throw VectorError(file + ":0: cannot be read (" + path.string() + ")");
  std::vector<VectorBlock> blocks;
  bool in_block = false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty()) {
      in_block = false;
      continue;
    }
    // A comment line neither starts nor ends a block.
    if (trimmed.front() == '#') continue;
    // The split is at the first '=', so a value may itself contain '='.
    const size_t eq = trimmed.find('=');
    if (eq == std::string::npos) {
      throw VectorError(file + ":" + std::to_string(number) + ": expected \"Name = value\"");
    }
    if (!in_block) {
      // A block is recorded with the line number of its first field.
      blocks.emplace_back(file, number);
      in_block = true;
    }
    blocks.back().Add(Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 1)), number);
  }
  return blocks;
}

void ForEachVector(const std::string& file_name, const std::function<void(const VectorBlock&)>& body) {
  std::vector<VectorBlock> blocks;
  try {
    blocks = ReadVectorFile(std::filesystem::path(ORV_CRYPTO_VECTORS) / file_name);
  } catch (const VectorError& e) {
    ADD_FAILURE() << e.what();
    return;
  }
  // A file with no blocks counts as a failure. A parse error has already returned above, before
  // any block runs.
  if (blocks.empty()) ADD_FAILURE() << file_name << ": no vectors";
  for (const VectorBlock& block : blocks) {
    SCOPED_TRACE(block.Where());
    try {
      body(block);
    } catch (const VectorError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace orvtest
