#include "core/policy/audit.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "core/policy/host_window.h"
#include "orvaudit.h"

namespace vkr {
namespace {

// Set and cleared from any thread; read on every event.
std::atomic<bool> g_active{false};

// The log handle of the process, made on the first event and given up when
// auditing ends; events are buffered in it between flushes.
struct AuditLog {
  std::mutex mu;
  std::unique_ptr<COrvaudit> handle;
  orvaudit::Options options;

  // At process end what is still buffered is written.
  ~AuditLog() {
    g_active.store(false);
    handle.reset();
  }

  COrvaudit* Handle() {
    if (!handle) handle.reset(new (std::nothrow) COrvaudit(options));
    return handle.get();
  }
};

AuditLog& Log() {
  static AuditLog log;
  return log;
}

// A handle of its own for a single call: the process's buffered events go
// first so that the order in the log is the order they were raised in.
template <class Call>
int WithLog(Call&& call) {
  AuditLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  COrvaudit* handle = log.Handle();
  return handle ? call(*handle) : 0;
}

const char* OnOff(uint16_t value) { return value ? "On" : "Off"; }

}  // namespace

bool AuditActive() { return g_active.load(std::memory_order_acquire); }

int AddAuditEvent(uint16_t code, const char* text) {
  if (!AuditActive()) return 0;
  tagAuditEvent event{};
  event.iEvent = code;
  event.pszText = text;
  return WithLog([&](COrvaudit& h) { return h.AddRecord(&event); });
}

int AddAuditEvent(uint16_t code, const std::string& text) { return AddAuditEvent(code, text.c_str()); }

void AuditRefusal(const std::string& what, const std::string& user) {
  AddAuditEvent(kAuditRefused, what + " refused to " + (user.empty() ? std::string("nobody logged on") : user));
}

int StartAuditing(const tdVKRWSCONFIG& config) {
  g_active.store(false, std::memory_order_release);
  if (!config.bAuditing) {
    orvaudit::ClearBootAudit();
    return 1;
  }
  const bool syslog = Log().options.syslog;
  orvaudit::MoveBootAudit({}, Log().options.log_path, syslog);
  orvaudit::ClearBootAudit();
  const int ready = WithLog([](COrvaudit& h) { return h.PrepareToAudit(); });
  g_active.store(ready != 0, std::memory_order_release);
  return ready;
}

int FollowAuditingSetting(const tdVKRWSCONFIG& config) {
  if (!config.bAuditing && AuditActive()) {
    AddAuditEvent(kAuditAuditing, OnOff(0));
    StopAuditing();
    NotifyHostWindow(HostNotice::kAudit);
    return 0;
  }
  if (config.bAuditing && !AuditActive()) {
    const int ready = WithLog([](COrvaudit& h) { return h.PrepareToAudit(); });
    g_active.store(ready != 0, std::memory_order_release);
    AddAuditEvent(kAuditAuditing, OnOff(1));
    NotifyHostWindow(HostNotice::kAudit);
    return ready;
  }
  return 0;
}

int FlushAudit() {
  if (!AuditActive()) return 0;
  return WithLog([](COrvaudit& h) { return h.WriteFile(); });
}

int StopAuditing() {
  if (!g_active.exchange(false, std::memory_order_acq_rel)) return 1;
  AuditLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  if (log.handle) log.handle->StopAudit();
  log.handle.reset();
  return 1;
}

int PurgeAudit() {
  if (!AuditActive()) return 0;
  return WithLog([](COrvaudit& h) { return h.PurgeFile(); });
}

void SetAuditOptions(const orvaudit::Options& options) {
  AuditLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.handle.reset();
  log.options = options;
}

}  // namespace vkr
