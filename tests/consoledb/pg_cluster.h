// A throw-away PostgreSQL server for the console tests and benchmarks: a
// cluster made in a temporary folder, listening only on a Unix socket there,
// stopped and removed when the process ends. Run as an unprivileged user when
// the process is root (the server refuses to run as root).
#pragma once

#include <string>

namespace orvtest {

class PgCluster {
 public:
  // The process's cluster, started on first use; null with the reason in
  // *why when the server programs are not installed. A cluster that is
  // installed but does not start is also null, with its log in *why.
  static PgCluster* Get(std::string* why, bool* installed = nullptr);

  // A new, empty database on the cluster: its URI.
  std::string NewDatabase();
  // Runs SQL on the database of `uri`; empty on success, else the error.
  static std::string Exec(const std::string& uri, const std::string& sql);

  ~PgCluster();

 private:
  PgCluster() = default;
  bool Start(std::string* why);
  void Stop();

  std::string bin_;
  std::string dir_;
  int port_ = 0;
  unsigned uid_ = 0, gid_ = 0;
  bool as_other_ = false;
  bool running_ = false;
  int next_db_ = 0;
};

}  // namespace orvtest
