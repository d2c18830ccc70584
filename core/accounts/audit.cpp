#include "core/accounts/audit.h"

#include <atomic>
#include <vector>

namespace vkr {
namespace {
std::atomic<AuditSink> g_sink{nullptr};
}  // namespace

void InstallAuditSink(AuditSink sink) { g_sink.store(sink); }

void AuditAccountEvent(uint16_t event, std::initializer_list<std::string> texts) {
  AuditSink sink = g_sink.load();
  if (!sink) return;
  std::vector<std::string> v(texts);
  sink(event, v.data(), v.size());
}

}  // namespace vkr
