// Open files, share rules and the name operations (rename, remove, ...).
//
// Share rules are kept with open-file-description locks on four lock
// regions far beyond any file's data: one region each for "has read
// access", "has write access", "denies reading", "denies writing". Every
// holder takes a lock in the regions that describe it and, before that,
// looks for holders in the regions it conflicts with. A brief flock on the
// same description serialises that look-then-take step among openers, so two
// openers cannot both pass the look (so a file opened here must not also be
// flock'ed by its holder). Locks vanish with the last descriptor of their
// description, also when a process dies.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <utility>

#include "platform/file.h"
#include "platform/unique_fd.h"

namespace orv {
namespace {

constexpr off_t kLockBase = off_t{1} << 62;
constexpr off_t kLockRegion = off_t{1} << 32;
enum LockRegion { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

// Transfers are split so that one call never exceeds what read/write accept.
constexpr size_t kMaxChunk = size_t{1} << 30;

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

struct flock RegionLock(short type, LockRegion region, off_t byte, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + region * kLockRegion + byte;
  fl.l_len = len;
  return fl;
}

// 1 when another description holds a lock in the region, 0 when none, -errno.
int RegionHeld(int fd, LockRegion region) {
  struct flock fl = RegionLock(F_WRLCK, region, 0, kLockRegion);
  if (fcntl(fd, F_OFD_GETLK, &fl) < 0) return -errno;
  return fl.l_type != F_UNLCK ? 1 : 0;
}

// A description can only take the lock types its access allows: a
// write-only one takes an exclusive lock, so it needs a byte of its own.
int TakeRegion(int fd, LockRegion region, bool write_only) {
  for (off_t byte = 0; byte < kLockRegion; ++byte) {
    struct flock fl = RegionLock(write_only ? F_WRLCK : F_RDLCK, region, byte, 1);
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) return errno;
  }
  return ENOLCK;
}

// The gate is held for a few system calls only. Waiting is bounded, so that
// a holder stopped inside it costs a sharing violation, not a hang.
int EnterGate(int fd) {
  for (int tries = 0; tries < 10000; ++tries) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    struct timespec pause {0, 500000};
    nanosleep(&pause, nullptr);
  }
  return ETXTBSY;
}

// Checks the share rules against the other holders and registers this one.
// 0, ETXTBSY for a sharing violation, or the errno of a failed lock call.
int ApplyShare(int fd, File::Access access, File::Share share) {
  const bool reads = access != File::Access::kWrite;
  const bool writes = access != File::Access::kRead;
  const bool deny_read = share == File::Share::kExclusive;
  const bool deny_write = share != File::Share::kDenyNone;

  if (int err = EnterGate(fd)) return err;
  int err = 0;
  const std::pair<bool, LockRegion> checks[] = {
      {reads, kDeniesRead}, {writes, kDeniesWrite}, {deny_read, kHasRead}, {deny_write, kHasWrite}};
  for (auto [wanted, region] : checks) {
    if (!wanted) continue;
    int held = RegionHeld(fd, region);
    if (held != 0) {
      err = held > 0 ? ETXTBSY : -held;
      break;
    }
  }
  const std::pair<bool, LockRegion> takes[] = {
      {reads, kHasRead}, {writes, kHasWrite}, {deny_read, kDeniesRead}, {deny_write, kDeniesWrite}};
  for (auto [wanted, region] : takes) {
    if (err) break;
    if (wanted) err = TakeRegion(fd, region, !reads);
  }
  flock(fd, LOCK_UN);
  return err;
}

[[noreturn]] void ThrowBadSeek(const std::string& path) {
  throw FileError(FileCause::kBadSeek, EINVAL, path);
}

// A missing folder on the way is a bad path, a missing last name is a missing file.
int PathErrno(const std::string& path, int err) {
  if (err != ENOENT) return err;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return err;
  struct stat st;
  return stat(path.substr(0, slash).c_str(), &st) == 0 ? err : ENOTDIR;
}

void CheckRange(const std::string& path, uint64_t offset, size_t n) {
  if (offset > static_cast<uint64_t>(INT64_MAX) || n > static_cast<uint64_t>(INT64_MAX) - offset) {
    ThrowBadSeek(path);
  }
}

}  // namespace

File::File(const std::string& path, Access access, Disposition disposition, Share share) {
  Open(path, access, disposition, share);
}

File::~File() { Release(); }

File::File(File&& other) noexcept
    : fd_(std::move(other.fd_)), borrowed_(std::exchange(other.borrowed_, false)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::move(other.fd_);
    borrowed_ = std::exchange(other.borrowed_, false);
    path_ = std::move(other.path_);
  }
  return *this;
}

