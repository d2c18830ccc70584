// The console as an SQLite file: the default, for a console on one machine or
// a shared folder. Several workstations may write at once: every write is one
// immediate transaction, and a writer waits for the lock instead of failing.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "qdadb.h"
#include "store.h"

namespace qdadb {
namespace {

constexpr int kBusyTimeoutMs = 30000;

// Version 1. Names are kept as bytes: they are the product's 8-bit texts,
// not necessarily valid in any encoding the database would check. The keys
// are unique indexes beside rows of ordinary tables (rows of 8 KB records
// are too wide to be the index itself).
constexpr const char* kCreateSchema =
    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
    "CREATE TABLE console_users ("
    "  name_key BLOB PRIMARY KEY NOT NULL,"
    "  name BLOB NOT NULL,"
    "  answer INTEGER NOT NULL CHECK (answer IN (0, 65, 71)),"
    "  record BLOB,"
    "  added INTEGER NOT NULL);"
    "CREATE TABLE workstations ("
    "  host BLOB NOT NULL,"
    "  root BLOB NOT NULL,"
    "  primary_name BLOB NOT NULL,"
    "  primary_record BLOB NOT NULL,"
    "  first_reported INTEGER NOT NULL,"
    "  last_reported INTEGER NOT NULL,"
    "  reports INTEGER NOT NULL,"
    "  PRIMARY KEY (host, root));"
    "INSERT INTO schema_version (version) VALUES (1);";
static_assert(kSchemaVersion == 1, "the schema text above is version 1");

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) Fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, std::string_view bytes) {
    Check(sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Bind(int i, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) Check(sqlite3_bind_null(stmt_, i));
    else Check(sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Bind(int i, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, i, value));
    return *this;
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail();
  }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  std::vector<uint8_t> Bytes(int col) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(stmt_, col)) : std::vector<uint8_t>();
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail();
  }
  [[noreturn]] void Fail() { throw Error(QDADB_DB_ERROR, std::string("SQLite: ") + sqlite3_errmsg(db_)); }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(const std::string& path) {
    CreatePrivate(path);
    // A plain path, never a URI: the text names a file and nothing more.
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    holder_.reset(handle);
    db_ = handle;
    if (rc != SQLITE_OK) {
      std::string words = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      throw Error(QDADB_DB_ERROR, "SQLite: " + path + ": " + words);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    EnsureSchema();
  }

  std::optional<UserEntry> FindUser(std::string_view key) override {
    Statement s(db_, "SELECT name, answer, record, added FROM console_users WHERE name_key = ?1");
    s.Bind(1, key);
    if (!s.Step()) return std::nullopt;
    return UserEntry{std::string(key), s.Text(0), static_cast<uint16_t>(s.Int(1)), s.Bytes(2), s.Int(3)};
  }

  void PutUser(const UserEntry& user) override {
    Transaction t(*this);
    Statement s(db_,
                "INSERT INTO console_users (name_key, name, answer, record, added) VALUES (?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT (name_key) DO UPDATE SET name = excluded.name, answer = excluded.answer, "
                "record = excluded.record, added = excluded.added");
    s.Bind(1, user.key).Bind(2, user.name).Bind(3, int64_t{user.answer}).Bind(4, user.record).Bind(5, user.added);
    s.Step();
    t.Commit();
  }

  bool RemoveUser(std::string_view key) override {
    Transaction t(*this);
    Statement s(db_, "DELETE FROM console_users WHERE name_key = ?1");
    s.Bind(1, key);
    s.Step();
    const bool removed = sqlite3_changes(db_) > 0;
    t.Commit();
    return removed;
  }

  void ListUsers(const std::function<void(const UserEntry&)>& row) override {
    Statement s(db_, "SELECT name_key, name, answer, length(record), added FROM console_users ORDER BY name_key");
    while (s.Step()) {
      UserEntry e{s.Text(0), s.Text(1), static_cast<uint16_t>(s.Int(2)), {}, s.Int(4)};
      e.record.resize(static_cast<size_t>(s.Int(3)));
      row(e);
    }
  }

  void ReportWorkstation(const Report& r) override {
    Transaction t(*this);
    Statement s(db_,
                "INSERT INTO workstations (host, root, primary_name, primary_record, first_reported, "
                "last_reported, reports) VALUES (?1, ?2, ?3, ?4, ?5, ?5, 1) "
                "ON CONFLICT (host, root) DO UPDATE SET primary_name = excluded.primary_name, "
                "primary_record = excluded.primary_record, last_reported = excluded.last_reported, "
                "reports = workstations.reports + 1");
    s.Bind(1, r.host).Bind(2, r.root).Bind(3, r.primary_name).Bind(4, std::string_view(
        reinterpret_cast<const char*>(r.record.data()), r.record.size())).Bind(5, r.time);
    s.Step();
    t.Commit();
  }

  void ListWorkstations(const std::function<void(const WorkstationEntry&)>& row) override {
    Statement s(db_,
                "SELECT host, root, primary_name, first_reported, last_reported, reports FROM workstations "
                "ORDER BY host, root");
    while (s.Step()) row(WorkstationEntry{s.Text(0), s.Text(1), s.Text(2), s.Int(3), s.Int(4), s.Int(5)});
  }

 private:
  // An immediate transaction takes the write lock at once (waiting for it
  // under the busy timeout); rolled back unless committed.
  class Transaction {
   public:
    explicit Transaction(SqliteStore& s) : s_(s) { s_.Exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
      if (!done_) sqlite3_exec(s_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void Commit() {
      s_.Exec("COMMIT");
      done_ = true;
    }

   private:
    SqliteStore& s_;
    bool done_ = false;
  };

  // The console holds every user's export record: the file is the owner's
  // alone from its first byte (SQLite would make it by the umask).
  static void CreatePrivate(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    if (errno != EEXIST) throw Error(QDADB_DB_ERROR, "SQLite: " + path + ": " + std::strerror(errno));
  }

  void Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string words = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw Error(QDADB_DB_ERROR, "SQLite: " + words);
    }
  }

  bool HasVersionTable() {
    Statement s(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
    return s.Step();
  }

  void CheckVersion() {
    Statement s(db_, "SELECT max(version) FROM schema_version");
    const int64_t v = s.Step() ? s.Int(0) : 0;
    if (v > kSchemaVersion)
      throw Error(QDADB_NEWER_SCHEMA, "the console database has schema version " + std::to_string(v) +
                                          "; this library knows version " + std::to_string(kSchemaVersion));
    if (v < 1) throw Error(QDADB_DB_ERROR, "the console database has no schema version");
  }

  void EnsureSchema() {
    if (HasVersionTable()) return CheckVersion();
    // Two first users may race: the second finds the tables made once it
    // holds the write lock.
    Transaction t(*this);
    const bool made = !HasVersionTable();
    if (made) Exec(kCreateSchema);
    else CheckVersion();
    t.Commit();
    // Write-ahead logging: look-ups never wait for a report, and a report
    // syncs one file instead of two. Kept in the file from now on. (A console
    // file is for workstations on one host; many hosts use a server.)
    if (made) sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  }

  // Closed however the constructor ends: a refused console (newer schema)
  // must not stay open in the caller.
  struct Close {
    void operator()(sqlite3* h) const { sqlite3_close(h); }
  };
  std::unique_ptr<sqlite3, Close> holder_;
  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<Store> OpenSqlite(const std::string& path) { return std::make_unique<SqliteStore>(path); }

}  // namespace qdadb
