// Audit events per second through the core's VKRAuditAdd: buffered in the
// process and written when auditing stops, and written one by one
// (FlushAuditBuffer after each). Same events as the library benchmarks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/policy/audit.h"
#include "orvaudit.h"
#include "vkr/vkr.h"

namespace {

constexpr const char* kCoreText = "/home/alice/documents/projects/report-final.txt";

// A root of its own (the boot audit file lives there) and a fresh log per run.
std::string CoreLog() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/bench_core_audit.XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    setenv("ORVESSA_ROOT", d, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return std::string(d);
  }();
  static int n = 0;
  return dir + "/core" + std::to_string(++n) + ".olg";
}

void StartCoreAuditing() {
  orvaudit::Options o;
  o.syslog = false;
  o.log_path = CoreLog();
  vkr::SetAuditOptions(o);
  tdVKRWSCONFIG config{};
  config.bAuditing = 1;
  if (!vkr::StartAuditing(config)) std::abort();
}

void BM_CoreAuditFlushedAtShutdown(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    StartCoreAuditing();
    for (int i = 0; i < n; ++i) {
      tagAuditEvent e{12, kCoreText, 0, 0};
      if (!VKRAuditAdd(&e)) state.SkipWithError("not written");
    }
    ShutdownAuditing();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CoreAuditFlushedAtShutdown)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CoreAuditFlushedPerEvent(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    StartCoreAuditing();
    for (int i = 0; i < n; ++i) {
      tagAuditEvent e{12, kCoreText, 0, 0};
      if (!VKRAuditAdd(&e) || !FlushAuditBuffer()) state.SkipWithError("not written");
    }
    ShutdownAuditing();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CoreAuditFlushedPerEvent)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
