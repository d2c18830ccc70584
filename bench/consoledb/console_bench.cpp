// The console library through its C calls, as a workstation's core makes
// them (one open of the console per call):
// - Lookup: one look-up by name among 100,000 users; the report gives the
//   time per look-up. Beside it the bare indexed query on an open connection,
//   so the cost of opening the console per call shows.
// - Report: eight workstations (processes with their own roots) reporting
//   their primary user at once; reports per second over all eight.
// Both on an SQLite file and on a throw-away PostgreSQL server.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pg_cluster.h"
#include "platform/module.h"
#include "qdadb.h"
#include "record_builder.h"

namespace {

constexpr int kUsers = 100000;
constexpr int kWorkstations = 8;
// Each workstation process writes this many reports per iteration: 8 × 25 = 200 reports per
// iteration.
constexpr int kReportsEach = 25;

using ReadFn = uint16_t (*)(const char*, int32_t, const char*, uint8_t*);
using WriteFn = uint16_t (*)(const char*, const uint8_t*);
using InitFn = uint16_t (*)(const char*);

// Loads the console library and resolves three C entry points by their exported names; a load
// failure aborts.
struct Library {
  orv::Module module;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  InitFn init = nullptr;
  Library() {
    if (!module.Load(QDADB32_SO)) std::abort();
    read = module.Function<ReadFn>("_QDADB_VKRReadUserRecord@16");
    write = module.Function<WriteFn>("_QDADB_WSInstallWriteUserRecord@8");
    init = module.Function<InitFn>("QDADB_AdminInit");
  }
};
// A function-local static, so the library loads on first use and forked children inherit it
// already loaded.
Library& Lib() {
  static Library lib;
  return lib;
}

// The directory is made on the first call and removed with its contents at exit; forked children
// leave through _exit, so they never run this handler.
std::string TempDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/bench_consoledb.XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    std::atexit([] { std::filesystem::remove_all(TempDir()); });
    return std::string(d);
  }();
  return dir;
}

// Zero-padded to six digits, so 42 gives USER000042; the names must match the ones the fill
// queries build with the same padding.
std::string UserName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "USER%06d", i);
  return name;
}

