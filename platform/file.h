// Files as the product uses them: share rules, positioned I/O, attributes,
// times, finding, and errors mapped onto the file-exception causes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// The causes a file error carries, as callers of the file layer expect them.
enum class FileCause : int {
  kNone = 0,
  kGeneric = 1,
  kFileNotFound = 2,
  kBadPath = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidFile = 6,
  kRemoveCurrentDir = 7,
  kDirectoryFull = 8,
  kBadSeek = 9,
  kHardIO = 10,
  kSharingViolation = 11,
  kLockViolation = 12,
  kDiskFull = 13,
  kEndOfFile = 14,
};

// Maps an errno value onto a cause.
FileCause CauseFromErrno(int err);

class FileError {
 public:
  FileError(FileCause cause, int os_error, std::string path = {})
      : cause_(cause), os_error_(os_error), path_(std::move(path)) {}
  int cause() const { return static_cast<int>(cause_); }
  FileCause file_cause() const { return cause_; }
  int os_error() const { return os_error_; }
  const std::string& path() const { return path_; }

 private:
  FileCause cause_;
  int os_error_;
  std::string path_;
};

// Throws FileError for errno (the current one when err is omitted).
[[noreturn]] void ThrowFileError(const std::string& path, int err = -1);

}  // namespace orv
