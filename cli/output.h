// Files in and out of commands. "-" is stdin or stdout. An output file is
// written to a temporary beside its target (mode 0600) and renamed into
// place only by Commit(); an output that is destroyed without Commit()
// leaves the target as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvessa {

class Input {
 public:
  // Opens path for reading ("-" = stdin). Directories and other
  // non-readable things are refused with a Failure naming the path.
  explicit Input(const std::string& path);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Reads up to n bytes; 0 at the end. Retries short reads until n bytes or
  // the end, so callers can rely on full buffers.
  size_t Read(uint8_t* buf, size_t n);
  // The size of a regular file, or 0 when not known (pipes).
  uint64_t Size() const { return size_; }
  const std::string& Name() const { return name_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  uint64_t size_ = 0;
  std::string name_;
};

class Output {
 public:
  // "-" writes straight to stdout. Otherwise a temporary is created in the
  // target's directory; mode is the final file's permission bits.
  explicit Output(const std::string& path, unsigned mode = 0600);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(const uint8_t* data, size_t n);
  // Flushes, syncs and renames the temporary onto the target.
  void Commit();
  const std::string& Name() const { return name_; }

 private:
  int fd_ = -1;
  bool to_stdout_ = false;
  bool committed_ = false;
  std::string name_;
  std::string temp_;
};

// Refuses to go on when path exists (used where silently replacing a file
// would lose something, such as a private key).
void RefuseExisting(const std::string& path);

}  // namespace orvessa