File File::Borrow(int fd, std::string path) {
  File f;
  f.fd_.reset(fd);
  f.borrowed_ = true;
  f.path_ = std::move(path);
  return f;
}

void File::Release() noexcept {
  // A borrowed descriptor goes back to its owner still open.
  if (borrowed_) fd_.release();
  borrowed_ = false;
  fd_.reset();
}

void File::Open(const std::string& path, Access access, Disposition disposition, Share share) {
  if (int err = OpenFd(path, access, disposition, share)) {
    throw FileError(CauseFromErrno(err), err, path);
  }
}

FileCause File::TryOpen(const std::string& path, Access access, Disposition disposition,
                        Share share) noexcept {
  try {
    return CauseFromErrno(OpenFd(path, access, disposition, share));
  } catch (...) {  // only the path copy can throw
    return FileCause::kGeneric;
  }
}

int File::OpenFd(const std::string& path, Access access, Disposition disposition, Share share) {
  Release();
  int flags = O_CLOEXEC | O_NOCTTY;
  flags |= access == Access::kRead ? O_RDONLY : access == Access::kWrite ? O_WRONLY : O_RDWR;
  if (disposition != Disposition::kOpenExisting) flags |= O_CREAT;
  if (disposition == Disposition::kCreateNew) flags |= O_EXCL;

  UniqueFd fd;
  for (;;) {
    fd.reset(::open(path.c_str(), flags, 0666));
    if (fd) break;
    if (errno != EINTR) return PathErrno(path, errno);
  }
  struct stat st;
  int err = fstat(fd.get(), &st) < 0 ? errno : 0;
  if (!err && S_ISDIR(st.st_mode)) err = EISDIR;
  // A file without write permission bits is read-only for everyone,
  // including root, as the read-only attribute is.
  if (!err && access != Access::kRead && S_ISREG(st.st_mode) && (st.st_mode & kWriteBits) == 0) {
    err = EACCES;
  }
  if (!err) err = ApplyShare(fd.get(), access, share);
  // Truncate only once the share rules allow this holder in.
  if (!err && disposition == Disposition::kCreateAlways && st.st_size != 0 &&
      ftruncate(fd.get(), 0) < 0) {
    err = errno;
  }
  if (err) return err;
  path_ = path;
  fd_ = std::move(fd);
  return 0;
}

void File::Close() {
  if (!fd_) return;
  if (borrowed_) {
    Release();
    return;
  }
  // Closed here rather than by the owner, so that its failure is reported.
  if (::close(fd_.release()) < 0 && errno != EINTR) ThrowFileError(path_);
}

void File::Fail(int err) const { ThrowFileError(path_, err); }

// Moves n bytes in chunks, retrying interrupted calls. A read stops at the
// end of the file; a write that makes no progress is a full disk.
template <class Op>
size_t File::Transfer(size_t n, bool writing, Op op) {
  if (!fd_) Fail(EBADF);
  size_t done = 0;
  while (done < n) {
    ssize_t r = op(done, std::min(n - done, kMaxChunk));
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    if (r == 0) {
      if (writing) Fail(ENOSPC);
      break;
    }
    done += static_cast<size_t>(r);
  }
  return done;
}

size_t File::Read(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  return Transfer(n, false, [&](size_t at, size_t len) { return ::read(fd_.get(), p + at, len); });
}

void File::Write(const void* buf, size_t n) {
  auto* p = static_cast<const unsigned char*>(buf);
  Transfer(n, true, [&](size_t at, size_t len) { return ::write(fd_.get(), p + at, len); });
}

size_t File::ReadAt(uint64_t offset, void* buf, size_t n) {
  CheckRange(path_, offset, n);
  auto* p = static_cast<unsigned char*>(buf);
  return Transfer(n, false, [&](size_t at, size_t len) {
    return ::pread(fd_.get(), p + at, len, static_cast<off_t>(offset + at));
  });
}

void File::ReadExactAt(uint64_t offset, void* buf, size_t n) {
  if (ReadAt(offset, buf, n) != n) throw FileError(FileCause::kEndOfFile, 0, path_);
}

void File::WriteAt(uint64_t offset, const void* buf, size_t n) {
  CheckRange(path_, offset, n);
  auto* p = static_cast<const unsigned char*>(buf);
  Transfer(n, true, [&](size_t at, size_t len) {
    return ::pwrite(fd_.get(), p + at, len, static_cast<off_t>(offset + at));
  });
}

