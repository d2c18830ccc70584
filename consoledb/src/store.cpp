/*
 * Chooses the console back end by the name's prefix: a PostgreSQL server URI, otherwise an SQLite
 * file path.
 */
#include "store.h"

#include "qdadb.h"

namespace qdadb {

bool IsPostgresUri(std::string_view console_db) {
  return console_db.starts_with("postgresql://") || console_db.starts_with("postgres://");
}

std::unique_ptr<Store> Store::Open(std::string_view console_db) {
  if (console_db.empty()) throw Error(QDADB_BAD_ARGUMENT, "no console database is named");
  const std::string text(console_db);
  return IsPostgresUri(console_db) ? OpenPostgres(text) : OpenSqlite(text);
}

}  // namespace qdadb
