// Result codes and the error carried inside the extractor.
#pragma once

namespace orvunz {

enum Code : int {
  kOk = 0,
  kNotZip = 1,
  kNoMemory = 2,
  kDataError = 6,
  kOpenError = 7,
  kOtherError = 9,
  kFolderError = 11,
  kShortRead = 12,
  kShortWrite = 13,
  kSeekError = 14,
  kBadPassword = 18,
  kSkipped = 19,
};

// Thrown by value; a data error is a warning for its entry, every other
// code ends the run.
struct ZipError {
  int code;
};

[[noreturn]] inline void Fail(int code) { throw ZipError{code}; }

}  // namespace orvunz
