// Published test vectors kept as data: one file per algorithm, read by one
// harness, so that a new vector is a new block of lines rather than new code.
//
// Format: blocks of "Name = value" lines separated by blank lines; "#"
// starts a comment line. A value is hex (blanks inside are ignored), a
// decimal number, or a double-quoted string (\" and \\ escaped). Names are
// unique within a block. A malformed line fails with its file and line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvtest {

// A malformed file or a field that does not hold what the test asks for;
// what() starts with "file:line: ".
class VectorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VectorBlock {
 public:
  VectorBlock(std::string file, int line) : file_(std::move(file)), line_(line) {}

  bool Has(const std::string& name) const { return fields_.count(name) != 0; }
  std::vector<uint8_t> Hex(const std::string& name) const;
  std::string Text(const std::string& name) const;  // a quoted string
  uint64_t Number(const std::string& name) const;
  // "file:line" of the block's first line, for failure messages.
  std::string Where() const;

  void Add(const std::string& name, std::string raw, int line);  // throws VectorError

 private:
  struct Field {
    std::string raw;  // as written, trimmed
    int line;
  };
  const Field& Get(const std::string& name) const;
  [[noreturn]] void Fail(int line, const std::string& what) const;

  std::string file_;
  int line_;
  std::map<std::string, Field> fields_;
};

// Every block of the file; throws VectorError for a file that cannot be read
// or a malformed line.
std::vector<VectorBlock> ReadVectorFile(const std::filesystem::path& path);

// Runs body on every block of the named file in the vector directory, with
// the block's place in the trace. A read error, an empty file, or a
// VectorError from body fails the test with the file and line.
void ForEachVector(const std::string& file_name, const std::function<void(const VectorBlock&)>& body);

}  // namespace orvtest
