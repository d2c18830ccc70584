#include "log_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "hmac.h"
#include "platform/entropy.h"
#include "platform/root.h"
#include "platform/unique_fd.h"
#include "sha256.h"

namespace orvaudit::io {
namespace {

using Fd = orv::UniqueFd;

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool LockExclusive(int fd) {
  while (flock(fd, LOCK_EX) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string DirOf(const std::string& path) {
  std::string dir = orv::SplitPath(path).dir;
  return dir.empty() ? "." : dir;
}

// Opens the log for appending and locks it; retries when the path has been
// given a new file (a purge) between the open and the lock.
Result OpenLocked(const std::string& path, Fd* out) {
  orv::EnsureDirectory(DirOf(path));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return errno == ENOENT ? Result::kNoLog : Result::kIoError;
    if (!LockExclusive(fd.get())) return Result::kIoError;
    struct stat held, named;
    if (fstat(fd.get(), &held) < 0) return Result::kIoError;
    if (stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      out->reset(fd.release());
      return Result::kOk;
    }
  }
  return Result::kIoError;
}

uint64_t RandomId() {
  uint8_t b[8];
  if (!orv::SystemRandomBytes(b, sizeof b)) {
    // A repeated identifier only makes two logs harder to tell apart.
    const uint64_t t = static_cast<uint64_t>(NowMicros());
    fmt::Store64(b, t ^ (static_cast<uint64_t>(getpid()) << 40));
  }
  return fmt::Load64(b);
}

struct Tail {
  fmt::Digest prev{};
  uint64_t sequence = 0;
  bool whole = true;  // the file ends with a whole record (or the header)
};

// Where the chain continues: the last record's digest and number, or the
// header's digest for a log without records. `whole` is cleared when the
// end is not a whole record (see CutTornRecord).
Result ReadTail(int fd, uint64_t size, Tail* t) {
  if (size < fmt::header::kSize) return Result::kOk;  // damaged; zeros
  if (size == fmt::header::kSize) {
    return ReadAt(fd, fmt::header::kDigest, t->prev.data(), 32) ? Result::kOk : Result::kIoError;
  }
  if (size >= fmt::header::kSize + fmt::record::kFixed) {
    uint8_t trailer[fmt::record::kTrailer];
    if (!ReadAt(fd, size - sizeof trailer, trailer, sizeof trailer)) return Result::kIoError;
    const uint64_t l = fmt::Load32(trailer);
    if (l >= fmt::record::kFixed && l <= fmt::record::kMax && l <= size - fmt::header::kSize) {
      std::vector<uint8_t> rec(l);
      if (!ReadAt(fd, size - l, rec.data(), l)) return Result::kIoError;
      Record r;
      if (fmt::DecodeRecord(rec.data(), l, &r)) {
        std::memcpy(t->prev.data(), trailer + 4, 32);
        t->sequence = r.number;
        return Result::kOk;
      }
    }
  }
  t->whole = false;
  if (size >= fmt::header::kSize + 32) {
    return ReadAt(fd, size - 32, t->prev.data(), 32) ? Result::kOk : Result::kIoError;
  }
  return Result::kOk;
}

// A writer killed inside its write leaves the start of a record at the end.
// When everything before it is whole records and the piece is shorter than
// the length it declares, the piece is cut off (under the lock, so no live
// writer owns it) and the chain goes on from the last whole record; any
// other damage is left for the verifier to report. Returns the new size.
uint64_t CutTornRecord(int fd, uint64_t size, Tail* t) {
  if (size <= fmt::header::kSize) return size;
  uint64_t at = fmt::header::kSize;
  Tail whole;
  if (!ReadAt(fd, fmt::header::kDigest, whole.prev.data(), 32)) return size;
  std::vector<uint8_t> rec;
  while (size - at >= 4) {
    uint8_t head[4];
    if (!ReadAt(fd, at, head, 4)) return size;
    const uint64_t l = fmt::Load32(head);
    if (l < fmt::record::kFixed || l > fmt::record::kMax) return size;
    if (l > size - at) break;  // the torn piece
    rec.resize(l);
    Record r;
    if (!ReadAt(fd, at, rec.data(), l) || !fmt::DecodeRecord(rec.data(), l, &r) || r.number != whole.sequence + 1)
      return size;
    std::memcpy(whole.prev.data(), rec.data() + l - 32, 32);
    whole.sequence = r.number;
    at += l;
  }
  if (at == size || ftruncate(fd, static_cast<off_t>(at)) != 0) return size;
  *t = whole;
  return at;
}

}  // namespace

bool ReadAt(int fd, uint64_t off, uint8_t* p, size_t n) {
  while (n) {
    ssize_t r = pread(fd, p, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    off += static_cast<uint64_t>(r);
  }
  return true;
}

bool WriteAt(int fd, uint64_t off, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t w = pwrite(fd, p, n, static_cast<off_t>(off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    off += static_cast<uint64_t>(w);
  }
  return true;
}

Result LoadKey(const std::string& key_path, fmt::Key* key) {
  Fd fd(open(key_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return errno == ENOENT ? Result::kNoKey : Result::kIoError;
  uint8_t buf[33];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t r = read(fd.get(), buf + got, sizeof buf - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Result::kIoError;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  if (got != key->size()) return Result::kNoKey;
  std::memcpy(key->data(), buf, key->size());
  return Result::kOk;
}

Result EnsureKey(const std::string& log_path, fmt::Key* key) {
  const std::string key_path = KeyPath(log_path);
  Result r = LoadKey(key_path, key);
  if (r != Result::kNoKey) return r;
  struct stat st;
  if (lstat(key_path.c_str(), &st) == 0) return Result::kNoKey;  // there but damaged
  if (stat(log_path.c_str(), &st) == 0 && st.st_size > 0) return Result::kNoKey;
  const std::string dir = DirOf(log_path);
  if (!orv::EnsureDirectory(dir)) return Result::kIoError;
  fmt::Key fresh;
  if (!orv::SystemRandomBytes(fresh.data(), fresh.size())) return Result::kIoError;
  // Written whole under a temporary name, then linked into place: a
  // concurrent creator either wins or finds a complete key.
  std::string tmp = dir + "/.key.XXXXXX";
  Fd fd(mkstemp(tmp.data()));
  if (fd.get() < 0) return Result::kIoError;
  const bool written = fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), fresh.data(), fresh.size()) &&
                       fsync(fd.get()) == 0;
  fd.reset();
  const bool linked = written && link(tmp.c_str(), key_path.c_str()) == 0;
  const int link_err = errno;
  unlink(tmp.c_str());
  std::memset(fresh.data(), 0, fresh.size());
  if (!written) return Result::kIoError;
  if (!linked && link_err != EEXIST) return Result::kIoError;
  return LoadKey(key_path, key);
}

Result CreateLog(const std::string& log_path, const fmt::Key& key) {
  Fd fd;
  if (Result r = OpenLocked(log_path, &fd); r != Result::kOk) return r;
  struct stat st;
  if (fstat(fd.get(), &st) < 0) return Result::kIoError;
  if (st.st_size > 0) return Result::kOk;
  const auto h = fmt::EncodeHeader(NowMicros(), RandomId(), key);
  if (!WriteAll(fd.get(), h.data(), h.size())) {
    (void)!ftruncate(fd.get(), 0);
    return Result::kIoError;
  }
  return Result::kOk;
}

Result AppendRecords(const std::string& log_path, const fmt::Key& key, std::vector<Record>& records,
                     bool sync) {
  if (records.empty()) return Result::kOk;
  Fd fd;
  if (Result r = OpenLocked(log_path, &fd); r != Result::kOk) return r;
  struct stat st;
  if (fstat(fd.get(), &st) < 0) return Result::kIoError;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  std::vector<uint8_t> out;
  Tail tail;
  if (size == 0) {
    const auto h = fmt::EncodeHeader(NowMicros(), RandomId(), key);
    out.assign(h.begin(), h.end());
    std::memcpy(tail.prev.data(), h.data() + fmt::header::kDigest, 32);
  } else if (Result r = ReadTail(fd.get(), size, &tail); r != Result::kOk) {
    return r;
  } else if (!tail.whole) {
    size = CutTornRecord(fd.get(), size, &tail);
  }
  for (Record& rec : records) {
    rec.number = ++tail.sequence;
    tail.prev = fmt::AppendRecord(out, rec, tail.prev, key);
  }
  if (!WriteAll(fd.get(), out.data(), out.size())) {
    // Take back a partial write so that the chain stays whole.
    (void)!ftruncate(fd.get(), static_cast<off_t>(size));
    return Result::kIoError;
  }
  if (sync && fdatasync(fd.get()) < 0) return Result::kIoError;
  return Result::kOk;
}

Result ReplaceLog(const std::string& log_path, const fmt::Key& key,
                  const std::function<Record(uint64_t, const fmt::Digest&)>& first) {
  Fd fd;
  if (Result r = OpenLocked(log_path, &fd); r != Result::kOk) return r;
  struct stat st;
  if (fstat(fd.get(), &st) < 0) return Result::kIoError;
  Tail tail;
  if (st.st_size > 0) {
    if (Result r = ReadTail(fd.get(), static_cast<uint64_t>(st.st_size), &tail); r != Result::kOk) {
      return r;
    }
  }
  Record rec = first(tail.sequence, tail.prev);
  rec.number = 1;
  const auto h = fmt::EncodeHeader(NowMicros(), RandomId(), key);
  std::vector<uint8_t> out(h.begin(), h.end());
  fmt::Digest prev;
  std::memcpy(prev.data(), h.data() + fmt::header::kDigest, 32);
  fmt::AppendRecord(out, rec, prev, key);

  // The new chain is complete on disk before it takes the old one's name;
  // writers waiting on the old file's lock notice the new file and reopen.
  std::string tmp = DirOf(log_path) + "/.purge.XXXXXX";
  Fd nfd(mkstemp(tmp.data()));
  if (nfd.get() < 0) return Result::kIoError;
  const bool ok = fchmod(nfd.get(), 0600) == 0 && WriteAll(nfd.get(), out.data(), out.size()) &&
                  fsync(nfd.get()) == 0;
  nfd.reset();
  if (!ok || rename(tmp.c_str(), log_path.c_str()) < 0) {
    unlink(tmp.c_str());
    return Result::kIoError;
  }
  return Result::kOk;
}

bool MemorySource::Read(uint8_t* p, size_t n, size_t* got) {
  const size_t left = size_ - pos_;
  *got = n < left ? n : left;
  if (*got) std::memcpy(p, data_ + pos_, *got);
  pos_ += *got;
  return true;
}

namespace {

class FileSource : public Source {
 public:
  FileSource(int fd, uint64_t limit) : fd_(fd), left_(limit) {}
  bool Read(uint8_t* p, size_t n, size_t* got) override {
    *got = 0;
    while (*got < n) {
      if (pos_ == len_) {
        if (left_ == 0) return true;
        ssize_t r = read(fd_, buf_, left_ < sizeof buf_ ? static_cast<size_t>(left_) : sizeof buf_);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        pos_ = 0;
        len_ = static_cast<size_t>(r);
        left_ -= static_cast<uint64_t>(r);
      }
      size_t take = n - *got < len_ - pos_ ? n - *got : len_ - pos_;
      std::memcpy(p + *got, buf_ + pos_, take);
      pos_ += take;
      *got += take;
    }
    return true;
  }

 private:
  int fd_;
  uint64_t left_;
  uint8_t buf_[64 * 1024];
  size_t pos_ = 0, len_ = 0;
};

}  // namespace

Verification Walk(Source& src, const fmt::Key* key, const std::function<bool(const Record&)>& visit) {
  Verification v;
  uint8_t h[fmt::header::kSize];
  size_t got = 0;
  if (!src.Read(h, sizeof h, &got)) return {Result::kIoError, 0, 0, 0};
  if (got == 0) return v;  // created, nothing written yet
  if (got < sizeof h || !fmt::HeaderShapeOk(h)) return {Result::kBadHeader, 0, 0, 0};
  fmt::Digest prev;
  std::memcpy(prev.data(), h + fmt::header::kDigest, 32);
  if (key) {
    Hmac<Sha256> mac(key->data(), key->size());
    mac.Update(h, fmt::header::kDigest);
    if (!fmt::SameDigest(mac.Final().data(), prev.data())) return {Result::kBadHeader, 0, 0, 0};
  }
  uint64_t offset = fmt::header::kSize;
  std::vector<uint8_t> rec;
  Record r;
  for (;;) {
    const uint64_t number = v.records + 1;
    auto fail = [&](Result why) { return Verification{why, v.records, number, offset}; };
    uint8_t lb[4];
    if (!src.Read(lb, 4, &got)) return fail(Result::kIoError);
    if (got == 0) return v;
    if (got < 4) return fail(Result::kTruncated);
    const uint32_t l = fmt::Load32(lb);
    if (l < fmt::record::kFixed || l > fmt::record::kMax) return fail(Result::kBadRecord);
    rec.resize(l);
    std::memcpy(rec.data(), lb, 4);
    if (!src.Read(rec.data() + 4, l - 4, &got)) return fail(Result::kIoError);
    if (got < l - 4) return fail(Result::kTruncated);
    if (!fmt::DecodeRecord(rec.data(), l, &r) || r.number != number) return fail(Result::kBadRecord);
    if (key) {
      const fmt::Digest d = fmt::ChainDigest(*key, prev, rec.data(), l - 32);
      if (!fmt::SameDigest(d.data(), rec.data() + l - 32)) return fail(Result::kBadDigest);
    }
    std::memcpy(prev.data(), rec.data() + l - 32, 32);
    ++v.records;
    offset += l;
    if (visit && !visit(r)) return v;
  }
}

Result WalkFile(const std::string& path, const fmt::Key* key,
                const std::function<bool(const Record&)>& visit, Verification* out) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *out = {errno == ENOENT ? Result::kNoLog : Result::kIoError, 0, 0, 0};
    return out->result;
  }
  // The length under a shared lock: a writer's batch is either wholly in
  // it or not at all. Writers are not held up for the whole walk.
  while (flock(fd.get(), LOCK_SH) < 0 && errno == EINTR) {
  }
  struct stat st;
  const bool sized = fstat(fd.get(), &st) == 0;
  flock(fd.get(), LOCK_UN);
  if (!sized) {
    *out = {Result::kIoError, 0, 0, 0};
    return out->result;
  }
  auto src = std::make_unique<FileSource>(fd.get(), static_cast<uint64_t>(st.st_size));
  *out = Walk(*src, key, visit);
  return out->result;
}

}  // namespace orvaudit::io