// The console filled once per back end: 100,000 users with 512-byte records
// (the look-up cost is the index, not the record's size).
std::string SqliteConsole() {
  // Built once per process: init runs on the file first, then a single recursive CTE statement
  // inserts rows 0 to kUsers - 1.
  static const std::string db = [] {
    const std::string path = TempDir() + "/console.db";
    if (Lib().init(path.c_str()) != QDADB_OK) std::abort();
    sqlite3* h = nullptr;
    sqlite3_open(path.c_str(), &h);
    // Names are cast to BLOB, the type BM_IndexedQueryOnly_SQLite binds its key as.
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kUsers - 1) +
        ") INSERT INTO console_users SELECT CAST(printf('USER%06d', i) AS BLOB), CAST(printf('User%06d', i) AS "
        "BLOB), 0, randomblob(512), 0 FROM n";
    if (sqlite3_exec(h, fill.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(h);
    return path;
  }();
  return db;
}

std::string PostgresConsole(benchmark::State& state) {
  static std::string db;
  // The database is built on the first call that finds a cluster; with none, the benchmark is
  // skipped with the reason and db stays empty, so a later call tries again.
  if (!db.empty()) return db;
  std::string why;
  orvtest::PgCluster* pg = orvtest::PgCluster::Get(&why);
  if (!pg) {
    state.SkipWithError(why.c_str());
    return {};
  }
  db = pg->NewDatabase();
  if (Lib().init(db.c_str()) != QDADB_OK) std::abort();
  // ANALYZE after the insert gives the planner fresh statistics for the indexed look-ups.
  const std::string fill =
      "INSERT INTO console_users SELECT convert_to(format('USER%s', lpad(i::text, 6, '0')), 'UTF8'), "
      "convert_to(format('User%s', lpad(i::text, 6, '0')), 'UTF8'), 0, "
      "decode(repeat(md5(i::text), 16), 'hex'), 0 FROM generate_series(0, " +
      std::to_string(kUsers - 1) + ") AS i; ANALYZE console_users";
  const std::string error = orvtest::PgCluster::Exec(db, fill);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  return db;
}

void Lookups(benchmark::State& state, const std::string& db) {
  std::vector<uint8_t> out(QDADB_RECORD_SIZE);
  uint32_t x = 12345;
  for (auto _ : state) {
    // The low 8 bits of this power-of-two-modulus generator repeat with short periods, so they are
    // shifted off before the modulo picks a user.
    x = x * 1103515245 + 12345;
    const std::string name = UserName(static_cast<int>((x >> 8) % kUsers));
    // A non-zero return ends the run; the loop breaks because a skipped benchmark must leave its
    // loop.
    if (Lib().read(db.c_str(), 1, name.c_str(), out.data()) != 0) {
      state.SkipWithError("a user of the console was not found");
      break;
    }
  }
}

void BM_Lookup_SQLite(benchmark::State& state) { Lookups(state, SqliteConsole()); }
void BM_Lookup_PostgreSQL(benchmark::State& state) {
  const std::string db = PostgresConsole(state);
  if (!db.empty()) Lookups(state, db);
}

// The bare query on a connection held open: what the index alone costs.
void BM_IndexedQueryOnly_PostgreSQL(benchmark::State& state) {
  const std::string db = PostgresConsole(state);
  if (db.empty()) return;
  // One connection serves the whole run, so only the query itself is timed.
  PGconn* c = PQconnectdb(db.c_str());
  uint32_t x = 777;
  for (auto _ : state) {
    x = x * 1103515245 + 12345;
    const std::string key = UserName(static_cast<int>((x >> 8) % kUsers));
    const char* values[] = {key.c_str()};
    const int lengths[] = {static_cast<int>(key.size())};
    // Format 1 sends the key as raw bytes, and the final 1 in PQexecParams asks for results in
    // binary.
    const int formats[] = {1};
    PGresult* r = PQexecParams(c, "SELECT record FROM console_users WHERE name_key = $1", 1, nullptr, values,
                               lengths, formats, 1);
    if (PQntuples(r) != 1) state.SkipWithError("not found");
    PQclear(r);
  }
  PQfinish(c);
}

void BM_IndexedQueryOnly_SQLite(benchmark::State& state) {
  const std::string db = SqliteConsole();
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_stmt* s = nullptr;
  // Prepared once; each iteration only binds, steps and resets.
  sqlite3_prepare_v2(h, "SELECT record FROM console_users WHERE name_key = ?1", -1, &s, nullptr);
  uint32_t x = 777;
  for (auto _ : state) {
    x = x * 1103515245 + 12345;
    const std::string key = UserName(static_cast<int>((x >> 8) % kUsers));
    // SQLITE_TRANSIENT makes SQLite copy the key, since key is destroyed at the end of the
    // iteration.
    sqlite3_bind_blob(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_ROW) state.SkipWithError("not found");
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_close(h);
}

// Eight workstations at once, each reporting kReportsEach times.
void Reports(benchmark::State& state, const std::string& db) {
  int round = 0;
  for (auto _ : state) {
    ++round;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWorkstations; ++w) {
      const pid_t pid = fork();
      if (pid == 0) {
        // The root is set only in the child, giving each workstation its own directory under the
        // shared temporary one.
        const std::string root = TempDir() + "/ws" + std::to_string(w);
        setenv("ORVESSA_ROOT", root.c_str(), 1);
        const auto record = orvtest::MakeRecord("PRIMARY" + std::to_string(w), w);
        for (int i = 0; i < kReportsEach; ++i)
          if (Lib().write(db.c_str(), record.data()) != 1) _exit(1);
        // _exit skips the atexit handlers, so a child never removes the temporary directory the
        // parent still uses.
        _exit(0);
      }
      pids.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      // An iteration succeeds only if every child exited normally with status 0.
      ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!ok) {
      state.SkipWithError("a report failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kWorkstations * kReportsEach);
  (void)round;
}

void BM_EightWorkstationsReport_SQLite(benchmark::State& state) {
  // Reports go to a separate reports.db, not to the 100,000-user console.
  Reports(state, TempDir() + "/reports.db");
}
void BM_EightWorkstationsReport_PostgreSQL(benchmark::State& state) {
  const std::string db = PostgresConsole(state);
  if (!db.empty()) Reports(state, db);
}

BENCHMARK(BM_Lookup_SQLite)->Unit(benchmark::kMillisecond)->UseRealTime();
// Without UseRealTime this one reports CPU time, in microseconds.
BENCHMARK(BM_IndexedQueryOnly_SQLite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup_PostgreSQL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndexedQueryOnly_PostgreSQL)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EightWorkstationsReport_SQLite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EightWorkstationsReport_PostgreSQL)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
