// The log's files on the host: the key beside the log, appending chained
// records under the log's lock, replacing the log by a fresh chain, and a
// reader over a file or over bytes in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "log_format.h"

namespace orvaudit::io {

// Whole positioned transfers; false on an error or an early end of file.
bool ReadAt(int fd, uint64_t off, uint8_t* p, size_t n);
bool WriteAt(int fd, uint64_t off, const uint8_t* p, size_t n);

// Reads the 32-byte key. kNoKey when it is missing or of another size.
Result LoadKey(const std::string& key_path, fmt::Key* key);

// Loads the key, or creates it (mode 0600) when neither it nor a non-empty
// log exists: a new key for an old log would make that log unverifiable.
Result EnsureKey(const std::string& log_path, fmt::Key* key);

// Opens the log, writing the header when it is new or empty.
Result CreateLog(const std::string& log_path, const fmt::Key& key);

// Appends the records under the log's lock, numbered and chained onto the
// last record in the file; writes the header first when the log is new.
// Nothing of a failed write stays in the file.
Result AppendRecords(const std::string& log_path, const fmt::Key& key, std::vector<Record>& records,
                     bool sync);

// Replaces the log by a fresh chain whose first record is made by first(removed
// records, last digest of the old chain).
Result ReplaceLog(const std::string& log_path, const fmt::Key& key,
                  const std::function<Record(uint64_t, const fmt::Digest&)>& first);

// Bytes from a file or from memory, in order.
class Source {
 public:
  virtual ~Source() = default;
  // Reads up to n bytes; *got < n only at the end. False on a read error.
  virtual bool Read(uint8_t* p, size_t n, size_t* got) = 0;
};

class MemorySource : public Source {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(uint8_t* p, size_t n, size_t* got) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Walks a log: header, then each record. With a key, the header digest and
// the chain are checked too. visit returns false to stop early.
Verification Walk(Source& src, const fmt::Key* key, const std::function<bool(const Record&)>& visit);

// Opens a file for Walk; kNoLog or kIoError when it cannot.
Result WalkFile(const std::string& path, const fmt::Key* key,
                const std::function<bool(const Record&)>& visit, Verification* out);

}  // namespace orvaudit::io
