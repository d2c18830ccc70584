// Attributes, times, status and finding.
//
// Read-only is the absence of every write permission bit (directories
// have no read-only state here: taking their write bits would stop files
// being created in them). Hidden, system and archive live in one byte in
// the extended attribute below; where the file system has no user extended
// attributes they are not kept.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/file.h"
#include "platform/text_case.h"

namespace orv {
namespace {

// One byte under this name holds hidden, system and archive; any other bits in it are ignored on
// reading.
constexpr char kAttrXattr[] = "user.orvessa.attrib";
constexpr uint32_t kXattrBits = kAttrHidden | kAttrSystem | kAttrArchive;
// A non-directory with none of these bits reads as read-only; one bit left keeps it writable.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Either code means the file system keeps no user extended attributes.
bool NotSupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

FileTime FromTimespec(int64_t sec, int64_t nsec) {
  return FileTime(std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec));
}

// Splits with a floor rather than truncation so times before 1970 keep tv_nsec in 0..999999999:
// -1.5 s gives sec -1, rem -500000000, corrected to sec -2, rem 500000000.
struct timespec ToTimespec(FileTime t) {
  auto ns = t.time_since_epoch().count();
  int64_t sec = ns / 1000000000;
  int64_t rem = ns % 1000000000;
  if (rem < 0) {
    rem += 1000000000;
    --sec;
  }
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(rem);
  return ts;
}

// What stat and the extended attribute say about one entry.
struct Info {
  uint64_t size = 0;
  mode_t mode = 0;
  FileTimes times;
};

// 0 or errno. Follows links; a dangling link is described as itself.
int Describe(const std::string& path, Info* info) {
  struct statx sx {};
  // Links are followed first; only ENOENT, as from a dangling link, leads to the second call that
  // describes the link itself.
  int r = statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx);
  if (r < 0 && errno == ENOENT) {
    r = statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx);
  }
  if (r == 0) {
    info->size = sx.stx_size;
    info->mode = sx.stx_mode;
    // Birth time only when the kernel reports it in stx_mask; otherwise the change time stands in
    // as creation.
    const auto& c = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    info->times.creation = FromTimespec(c.tv_sec, c.tv_nsec);
    info->times.last_access = FromTimespec(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    info->times.last_write = FromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    return 0;
  }
  // Kernels without statx, or sandboxes that refuse it.
  if (errno != ENOSYS && errno != EPERM) return errno;
  struct stat st;
  // Any stat failure falls back to lstat, and the errno returned is lstat's; this path takes
  // creation from the change time.
  if (stat(path.c_str(), &st) < 0 && lstat(path.c_str(), &st) < 0) return errno;
  info->size = static_cast<uint64_t>(st.st_size);
  info->mode = st.st_mode;
  info->times.creation = FromTimespec(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  info->times.last_access = FromTimespec(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  info->times.last_write = FromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return 0;
}

uint32_t StoredBits(const std::string& path) {
  unsigned char v = 0;
  // Only a read of exactly one byte counts; absent, unsupported or failing all give no stored
  // bits.
  return getxattr(path.c_str(), kAttrXattr, &v, 1) == 1 ? (v & kXattrBits) : 0;
}

uint32_t AttributesOf(const std::string& path, mode_t mode) {
  uint32_t a = StoredBits(path);
  if (S_ISDIR(mode)) a |= kAttrDirectory;
  else if ((mode & kWriteBits) == 0) a |= kAttrReadOnly;
  // Zero bits become kAttrNormal, so a writable plain file without the attribute answers 0x80; a
  // read-only hidden one answers 0x03.
  return a ? a : kAttrNormal;
}

void ChangeMode(const std::string& path, mode_t mode) {
  if (chmod(path.c_str(), mode) < 0) ThrowFileError(path);
}

}  // namespace

uint32_t GetAttributes(const std::string& path) {
  Info info;
  if (int err = Describe(path, &info)) ThrowFileError(path, err);
  return AttributesOf(path, info.mode);
}

bool OwnedByMe(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

uint32_t GetPermissions(const std::string& path) {
  Info info;
  if (int err = Describe(path, &info)) ThrowFileError(path, err);
  return info.mode & 07777;
}

void SetPermissions(const std::string& path, uint32_t mode) { ChangeMode(path, static_cast<mode_t>(mode & 07777)); }

void SetAttributes(const std::string& path, uint32_t attributes) {
  Info info;
  if (int err = Describe(path, &info)) ThrowFileError(path, err);
  const bool dir = S_ISDIR(info.mode);
  mode_t mode = info.mode & 07777;
  mode_t wanted = mode;
  // Read-only clears every write bit; clearing read-only on a file with no write bits gives back
  // only the owner's.
  if (!dir && (attributes & kAttrReadOnly)) wanted = mode & ~kWriteBits;
  else if (!dir && (mode & kWriteBits) == 0) wanted = mode | S_IWUSR;

  const uint32_t bits = attributes & kXattrBits;
  // Unchanged bits skip the extended attribute entirely, so a read-only file whose hidden, system
  // and archive stay the same needs no temporary write permission.
  if (bits != StoredBits(path)) {
    // User extended attributes need write permission on the file.
    if (!dir && (mode & S_IWUSR) == 0) {
      // mode follows the chmod so the last step restores wanted: a 0444 file set hidden and
      // read-only goes 0644, gets the byte, then 0444.
      mode |= S_IWUSR;
      ChangeMode(path, mode);
    }
    int err = 0;
    if (bits) {
      const unsigned char v = static_cast<unsigned char>(bits);
      if (setxattr(path.c_str(), kAttrXattr, &v, 1, 0) < 0) err = errno;
    } else if (removexattr(path.c_str(), kAttrXattr) < 0 && errno != ENODATA) {
      err = errno;
    }
    // Without extended-attribute support the bits are dropped silently; any other failure tries to
    // put the mode at wanted, then throws.
    if (err && !NotSupported(err)) {
      chmod(path.c_str(), wanted);
      ThrowFileError(path, err);
    }
  }
  if (wanted != mode) ChangeMode(path, wanted);
}

bool AttributesKept(const std::string& path) {
  unsigned char v = 0;
  // Any answer but not-supported counts as kept, including ENODATA for a file that simply has no
  // byte yet.
  if (getxattr(path.c_str(), kAttrXattr, &v, 1) >= 0) return true;
  return !NotSupported(errno);
}

FileTimes GetTimes(const std::string& path) {
  Info info;
  if (int err = Describe(path, &info)) ThrowFileError(path, err);
  return info.times;
}

void SetTimes(const std::string& path, const FileTimes& times) {
  struct timespec ts[2];
  ts[0] = ToTimespec(times.last_access);
  ts[1] = ToTimespec(times.last_write);
  // A zero time, the epoch itself, means leave that time as it is; creation is never applied.
  if (times.last_access == FileTime{}) ts[0].tv_nsec = UTIME_OMIT;
  if (times.last_write == FileTime{}) ts[1].tv_nsec = UTIME_OMIT;
  if (utimensat(AT_FDCWD, path.c_str(), ts, 0) < 0) ThrowFileError(path);
}

FileStatus GetStatus(const std::string& path) {
  Info info;
  if (int err = Describe(path, &info)) ThrowFileError(path, err);
  FileStatus s;
  s.times = info.times;
  s.size = info.size;
  s.attributes = AttributesOf(path, info.mode);
  // A relative path is joined to the working directory as given, "." and ".." parts included:
  // "a/b" under "/w" becomes "/w/a/b".
  if (!path.empty() && path[0] == '/') {
    s.full_name = path;
  } else {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) ThrowFileError(path);
    s.full_name = std::string(cwd) + "/" + path;
    free(cwd);
  }
  return s;
}

void SetStatus(const std::string& path, const FileStatus& status) {
  // Times first: a read-only attribute must not stand in their way.
  SetTimes(path, status.times);
  SetAttributes(path, status.attributes);
}

bool NameMatches(std::string_view pattern, std::string_view name) {
  const size_t np = pattern.size(), nn = name.size();
  // memo[pi * (nn + 1) + ni]: 0 unknown, 1 no, 2 yes.
  std::vector<unsigned char> memo((np + 1) * (nn + 1), 0);
  // npos when the name has no dot, so the star rule below never stops short.
  const size_t last_dot = name.rfind('.');
  auto only_wild = [&](size_t from) {
    return pattern.find_first_not_of("*?", from) == std::string_view::npos;
  };
  // Recursion over (pattern index, name index) pairs; each pair is decided once through memo, so
  // work is bounded by (np+1)(nn+1) states.
  auto match = [&](auto&& self, size_t pi, size_t ni) -> bool {
    unsigned char& m = memo[pi * (nn + 1) + ni];
    if (m) return m == 2;
    bool r;
    if (pi == np) {
      r = ni == nn;
    } else {
      const char c = pattern[pi];
      const bool at_end = ni == nn;
      if (c == '*') {
        // A star before a dot stops short of the name's last dot, so "*."
        // finds only names without one.
        const bool may_take = !at_end && !(pi + 1 < np && pattern[pi + 1] == '.' && ni == last_dot);
        // Star as empty first, then one more character: "*." against "abc" takes all three and the
        // dot meets the end; against "a.b" it may not take the dot, so it fails.
        r = self(self, pi + 1, ni) || (may_take && self(self, pi, ni + 1));
      } else if (c == '?') {
        // One character, but never a dot; at a dot or the end it matches nothing.
        r = (!at_end && name[ni] != '.') ? self(self, pi + 1, ni + 1)
                                        : self(self, pi + 1, ni);
      } else if (c == '.' && at_end) {
        // "name.*" and "name.???" also find "name".
        r = only_wild(pi + 1);
      } else {
        // Literal characters, including a dot not at the end of the name, compare through the case
        // table's ToLower.
        r = !at_end && ToLower(c) == ToLower(name[ni]) && self(self, pi + 1, ni + 1);
      }
    }
    m = r ? 2 : 1;
    return r;
  };
  return match(match, 0, 0);
}

bool Finder::First(const std::string& pattern, uint32_t mask) {
  Close();
  const size_t slash = pattern.rfind('/');
  std::string dir = slash == std::string::npos ? "." : pattern.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::string prefix = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  // A pattern ending in a slash has no name part and finds nothing.
  if (name.empty()) {
    error_ = FileCause::kFileNotFound;
    return false;
  }
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> d(opendir(dir.c_str()));
  if (!d) {
    error_ = CauseFromErrno(errno);
    return false;
  }
  // Bits of hidden, system and directory absent from the mask; read-only and archive never exclude
  // an entry.
  const uint32_t excluded = (kAttrHidden | kAttrSystem | kAttrDirectory) & ~mask;
  for (;;) {
    // readdir answers null both at the end and on error; only errno set here tells them apart.
    errno = 0;
    const dirent* e = readdir(d.get());
    if (!e) {
      if (errno) {
        error_ = CauseFromErrno(errno);
        // A read error discards entries gathered so far, so the caller never walks a partial
        // folder.
        entries_.clear();
        return false;
      }
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == ".." || !NameMatches(name, n)) continue;
    FindEntry entry;
    entry.name = n;
    const std::string full = prefix + entry.name;
    Info info;
    if (Describe(full, &info) != 0) continue;  // gone since the folder was read
    entry.size = S_ISDIR(info.mode) ? 0 : info.size;
    entry.attributes = AttributesOf(full, info.mode);
    entry.times = info.times;
    if (entry.attributes & excluded) continue;
    entries_.push_back(std::move(entry));
  }
  // Sorted by byte order of the name, independent of the order readdir gave.
  std::sort(entries_.begin(), entries_.end(),
            [](const FindEntry& a, const FindEntry& b) { return a.name < b.name; });
  if (entries_.empty()) {
    error_ = FileCause::kFileNotFound;
    return false;
  }
  return true;
}

bool Finder::Next() {
  // Also false on an empty list; past the last entry the list is cleared, so entry() must not
  // follow a false answer.
  if (pos_ + 1 >= entries_.size()) {
    entries_.clear();
    pos_ = 0;
    return false;
  }
  ++pos_;
  return true;
}

void Finder::Close() {
  entries_.clear();
  pos_ = 0;
  error_ = FileCause::kNone;
}

std::vector<FindEntry> FindAll(const std::string& pattern, uint32_t mask) {
  Finder f;
  std::vector<FindEntry> out;
  for (bool more = f.First(pattern, mask); more; more = f.Next()) out.push_back(f.entry());
  return out;
}

FileIdentity IdentityOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) < 0) ThrowFileError(path);
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

uint64_t LinkCountOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) < 0) ThrowFileError(path);
  return static_cast<uint64_t>(st.st_nlink);
}

}  // namespace orv
