// The console library as the core reaches it (loaded by path, called through
// its C names), over either back end.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pg_cluster.h"
#include "record_builder.h"
#include "platform/module.h"
#include "qdadb.h"
#include "tests/support/test_support.h"

namespace orvtest {

// The parameter of the back-end tests. PrintTo names it in gtest failure messages, and BackendName
// gives the test-name suffix.
enum class Backend { kSqlite, kPostgres };
inline void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::kSqlite ? "SQLite" : "PostgreSQL"); }

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "SQLite" : "PostgreSQL";
}

using ReadFn = uint16_t (*)(const char*, int32_t, const char*, uint8_t*);
using WriteFn = uint16_t (*)(const char*, const uint8_t*);
using InitFn = uint16_t (*)(const char*);
using AddFn = uint16_t (*)(const char*, const uint8_t*, size_t, const char*, uint16_t);
using RemoveFn = uint16_t (*)(const char*, const char*);
using ListUsersFn = uint16_t (*)(const char*, void (*)(const QDADB_UserRow*, void*), void*);
using ListWsFn = uint16_t (*)(const char*, void (*)(const QDADB_WorkstationRow*, void*), void*);
using LastErrorFn = const char* (*)();

// A loaded module and its entry points. All pointers stay null until Load finds them, and the
// helpers below call them without checking.
struct ConsoleLibrary {
  orv::Module module;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  InitFn init = nullptr;
  AddFn add = nullptr;
  RemoveFn remove = nullptr;
  ListUsersFn list_users = nullptr;
  ListWsFn list_ws = nullptr;
  LastErrorFn last_error = nullptr;

  // Returns false if the module does not load or any one lookup comes back empty. Pointers found
  // before the missing one stay set.
  bool Load(const std::string& path) {
    if (!module.Load(path)) return false;
    // The decorated names, as the core asks for them.
    read = module.Function<ReadFn>("_QDADB_VKRReadUserRecord@16");
    write = module.Function<WriteFn>("_QDADB_WSInstallWriteUserRecord@8");
    init = module.Function<InitFn>("QDADB_AdminInit");
    add = module.Function<AddFn>("QDADB_AdminAddUser");
    remove = module.Function<RemoveFn>("QDADB_AdminRemoveUser");
    list_users = module.Function<ListUsersFn>("QDADB_AdminListUsers");
    list_ws = module.Function<ListWsFn>("QDADB_AdminListWorkstations");
    last_error = module.Function<LastErrorFn>("QDADB_LastError");
    return read && write && init && add && remove && list_users && list_ws && last_error;
  }

  // Passes null for the fourth argument and the given answer as the last.
  uint16_t Add(const std::string& db, const std::vector<uint8_t>& record, uint16_t answer) {
    return add(db.c_str(), record.data(), record.size(), nullptr, answer);
  }
  // Each row is copied inside the callback. The copy's name pointer is set to null, and the name
  // is kept as its own std::string in names, which must be non-null. rc, when given, receives the
  // list call's return code.
  std::vector<QDADB_UserRow> Users(const std::string& db, std::vector<std::string>* names, uint16_t* rc = nullptr) {
    struct Ctx { std::vector<QDADB_UserRow> rows; std::vector<std::string>* names; } ctx{{}, names};
    const uint16_t r = list_users(db.c_str(), [](const QDADB_UserRow* u, void* c) {
      auto* x = static_cast<Ctx*>(c);
      x->rows.push_back(*u);
      x->rows.back().name = nullptr;
      x->names->push_back(u->name);
    }, &ctx);
    if (rc) *rc = r;
    return ctx.rows;
  }
  struct Ws {
    std::string host, root, primary;
    int64_t first, last, reports;
  };
  // The callback copies each text field into a std::string while the row is being delivered, so
  // the returned entries hold no pointers into the library.
  std::vector<Ws> Workstations(const std::string& db, uint16_t* rc = nullptr) {
    std::vector<Ws> out;
    const uint16_t r = list_ws(db.c_str(), [](const QDADB_WorkstationRow* w, void* c) {
      static_cast<std::vector<Ws>*>(c)->push_back(
          {w->host, w->root, w->primary_user, w->first_reported, w->last_reported, w->reports});
    }, &out);
    if (rc) *rc = r;
    return out;
  }
};

// Runs SQL on a console database directly, as a newer program or an attacker
// would; empty on success.
inline std::string RawSql(Backend backend, const std::string& db, const std::string& sql) {
  // PostgreSQL goes through the cluster helper. SQLite is opened read-write without the create
  // flag, so a missing file gives an error instead of a new database. The handle is closed even
  // when opening failed, since open can return one anyway, and the message is copied before the
  // close.
  if (backend == Backend::kPostgres) return PgCluster::Exec(db, sql);
  sqlite3* h = nullptr;
  std::string error;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    error = h ? sqlite3_errmsg(h) : "cannot open";
  } else {
    char* m = nullptr;
    if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &m) != SQLITE_OK) error = m ? m : "failed";
    sqlite3_free(m);
  }
  sqlite3_close(h);
  return error;
}

}  // namespace orvtest