uint64_t File::Seek(int64_t offset, Whence whence) {
  if (!fd_) Fail(EBADF);
  int w = whence == Whence::kBegin ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(fd_.get(), static_cast<off_t>(offset), w);
  if (pos < 0) {
    if (errno == EINVAL) ThrowBadSeek(path_);
    Fail(errno);
  }
  return static_cast<uint64_t>(pos);
}

uint64_t File::Tell() const {
  if (!fd_) Fail(EBADF);
  off_t pos = ::lseek(fd_.get(), 0, SEEK_CUR);
  if (pos < 0) Fail(errno);
  return static_cast<uint64_t>(pos);
}

uint64_t File::Length() const {
  if (!fd_) Fail(EBADF);
  struct stat st;
  if (fstat(fd_.get(), &st) < 0) Fail(errno);
  return static_cast<uint64_t>(st.st_size);
}

void File::SetLength(uint64_t length) {
  if (!fd_) Fail(EBADF);
  if (length > static_cast<uint64_t>(INT64_MAX)) ThrowBadSeek(path_);
  while (ftruncate(fd_.get(), static_cast<off_t>(length)) < 0) {
    if (errno != EINTR) Fail(errno);
  }
}

void File::Flush() {
  if (!fd_) Fail(EBADF);
  // Pipes and some special files cannot be synchronised; nothing to commit.
  if (fdatasync(fd_.get()) < 0 && errno != EINVAL && errno != EROFS) Fail(errno);
}

void File::StartWriteback() {
  if (!fd_) Fail(EBADF);
  // Only a hint: a file system that cannot start it early commits at Flush.
  (void)sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

void File::FlushFileSystem() {
  if (!fd_) Fail(EBADF);
  if (syncfs(fd_.get()) < 0) Fail(errno);
}

void Rename(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) {
    int err = errno;
    // The source is there: what is missing lies on the way to the target.
    if (err == ENOENT && Exists(from)) ThrowFileError(to, PathErrno(to, err));
    ThrowFileError(from, PathErrno(from, err));
  }
  // A file system without the no-replace flag: check, then rename.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) ThrowFileError(to, EEXIST);
  if (::rename(from.c_str(), to.c_str()) < 0) ThrowFileError(from);
}

void LinkFile(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) < 0) ThrowFileError(errno == EEXIST ? to : from);
}

void ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) < 0) ThrowFileError(from, PathErrno(from, errno));
}

void Remove(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) < 0) ThrowFileError(path, PathErrno(path, errno));
  if (S_ISDIR(st.st_mode)) ThrowFileError(path, EISDIR);
  if (S_ISREG(st.st_mode) && (st.st_mode & kWriteBits) == 0) ThrowFileError(path, EACCES);
  if (unlink(path.c_str()) < 0) ThrowFileError(path);
}

void RemoveDirectory(const std::string& path) {
  if (rmdir(path.c_str()) < 0) ThrowFileError(path);
}

void FlushDirectory(const std::string& dir) {
  UniqueFd fd;
  for (;;) {
    fd.reset(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) break;
    if (errno != EINTR) ThrowFileError(dir);
  }
  if (fsync(fd.get()) < 0 && errno != EINVAL && errno != EROFS) ThrowFileError(dir);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

EntryKind KindOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) < 0) return EntryKind::kMissing;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

void CreateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) < 0) ThrowFileError(path, PathErrno(path, errno));
}

}  // namespace orv

namespace orv {
namespace {
constexpr off_t kWriterLockByte = off_t{1} << 61;

struct flock WriterLockRecord(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kWriterLockByte;
  fl.l_len = 1;
  return fl;
}
}  // namespace

File::WriterLock::WriterLock(int fd) {
  struct flock fl = WriterLockRecord(F_WRLCK);
  while (fcntl(fd, F_OFD_SETLKW, &fl) < 0) {
    if (errno != EINTR) ThrowFileError("", errno);
  }
  fd_ = fd;
}

File::WriterLock::~WriterLock() { Release(); }

File::WriterLock& File::WriterLock::operator=(WriterLock&& o) noexcept {
  if (this != &o) {
    Release();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void File::WriterLock::Release() noexcept {
  if (fd_ < 0) return;
  struct flock fl = WriterLockRecord(F_UNLCK);
  fcntl(fd_, F_OFD_SETLK, &fl);
  fd_ = -1;
}

File::WriterLock File::LockWriters() {
  if (!fd_) ThrowFileError(path_, EBADF);
  return WriterLock(fd_.get());
}

bool File::SameFileAsPath() const {
  struct stat a, b;
  return fd_ && fstat(fd_.get(), &a) == 0 && stat(path_.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace orv
