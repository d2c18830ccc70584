// Files as the product uses them: share rules, positioned I/O, attributes,
// times, finding, and errors mapped onto the file-exception causes.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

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

// Attribute bits, with the values stored files and callers use.
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrNormal = 0x80;

// Nanoseconds since 1970 (UTC).
using FileTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

struct FileTimes {
  FileTime creation{};  // birth time where the file system keeps one, else the change time
  FileTime last_access{};
  FileTime last_write{};
};

// What a file looked like, so that an operation that rewrites it can put it back.
struct FileStatus {
  FileTimes times;
  uint64_t size = 0;
  uint32_t attributes = 0;
  std::string full_name;  // absolute path
};

// An open file. Share rules hold among every holder opened through this
// class, in this process or another; programs that do not use it are not
// bound by them.
class File {
 public:
  enum class Access { kRead, kWrite, kReadWrite };
  enum class Disposition {
    kOpenExisting,  // fail when missing
    kOpenAlways,    // create when missing, keep the contents otherwise
    kCreateAlways,  // create when missing, truncate otherwise
    kCreateNew,     // fail when it exists
  };
  enum class Share {
    kDenyNone,
    kDenyWrite,   // later openers for writing fail; so does this open while a writer holds it
    kExclusive,   // deny reading and writing
  };
  enum class Whence { kBegin, kCurrent, kEnd };

  File() = default;
  // Opens or throws FileError.
  File(const std::string& path, Access access, Disposition disposition, Share share);
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Works through a descriptor the caller opened and keeps: the object
  // never closes it and applies no share rules to it.
  static File Borrow(int fd, std::string path = {});

  // Closes any file held, then opens; throws FileError.
  void Open(const std::string& path, Access access, Disposition disposition, Share share);
  // As Open, but answers the cause instead of throwing (kNone on success).
  FileCause TryOpen(const std::string& path, Access access, Disposition disposition,
                    Share share) noexcept;
  // Closes; an error reported by the system is thrown after the handle is released.
  void Close();

  bool is_open() const { return static_cast<bool>(fd_); }
  const std::string& path() const { return path_; }
  int native_handle() const { return fd_.get(); }

  // Sequential transfers at the file position.
  size_t Read(void* buf, size_t n);  // short only at the end of the file
  void Write(const void* buf, size_t n);
  // Positioned transfers; the file position is left alone.
  size_t ReadAt(uint64_t offset, void* buf, size_t n);  // short only at the end of the file
  void ReadExactAt(uint64_t offset, void* buf, size_t n);  // short: kEndOfFile
  void WriteAt(uint64_t offset, const void* buf, size_t n);

  uint64_t Seek(int64_t offset, Whence whence = Whence::kBegin);
  uint64_t Tell() const;
  uint64_t Length() const;
  void SetLength(uint64_t length);
  void Flush();  // commits the data to the device
  // Starts writing the data to the device without waiting, so that a later
  // Flush of many files waits for little.
  void StartWriteback();
  // Commits everything written to the file system that holds this file: one
  // wait for many files.
  void FlushFileSystem();

  // Serialises the writers of a file that several processes change in place:
  // an exclusive advisory lock on one byte far past any data, apart from the
  // share-rule locks. Waits until it is free; released when the guard goes.
  // The file must be open for writing.
  class WriterLock {
   public:
    WriterLock() = default;
    explicit WriterLock(int fd);
    ~WriterLock();
    WriterLock(WriterLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    WriterLock& operator=(WriterLock&& o) noexcept;
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

   private:
    void Release() noexcept;
    int fd_ = -1;
  };
  WriterLock LockWriters();

  // True while the path still names the file this object holds (another
  // process may have replaced it with a rewritten copy).
  bool SameFileAsPath() const;

 private:
  int OpenFd(const std::string& path, Access access, Disposition disposition, Share share);
  [[noreturn]] void Fail(int err) const;
  template <class Op>
  size_t Transfer(size_t n, bool writing, Op op);
  void Release() noexcept;

  UniqueFd fd_;
  bool borrowed_ = false;  // the caller's descriptor: never closed here
  std::string path_;
};

// Commits a folder's entries (a rename or a new name in it) to the device.
void FlushDirectory(const std::string& dir);

void Rename(const std::string& from, const std::string& to);  // fails when `to` exists
// A second name for the file; fails when `to` exists. Both names stay one file.
void LinkFile(const std::string& from, const std::string& to);
// Puts `from` in the place of `to` in one step: a reader of `to` sees the old
// file or the new one, never neither.
void ReplaceFile(const std::string& from, const std::string& to);
void Remove(const std::string& path);  // a file; a read-only one is refused
void RemoveDirectory(const std::string& path);
bool Exists(const std::string& path);  // any entry of that name, even a dangling link

// What a name is, without following a link.
enum class EntryKind { kMissing, kFile, kDirectory, kLink, kOther };
EntryKind KindOf(const std::string& path);
void CreateDirectory(const std::string& path);

uint32_t GetAttributes(const std::string& path);
void SetAttributes(const std::string& path, uint32_t attributes);
// The permission bits (07777) of a file, and setting them: a file rewritten
// under its own name keeps who may read and run it.
uint32_t GetPermissions(const std::string& path);
void SetPermissions(const std::string& path, uint32_t mode);
// Whether the entry itself (a link is not followed) belongs to the
// effective user of this process.
bool OwnedByMe(const std::string& path);
// Whether hidden, system and archive can be kept for files at this path.
bool AttributesKept(const std::string& path);

FileTimes GetTimes(const std::string& path);
void SetTimes(const std::string& path, const FileTimes& times);  // creation is not settable

FileStatus GetStatus(const std::string& path);
void SetStatus(const std::string& path, const FileStatus& status);  // times, then attributes

// Wildcard match of one name: '*' any run (but a "*." does not swallow the
// name's last dot), '?' one character other than a dot (or none at the end
// of the name or before a dot), and a dot followed by nothing but wildcards
// also matches the end of a name without one: "*.*" finds every name.
// Case-insensitive through the product's case table.
bool NameMatches(std::string_view pattern, std::string_view name);

struct FindEntry {
  std::string name;
  uint64_t size = 0;
  uint32_t attributes = 0;
  FileTimes times;
};

// Finds the entries of one folder, "folder/pattern". Hidden, system and
// directory entries are returned only when the mask has their bit; other
// entries always match. "." and ".." are never returned. The folder is read
// once, at First, so entries created or renamed while the caller walks the
// result neither appear nor disappear.
class Finder {
 public:
  static constexpr uint32_t kAll = kAttrReadOnly | kAttrHidden | kAttrSystem |
                                   kAttrDirectory | kAttrArchive;

  // False when nothing matches or the folder cannot be read (see error()).
  bool First(const std::string& pattern, uint32_t mask = kAll);
  bool Next();
  void Close();
  const FindEntry& entry() const { return entries_[pos_]; }
  FileCause error() const { return error_; }

 private:
  std::vector<FindEntry> entries_;
  size_t pos_ = 0;
  FileCause error_ = FileCause::kNone;
};

// Every match at once.
std::vector<FindEntry> FindAll(const std::string& pattern, uint32_t mask = Finder::kAll);

// Which file a name is and on which file system (a link is not followed):
// work batched per file system, and one file met again under another name.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const std::string& path);  // throws FileError
// How many names the file has (a link is not followed); throws FileError.
uint64_t LinkCountOf(const std::string& path);

}  // namespace orv
