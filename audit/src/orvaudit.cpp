// COrvaudit and the public reading calls.
#include "orvaudit.h"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "log_io.h"
#include "platform/root.h"
#include "syslog_out.h"

namespace orvaudit {
namespace {

// Wall-clock time in microseconds since the Unix epoch, the stamp written into each record.
int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The login name of a user id, looked up once per id.
std::string UserName(uid_t uid) {
  // The mutex guards a one-entry cache: only the last uid looked up is kept, so alternating ids
  // repeat the lookup.
  static std::mutex mu;
  static uid_t cached_uid = static_cast<uid_t>(-1);
  static std::string cached;
  std::lock_guard<std::mutex> lock(mu);
  if (uid != cached_uid) {
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(16384);
    // The name is empty when getpwuid_r fails, including for an entry larger than the 16384-byte
    // buffer, or when there is no entry; that empty result is cached too.
    cached = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found ? pw.pw_name : "";
    cached_uid = uid;
  }
  return cached;
}

// The caller's buffer holds kOrvauditPathSize bytes, and a path must be shorter than that to leave
// room for its terminator; a longer one leaves an empty text and returns 0.
int CopyPath(const std::string& path, char* buffer) {
  if (!buffer) return 0;
  if (path.size() >= kOrvauditPathSize) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 1;
}

}  // namespace

std::string LogPath() { return orv::RootPath("audit/__audit.olg"); }
std::string BootAuditPath() { return orv::RootPath("audit/__boot.olg"); }

// The key file sits beside the log with the extension replaced: "/var/audit/x.olg" gives
// "/var/audit/x.key", while "/a/.hidden" and "/a.b/c" have none and become "/a/.hidden.key" and
// "/a.b/c.key".
std::string KeyPath(const std::string& log_path) {
  const size_t slash = log_path.rfind('/');
  const size_t dot = log_path.rfind('.');
  // dot > slash + 1 keeps a leading dot of the last component, or a dot in a folder name, from
  // counting as an extension.
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has_ext ? log_path.substr(0, dot) : log_path) + ".key";
}

Result ReadLog(const std::string& log_path, const Filter& filter,
               const std::function<bool(const Record&)>& visit) {
  Verification v;
  // No key is passed, so records are read without checking the header digest or the chain.
  return io::WalkFile(log_path.empty() ? LogPath() : log_path, nullptr,
                      [&](const Record& r) {
                        // Returning true skips a filtered-out record but keeps the walk going;
                        // only visit can stop it early.
                        if (filter.since_us && r.time_us < *filter.since_us) return true;
                        if (filter.code && r.code != *filter.code) return true;
                        return visit(r);
                      },
                      &v);
}

Verification VerifyLog(const std::string& log_path) {
  const std::string path = log_path.empty() ? LogPath() : log_path;
  fmt::Key key;
  // Without the key nothing can be checked, so the load error is returned in an otherwise default
  // Verification.
  if (Result r = io::LoadKey(KeyPath(path), &key); r != Result::kOk) {
    Verification v;
    v.result = r;
    return v;
  }
  Verification v;
  io::WalkFile(path, &key, nullptr, &v);
  return v;
}

Verification VerifyLogBytes(const uint8_t* data, size_t size, const uint8_t key[32]) {
  // Null data is accepted only with size 0, which walks an empty input.
  if ((!data && size) || !key) return {Result::kBadArgument, 0, 0, 0};
  fmt::Key k;
  std::memcpy(k.data(), key, k.size());
  io::MemorySource src(data, size);
  return io::Walk(src, &k, nullptr);
}

}  // namespace orvaudit

using orvaudit::Record;
using orvaudit::Result;

struct COrvaudit::Impl {
  orvaudit::Options options;
  std::string log_path;
  std::vector<Record> pending;
  size_t pending_bytes = 0;
  bool stopped = false;
  bool have_key = false;
  orvaudit::fmt::Key key{};

  // Only success is remembered; after a failure the next call tries again and complains again.
  bool EnsureKey() {
    if (!have_key) {
      const Result r = orvaudit::io::EnsureKey(log_path, &key);
      have_key = r == Result::kOk;
      if (!have_key) Complain(r);
    }
    return have_key;
  }

  bool Flush() {
    if (pending.empty()) return true;
    if (!EnsureKey()) return false;
    // On failure pending is kept, so a later Flush retries the same records.
    if (Result r = orvaudit::io::AppendRecords(log_path, key, pending, false); r != Result::kOk) {
      Complain(r);
      return false;
    }
    pending.clear();
    pending_bytes = 0;
    return true;
  }

