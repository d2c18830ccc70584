// Audit events per second: buffered and written once at the end, and written
// one by one; beside them the system's logger(1) as whole processes sending
// to a socket of ours: one logger reading N lines from stdin, and one logger
// per event. Rates are per wall-clock second.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "orvaudit.h"

extern char** environ;

namespace {

// Each call returns a new path (log1.olg, log2.olg, ...) in one directory made on the first call;
// the handler registered at exit removes the directory and everything in it.
std::string TempLog() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/bench_audit.XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return std::string(d);
  }();
  static int n = 0;
  return dir + "/log" + std::to_string(++n) + ".olg";
}

constexpr const char* kText = "/home/alice/documents/projects/report-final.txt";

// Each iteration builds a fresh COrvaudit and buffers n events; the object is destroyed at the end
// of the iteration, so the file write falls inside the timing.
void BM_AuditWrittenAtTheEnd(benchmark::State& state) {
  orvaudit::Options o;
  o.syslog = false;
  o.log_path = TempLog();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    COrvaudit a(o);  // the destructor writes the buffered events
    for (int i = 0; i < n; ++i) {
      // Only the last field varies, taking i; every benchmark in this file sends the same other
      // fields.
      tagAuditEvent e{12, kText, 0, static_cast<uint32_t>(i)};
      a.AddRecord(&e);
    }
  }
  // Items count events, not iterations: one iteration of 1000 events adds 1000.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AuditWrittenAtTheEnd)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AuditWrittenPerEvent(benchmark::State& state) {
  orvaudit::Options o;
  o.syslog = false;
  o.log_path = TempLog();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    COrvaudit a(o);
    for (int i = 0; i < n; ++i) {
      tagAuditEvent e{12, kText, 0, static_cast<uint32_t>(i)};
      a.AddRecord(&e);
      // WriteFile after every AddRecord puts one file write per event inside the timing, against
      // one write per iteration above.
      a.WriteFile();
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AuditWrittenPerEvent)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// As the core does it: a fresh object per event, written when it goes.
void BM_AuditObjectPerEvent(benchmark::State& state) {
  orvaudit::Options o;
  o.syslog = false;
  o.log_path = TempLog();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      // The object lives only for one event, so each event pays for construction and for the write
      // on destruction.
      COrvaudit a(o);
      tagAuditEvent e{12, kText, 0, static_cast<uint32_t>(i)};
      a.AddRecord(&e);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AuditObjectPerEvent)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyLog(benchmark::State& state) {
  orvaudit::Options o;
  o.syslog = false;
  o.log_path = TempLog();
  {
    COrvaudit a(o);
    for (int i = 0; i < 20000; ++i) {
      tagAuditEvent e{12, kText, 0, static_cast<uint32_t>(i)};
      a.AddRecord(&e);
    }
  }
  for (auto _ : state) {
    const auto v = orvaudit::VerifyLog(o.log_path);
    // An iteration counts as good only if the log verifies and holds exactly the 20,000 records
    // written.
    if (v.result != orvaudit::Result::kOk || v.records != 20000) state.SkipWithError("verify failed");
  }
  state.SetItemsProcessed(state.iterations() * 20000);
  // Bytes per iteration are the log's size on disk, read once after the loop.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(o.log_path)));
}
BENCHMARK(BM_VerifyLog)->Unit(benchmark::kMillisecond)->UseRealTime();

// A datagram socket standing in for the system log daemon, so that logger
// really sends each message (to -u PATH) and the messages are counted.
class LogSink {
 public:
  LogSink() : path_(TempLog() + ".sock") {
    // SOCK_CLOEXEC keeps this descriptor out of the logger processes the benchmarks start.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed and at most sizeof sun_path - 1 bytes are copied, so the path stays
    // terminated; a longer path is cut short.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) std::abort();
    // The 100 ms receive timeout makes recv return regularly, so the reader sees stop_ and the
    // destructor's join does not wait forever on an idle socket.
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    reader_ = std::thread([this] {
      char buf[2048];
      while (!stop_) {
        // Counts datagrams, one per message; a message longer than buf is still counted once.
        if (recv(fd_, buf, sizeof buf, 0) > 0) ++received_;
      }
    });
  }
  // The thread is stopped and joined before the descriptor is closed, so recv never runs on a
  // closed fd.
  ~LogSink() {
    stop_ = true;
    reader_.join();
    close(fd_);
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  long received() const { return received_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long> received_{0};
  std::thread reader_;
};

// logger(1) as one process reading N lines from stdin.
void BM_LoggerOneProcessNLines(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string line = std::string("audit event 12: ") + kText + "\n";
  LogSink sink;
  // -u sends to the sink's socket rather than the system log, so delivered messages can be
  // counted.
  const std::string cmd = "logger -u " + sink.path() + " -p authpriv.notice -t orvessa";
  for (auto _ : state) {
    // popen in write mode connects to logger's stdin; pclose waits for logger to exit and returns
    // its status, and a non-zero status counts as a failure.
    FILE* p = popen(cmd.c_str(), "w");
    if (!p) {
      state.SkipWithError("logger cannot be started");
      return;
    }
    for (int i = 0; i < n; ++i) std::fwrite(line.data(), 1, line.size(), p);
    if (pclose(p) != 0) {
      state.SkipWithError("logger failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  // The 200 ms pause lets the reader take in datagrams still queued, so received can be set beside
  // the items processed.
  usleep(200000);
  state.counters["received"] = static_cast<double>(sink.received());
}
BENCHMARK(BM_LoggerOneProcessNLines)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// logger(1) started once per event.
void BM_LoggerProcessPerEvent(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string msg = std::string("audit event 12: ") + kText;
  LogSink sink;
  std::string sock = sink.path();
  // posix_spawnp takes non-const char pointers, hence the casts; sock and msg must outlive every
  // spawn in the loop.
  char* argv[] = {const_cast<char*>("logger"), const_cast<char*>("-u"),
                  sock.data(),                 const_cast<char*>("-p"),
                  const_cast<char*>("authpriv.notice"), const_cast<char*>("-t"),
                  const_cast<char*>("orvessa"), msg.data(), nullptr};
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      pid_t pid;
      if (posix_spawnp(&pid, "logger", nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("logger cannot be started");
        return;
      }
      int status = 0;
      // Each event starts a whole logger process and waits for it to finish before the next one
      // starts.
      waitpid(pid, &status, 0);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  usleep(200000);
  state.counters["received"] = static_cast<double>(sink.received());
}
// Each iteration runs 100 processes, against 1000 lines above; rates are per event, so the two
// still compare.
BENCHMARK(BM_LoggerProcessPerEvent)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
