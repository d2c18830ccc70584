// The console on a PostgreSQL server, for a console many workstations report
// to. One connection per call (the core holds the library for one call);
// every value travels as a parameter, names and records as binary bytea.
#include <libpq-fe.h>

#include <cstring>
#include <memory>
#include <optional>

#include "qdadb.h"
#include "store.h"

namespace qdadb {
namespace {

// Any fixed number: the key of the advisory lock under which the schema is
// created, so that two first users do not create it twice.
constexpr int64_t kSchemaLockKey = 0x51444144'42333201;

constexpr const char* kCreateSchema =
    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
    "CREATE TABLE console_users ("
    "  name_key BYTEA PRIMARY KEY,"
    "  name BYTEA NOT NULL,"
    "  answer INTEGER NOT NULL CHECK (answer IN (0, 65, 71)),"
    "  record BYTEA,"
    "  added BIGINT NOT NULL);"
    "CREATE TABLE workstations ("
    "  host BYTEA NOT NULL,"
    "  root BYTEA NOT NULL,"
    "  primary_name BYTEA NOT NULL,"
    "  primary_record BYTEA NOT NULL,"
    "  first_reported BIGINT NOT NULL,"
    "  last_reported BIGINT NOT NULL,"
    "  reports BIGINT NOT NULL,"
    "  PRIMARY KEY (host, root));"
    "INSERT INTO schema_version (version) VALUES (1);";
static_assert(kSchemaVersion == 1, "the schema text above is version 1");

class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  int rows() const { return PQntuples(r_); }
  bool IsNull(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
  std::string Text(int row, int col) const {
    return std::string(PQgetvalue(r_, row, col), static_cast<size_t>(PQgetlength(r_, row, col)));
  }
  std::vector<uint8_t> Bytes(int row, int col) const {
    const auto* p = reinterpret_cast<const uint8_t*>(PQgetvalue(r_, row, col));
    return std::vector<uint8_t>(p, p + PQgetlength(r_, row, col));
  }
  // Binary results: integers in network order, 2, 4 or 8 bytes.
  int64_t Int(int row, int col) const {
    const auto* p = reinterpret_cast<const uint8_t*>(PQgetvalue(r_, row, col));
    const int n = PQgetlength(r_, row, col);
    if (n != 2 && n != 4 && n != 8) return 0;
    uint64_t v = (p[0] & 0x80) ? ~uint64_t{0} : 0;  // sign extension
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return static_cast<int64_t>(v);
  }

 private:
  PGresult* r_;
};

// The parameters of one statement: bytes go as binary, numbers as text.
class Params {
 public:
  Params& Bytes(std::string_view b) {
    values_.push_back(b.data() ? b.data() : "");
    lengths_.push_back(static_cast<int>(b.size()));
    formats_.push_back(1);
    return *this;
  }
  Params& Bytes(const std::vector<uint8_t>& b) {
    if (b.empty()) {  // no record: NULL
      values_.push_back(nullptr);
      lengths_.push_back(0);
      formats_.push_back(1);
      return *this;
    }
    return Bytes(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  Params& Int(int64_t v) {
    numbers_.push_back(std::to_string(v));
    number_index_.push_back(values_.size());
    values_.push_back(nullptr);
    lengths_.push_back(0);
    formats_.push_back(0);
    return *this;
  }
  const char* const* values() {
    // The number texts live in numbers_, which no longer grows.
    for (size_t i = 0; i < number_index_.size(); ++i) values_[number_index_[i]] = numbers_[i].c_str();
    return values_.data();
  }
  int count() const { return static_cast<int>(values_.size()); }
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
  std::vector<std::string> numbers_;
  std::vector<size_t> number_index_;
};

class PostgresStore final : public Store {
 public:
  explicit PostgresStore(const std::string& uri) {
    // A server that does not answer, or a lock held elsewhere, must not hold
    // the caller for long (the SQLite console waits as long for its lock);
    // settings in the URI itself win.
    const char* keys[] = {"connect_timeout", "options", "application_name", "dbname", nullptr};
    const char* values[] = {"10", "-c statement_timeout=30s", "qdadb32", uri.c_str(), nullptr};
    holder_.reset(PQconnectdbParams(keys, values, 1));
    conn_ = holder_.get();
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string words = conn_ ? PQerrorMessage(conn_) : "out of memory";
      while (!words.empty() && words.back() == '\n') words.pop_back();
      throw Error(QDADB_DB_ERROR, "PostgreSQL: " + words);
    }
    // The server's notices are not the caller's business: no output on stderr.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    EnsureSchema();
  }

  std::optional<UserEntry> FindUser(std::string_view key) override {
    Result r = Query("SELECT name, answer, record, added FROM console_users WHERE name_key = $1",
                     Params().Bytes(key));
    if (r.rows() == 0) return std::nullopt;
    return UserEntry{std::string(key), r.Text(0, 0), static_cast<uint16_t>(r.Int(0, 1)),
                     r.IsNull(0, 2) ? std::vector<uint8_t>() : r.Bytes(0, 2), r.Int(0, 3)};
  }

  void PutUser(const UserEntry& u) override {
    Query("INSERT INTO console_users (name_key, name, answer, record, added) VALUES ($1, $2, $3, $4, $5) "
          "ON CONFLICT (name_key) DO UPDATE SET name = excluded.name, answer = excluded.answer, "
          "record = excluded.record, added = excluded.added",
          Params().Bytes(u.key).Bytes(u.name).Int(u.answer).Bytes(u.record).Int(u.added));
  }

  bool RemoveUser(std::string_view key) override {
    Result r = Query("DELETE FROM console_users WHERE name_key = $1 RETURNING 1", Params().Bytes(key));
    return r.rows() > 0;
  }

  void ListUsers(const std::function<void(const UserEntry&)>& row) override {
    Result r = Query("SELECT name_key, name, answer, coalesce(length(record), 0)::bigint, added FROM console_users "
                     "ORDER BY name_key",
                     Params());
    for (int i = 0; i < r.rows(); ++i) {
      UserEntry e{r.Text(i, 0), r.Text(i, 1), static_cast<uint16_t>(r.Int(i, 2)), {}, r.Int(i, 4)};
      e.record.resize(static_cast<size_t>(r.Int(i, 3)));
      row(e);
    }
  }

  void ReportWorkstation(const Report& rep) override {
    Query("INSERT INTO workstations (host, root, primary_name, primary_record, first_reported, last_reported, "
          "reports) VALUES ($1, $2, $3, $4, $5, $5, 1) "
          "ON CONFLICT (host, root) DO UPDATE SET primary_name = excluded.primary_name, "
          "primary_record = excluded.primary_record, last_reported = excluded.last_reported, "
          "reports = workstations.reports + 1",
          Params().Bytes(rep.host).Bytes(rep.root).Bytes(rep.primary_name).Bytes(rep.record).Int(rep.time));
  }

  void ListWorkstations(const std::function<void(const WorkstationEntry&)>& row) override {
    Result r = Query("SELECT host, root, primary_name, first_reported, last_reported, reports FROM workstations "
                     "ORDER BY host, root",
                     Params());
    for (int i = 0; i < r.rows(); ++i)
      row(WorkstationEntry{r.Text(i, 0), r.Text(i, 1), r.Text(i, 2), r.Int(i, 3), r.Int(i, 4), r.Int(i, 5)});
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    std::string words = PQerrorMessage(conn_);
    while (!words.empty() && words.back() == '\n') words.pop_back();
    throw Error(QDADB_DB_ERROR, std::string("PostgreSQL: ") + (words.empty() ? what : words));
  }

  // Statements without parameters (several may be in one text).
  void Exec(const char* sql) {
    PGresult* raw = PQexec(conn_, sql);
    const ExecStatusType st = PQresultStatus(raw);
    Result r(raw);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) Fail(sql);
  }

