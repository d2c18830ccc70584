// The console database behind the library's calls: one interface, two back
// ends (an SQLite file, a PostgreSQL server) holding one schema.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qdadb {

// The schema this library writes. A database of a higher version is refused:
// an older library must not write rows it does not understand.
inline constexpr int kSchemaVersion = 1;

// A failure with the library's answer code (qdadb.h) and words for the user.
class Error : public std::runtime_error {
 public:
  Error(uint16_t code, const std::string& words) : std::runtime_error(words), code_(code) {}
  uint16_t code() const { return code_; }

 private:
  uint16_t code_;
};

struct UserEntry {
  std::string key;              // the name in the fixed upper case: the lookup key
  std::string name;             // as added
  uint16_t answer = 0;          // 0, 65 or 71
  std::vector<uint8_t> record;  // the export record, or empty
  int64_t added = 0;            // seconds since 1970
};

struct Report {
  std::string host;
  std::string root;
  std::string primary_name;
  std::vector<uint8_t> record;
  int64_t time = 0;
};

struct WorkstationEntry {
  std::string host;
  std::string root;
  std::string primary_name;
  int64_t first_reported = 0;
  int64_t last_reported = 0;
  int64_t reports = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // Opens the database `console_db` names and makes sure it holds the
  // current schema (created when missing). Throws Error.
  static std::unique_ptr<Store> Open(std::string_view console_db);

  virtual std::optional<UserEntry> FindUser(std::string_view key) = 0;
  // Adds the user, or replaces the one with the same key.
  virtual void PutUser(const UserEntry& user) = 0;
  virtual bool RemoveUser(std::string_view key) = 0;
  virtual void ListUsers(const std::function<void(const UserEntry&)>& row) = 0;

  // One report of a workstation's primary user: the workstation is added, or
  // its primary user, record, last time and count are brought up to date.
  virtual void ReportWorkstation(const Report& report) = 0;
  virtual void ListWorkstations(const std::function<void(const WorkstationEntry&)>& row) = 0;
};

std::unique_ptr<Store> OpenSqlite(const std::string& path);
std::unique_ptr<Store> OpenPostgres(const std::string& uri);

// True for the texts that name a PostgreSQL server.
bool IsPostgresUri(std::string_view console_db);

}  // namespace qdadb
