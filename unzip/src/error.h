// Result codes and the error carried inside the extractor.
#pragma once

#include "orvunz32.h"

namespace orvunz {

// The public codes, by the names the extractor uses.
enum Code : int {
  kOk = ZIP_OK,
  kNotZip = ZIP_NOT_ZIP,
  kNoMemory = ZIP_NO_MEMORY,
  kDataError = ZIP_DATA_ERROR,
  kOpenError = ZIP_OPEN_ERROR,
  kOtherError = ZIP_OTHER_ERROR,
  kFolderError = ZIP_FOLDER_ERROR,
  kShortRead = ZIP_SHORT_READ,
  kShortWrite = ZIP_SHORT_WRITE,
  kSeekError = ZIP_SEEK_ERROR,
  kBadPassword = ZIP_BAD_PASSWORD,
  kSkipped = ZIP_SKIPPED,
};
// The numbers callers were given never move.
static_assert(kOk == 0 && kNotZip == 1 && kNoMemory == 2 && kDataError == 6 && kOpenError == 7 &&
              kOtherError == 9 && kFolderError == 11 && kShortRead == 12 && kShortWrite == 13 &&
              kSeekError == 14 && kBadPassword == 18 && kSkipped == 19);

// Thrown by value; a data error is a warning for its entry, every other
// code ends the run.
struct ZipError {
  int code;
};

[[noreturn]] inline void Fail(int code) { throw ZipError{code}; }

}  // namespace orvunz
