// What the extractor needs from the outside world: a readable archive and a
// destination folder that creates folders and output files. The POSIX
// implementation lives in posix_io.cpp; memory_io.h has in-memory ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvunz {

class ArchiveFile {
 public:
  virtual ~ArchiveFile() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to n bytes at off; fewer only at the end of the file.
  // A failing read throws ZipError{kShortRead}.
  virtual size_t ReadAt(uint64_t off, uint8_t* buf, size_t n) = 0;
};

// One entry's output. Nothing under the entry's name changes until Commit:
// a failed or abandoned output leaves whatever stood there as it was.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Throws ZipError{kShortWrite} when the bytes cannot all be written.
  virtual void Write(const uint8_t* p, size_t n) = 0;
  // Sets the times from a DOS date and time taken as local time, then puts
  // the output under its name in place of whatever stood there. False when
  // it cannot be put there; the output is then gone. Throws
  // ZipError{kShortWrite} when the bytes turn out not to have been stored.
  virtual bool Commit(uint16_t dos_date, uint16_t dos_time) = 0;
  // Discards the output; false when something of it stays behind.
  virtual bool Remove() = 0;
};

// A path below the destination, as components that are neither empty, ".",
// ".." nor contain '/' or NUL.
using RelPath = std::vector<std::string>;

class OutputFolder {
 public:
  virtual ~OutputFolder() = default;
  // Creates the folder with all missing parents; kOk or kFolderError.
  virtual int MakeFolders(const RelPath& folder) = 0;
  // Starts the output for the file named by the last component, creating
  // the parents first when make_parents is set. On failure returns null and
  // sets *code to kFolderError (a parent could not be made) or kSkipped (the
  // output cannot be created, or the name is the archive itself or a folder).
  virtual std::unique_ptr<OutputFile> CreateFile(const RelPath& path, bool make_parents,
                                                 int* code) = 0;
};

}  // namespace orvunz