  // A log that cannot be written is itself worth an administrator's notice.
  void Complain(Result r) const {
    if (options.syslog) orvaudit::SendFailureToSyslog(log_path, orvaudit::ResultText(r));
  }
};

COrvaudit::COrvaudit() : COrvaudit(orvaudit::Options{}) {}

COrvaudit::COrvaudit(const orvaudit::Options& options) : impl_(new Impl) {
  impl_->options = options;
  impl_->log_path = options.log_path.empty() ? orvaudit::LogPath() : options.log_path;
}

COrvaudit::~COrvaudit() {
  // Buffered records are written before the key copy is zeroed and the state freed.
  impl_->Flush();
  std::memset(impl_->key.data(), 0, impl_->key.size());
  delete impl_;
}

int COrvaudit::PrepareToAudit() {
  // Once StopAudit has run, the log is not prepared again.
  if (impl_->stopped || !impl_->EnsureKey()) return 0;
  return orvaudit::io::CreateLog(impl_->log_path, impl_->key) == Result::kOk ? 1 : 0;
}

int COrvaudit::AddRecord(const tagAuditEvent* event) {
  if (!event || impl_->stopped) return 0;
  Record r;
  r.code = event->iEvent;
  if (event->pszText) r.text.assign(event->pszText, strnlen(event->pszText, 0xFFFF));
  r.data1 = event->dwData1;
  r.data2 = event->dwData2;
  r.time_us = orvaudit::NowMicros();
  r.pid = static_cast<uint32_t>(getpid());
  r.uid = static_cast<uint32_t>(getuid());
  r.user = orvaudit::UserName(getuid());
  if (impl_->options.syslog) orvaudit::SendToSyslog(r);
  // The flush happens before adding, only once the buffer has reached the limit, so it can exceed
  // the limit by one record: with a limit of 4096 and 4000 bytes pending, the next record is still
  // buffered. The syslog copy has already been sent by then.
  if (impl_->pending_bytes >= impl_->options.buffer_limit && !impl_->Flush()) return 0;
  // The record's size is estimated as its fixed part plus its two texts.
  impl_->pending_bytes += orvaudit::fmt::record::kFixed + r.text.size() + r.user.size();
  impl_->pending.push_back(std::move(r));
  // A limit of 0 writes every record as soon as it is added.
  if (impl_->options.buffer_limit == 0) return impl_->Flush() ? 1 : 0;
  return 1;
}

int COrvaudit::WriteFile() { return impl_->Flush() ? 1 : 0; }

int COrvaudit::PurgeFile() {
  // Flushing first puts buffered records into the old chain, so the purge counts them among the
  // removed.
  if (!impl_->Flush() || !impl_->EnsureKey()) return 0;
  Record purge;
  purge.code = orvaudit::kEventLogPurged;
  purge.pid = static_cast<uint32_t>(getpid());
  purge.uid = static_cast<uint32_t>(getuid());
  purge.user = orvaudit::UserName(getuid());
  const Result r = orvaudit::io::ReplaceLog(
      impl_->log_path, impl_->key, [&](uint64_t removed, const orvaudit::fmt::Digest& last) {
        // The callback runs inside ReplaceLog, so the time and the count are those of the
        // replacement itself.
        purge.time_us = orvaudit::NowMicros();
        // data1 is 32 bits: 5000000000 removed records are stored as 4294967295, while the text
        // keeps the full count.
        purge.data1 = static_cast<uint32_t>(removed > 0xFFFFFFFFu ? 0xFFFFFFFFu : removed);
        purge.text = std::to_string(removed) + " records removed; last digest " +
                     orvaudit::fmt::Hex(last.data(), last.size());
        return purge;
      });
  if (r != Result::kOk) return 0;
  // The syslog copy is sent only after the replacement has succeeded.
  if (impl_->options.syslog) orvaudit::SendToSyslog(purge);
  return 1;
}

int COrvaudit::StopAudit() {
  const bool ok = impl_->Flush();
  // stopped is set even when the flush fails; WriteFile and the destructor can still flush
  // afterwards.
  impl_->stopped = true;
  return ok ? 1 : 0;
}

int ReturnOrvauditPath(char* buffer) { return orvaudit::CopyPath(orvaudit::LogPath(), buffer); }
int ReturnBootAuditPath(char* buffer) { return orvaudit::CopyPath(orvaudit::BootAuditPath(), buffer); }
