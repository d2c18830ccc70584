// The boot audit file: a u32 length n, then n bytes of events written before
// the system started. Its data is a run of entries
//   u16 event code, u16 text length T, u32 time (seconds since 1970 UTC), T bytes text;
// data that does not parse as whole entries is kept as one record of code
// kEventBootDataUnreadable holding the bytes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "boot.h"
#include "log_io.h"
#include "orvaudit.h"
#include "platform/unique_fd.h"
#include "syslog_out.h"

namespace orvaudit {
namespace {

constexpr uint32_t kEmpty = 0xFFFFFFFF;

using Fd = orv::UniqueFd;
using io::ReadAt;
using io::WriteAt;

// Opens and locks the boot file; *fd < 0 with kOk when it does not exist.
Result OpenBoot(const std::string& path, int flags, int* fd) {
  *fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  if (*fd < 0) return errno == ENOENT ? Result::kOk : Result::kIoError;
  while (flock(*fd, LOCK_EX) < 0) {
    if (errno != EINTR) return Result::kIoError;
  }
  return Result::kOk;
}

// The length field, checked against the file: *n = kEmpty for no data.
Result ReadLength(int fd, uint32_t* n) {
  struct stat st;
  if (fstat(fd, &st) < 0) return Result::kIoError;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == 0) {
    *n = kEmpty;
    return Result::kOk;
  }
  if (size < 4) return Result::kBadLength;
  uint8_t b[4];
  if (!ReadAt(fd, 0, b, 4)) return Result::kIoError;
  *n = fmt::Load32(b);
  if (*n != kEmpty && *n > size - 4) return Result::kBadLength;
  return Result::kOk;
}

}  // namespace

std::vector<Record> ParseBootData(const uint8_t* p, size_t n) {
  std::vector<Record> out;
  size_t at = 0;
  while (at < n) {
    if (n - at < 8) break;
    const size_t t = fmt::Load16(p + at + 2);
    if (n - at - 8 < t) break;
    Record r;
    r.code = fmt::Load16(p + at);
    r.time_us = static_cast<int64_t>(fmt::Load32(p + at + 4)) * 1000000;
    r.flags = kFlagFromBoot;
    r.text.assign(reinterpret_cast<const char*>(p + at + 8), t);
    out.push_back(std::move(r));
    at += 8 + t;
  }
  if (at == n) return out;
  // Keep what cannot be read, so nothing written at boot is lost.
  out.clear();
  for (size_t off = 0; off < n; off += 0xFFFF) {
    Record r;
    r.code = kEventBootDataUnreadable;
    r.flags = kFlagFromBoot;
    r.data1 = static_cast<uint32_t>(off);
    r.text.assign(reinterpret_cast<const char*>(p + off), n - off < 0xFFFF ? n - off : 0xFFFF);
    out.push_back(std::move(r));
  }
  return out;
}

BootTransfer MoveBootAudit(const std::string& boot_path, const std::string& log_path, bool syslog) {
  const std::string boot = boot_path.empty() ? BootAuditPath() : boot_path;
  const std::string log = log_path.empty() ? LogPath() : log_path;
  int raw = -1;
  if (Result r = OpenBoot(boot, O_RDONLY, &raw); r != Result::kOk || raw < 0) return {r, 0};
  Fd fd(raw);
  uint32_t n = 0;
  if (Result r = ReadLength(fd.get(), &n); r != Result::kOk) return {r, 0};
  if (n == kEmpty || n == 0) return {Result::kOk, 0};
  std::vector<uint8_t> data(n);
  if (!ReadAt(fd.get(), 4, data.data(), n)) return {Result::kIoError, 0};
  std::vector<Record> records = ParseBootData(data.data(), data.size());
  fmt::Key key;
  if (Result r = io::EnsureKey(log, &key); r != Result::kOk) return {r, 0};
  if (Result r = io::AppendRecords(log, key, records, false); r != Result::kOk) return {r, 0};
  if (syslog) {
    for (const Record& rec : records) SendToSyslog(rec);
  }
  return {Result::kOk, static_cast<uint32_t>(records.size())};
}

Result ClearBootAudit(const std::string& boot_path) {
  const std::string boot = boot_path.empty() ? BootAuditPath() : boot_path;
  int raw = -1;
  if (Result r = OpenBoot(boot, O_RDWR, &raw); r != Result::kOk || raw < 0) return r;
  Fd fd(raw);
  uint32_t n = 0;
  if (Result r = ReadLength(fd.get(), &n); r != Result::kOk) return r;
  if (n == kEmpty) return Result::kOk;
  const std::vector<uint8_t> ff(static_cast<size_t>(n) + 4, 0xFF);
  if (!WriteAt(fd.get(), 0, ff.data(), ff.size()) || fsync(fd.get()) < 0) return Result::kIoError;
  return Result::kOk;
}

}  // namespace orvaudit