  Result Query(const char* sql, Params&& p) { return Query(sql, p); }
  Result Query(const char* sql, Params& p) {
    PGresult* raw = PQexecParams(conn_, sql, p.count(), nullptr, p.values(), p.lengths(), p.formats(), 1);
    const ExecStatusType st = PQresultStatus(raw);
    Result r(raw);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) Fail(sql);
    return r;
  }

  // The version in one round trip when the schema is there (the common
  // case); null when the table is missing.
  std::optional<int64_t> ReadVersion() {
    PGresult* raw = PQexecParams(conn_, "SELECT coalesce(max(version), 0)::bigint FROM schema_version", 0, nullptr,
                                 nullptr, nullptr, nullptr, 1);
    Result r(raw);
    if (PQresultStatus(raw) == PGRES_TUPLES_OK && r.rows() == 1) return r.Int(0, 0);
    const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
    if (state && std::strcmp(state, "42P01") == 0) return std::nullopt;  // undefined table
    Fail("reading the schema version");
  }

  void EnsureSchema() {
    std::optional<int64_t> v = ReadVersion();
    if (!v) {
      Exec("BEGIN");
      Query("SELECT pg_advisory_xact_lock($1)", Params().Int(kSchemaLockKey));
      // A query of the catalog under the statement's own snapshot: once the
      // lock is ours it sees the tables another first user committed.
      Result r = Query("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() "
                       "AND tablename = 'schema_version'",
                       Params());
      if (r.rows() == 0) Exec(kCreateSchema);
      Exec("COMMIT");
      v = ReadVersion();
    }
    CheckVersion(v.value_or(0));
  }

  static void CheckVersion(int64_t v) {
    if (v > kSchemaVersion)
      throw Error(QDADB_NEWER_SCHEMA, "the console database has schema version " + std::to_string(v) +
                                          "; this library knows version " + std::to_string(kSchemaVersion));
    if (v < 1) throw Error(QDADB_DB_ERROR, "the console database has no schema version");
  }

  // Closed however the constructor ends: a refused console (newer schema)
  // must not leave its connection open in the caller.
  struct Finish {
    void operator()(PGconn* c) const { PQfinish(c); }
  };
  std::unique_ptr<PGconn, Finish> holder_;
  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<Store> OpenPostgres(const std::string& uri) { return std::make_unique<PostgresStore>(uri); }

}  // namespace qdadb
