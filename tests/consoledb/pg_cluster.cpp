/*
 * Starts one throw-away PostgreSQL server per test process and hands out fresh databases on it.
 * Get looks for the newest server programs, then Start makes a mkdtemp folder, runs initdb and
 * pg_ctl start there, and the server listens only on a Unix socket in that folder. The outcome of
 * that single attempt is kept in function statics behind a mutex, so later callers get the same
 * cluster or the same failure text. When the process runs as root, the server's programs run as
 * 'nobody'. At exit, the destructor's Stop shuts the server down and removes the folder.
 * NewDatabase and Exec only talk to the running server through libpq.
 */
#include "pg_cluster.h"

#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace orvtest {
namespace {

namespace fs = std::filesystem;

// The newest installed server's programs, or empty.
std::string FindServerBin() {
  // Holds the chosen bin path; the version is recovered from it as parent_path().filename() for
  // the next comparison. Folder names are compared as numbers, so "16" beats "9", where a string
  // comparison would pick "9". The error_code keeps a missing /usr/lib/postgresql from throwing:
  // the loop just yields nothing and the result is empty.
  std::string best;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path bin = e.path() / "bin";
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl")) {
      // Version folders are numbers: compare them as numbers.
      if (best.empty() || std::atoi(e.path().filename().c_str()) >
                              std::atoi(fs::path(best).parent_path().filename().c_str()))
        best = bin.string();
    }
  }
  return best;
}

// A file that cannot be opened gives an empty string, so a failure message still reads cleanly
// when a log was never written.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Tries to start the cluster once per process, on the first call; the tried flag is set before the
// attempt, so a failure is not retried and its text is handed to every later caller. The atexit
// handler resets the static pointer, which runs ~PgCluster and Stop even when a test has failed.
// Only a started cluster is kept; otherwise the returned pointer is null.
PgCluster* PgCluster::Get(std::string* why, bool* installed) {
  static std::mutex m;
  static std::unique_ptr<PgCluster> cluster;
  static std::string failure;
  static bool tried = false, found = false;
  std::lock_guard<std::mutex> lock(m);
  if (!tried) {
    tried = true;
    auto c = std::unique_ptr<PgCluster>(new PgCluster);
    c->bin_ = FindServerBin();
    found = !c->bin_.empty();
    if (!found) {
      failure = "the PostgreSQL server programs (/usr/lib/postgresql/*/bin) are not installed";
    } else if (c->Start(&failure)) {
      cluster = std::move(c);
      // Stopped at exit even when a test fails.
      std::atexit([] { cluster.reset(); });
    }
  }
  if (why) *why = failure;
  if (installed) *installed = found;
  return cluster.get();
}

bool PgCluster::Start(std::string* why) {
  char tmpl[] = "/tmp/orv-pg-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    *why = "cannot make a temporary folder";
    return false;
  }
  dir_ = tmpl;
  port_ = 5432;  // the socket lives in our own folder: no other server shares its name
  // The server refuses to run as root, so a root process gives the folder and later the log to
  // 'nobody' and runs initdb and pg_ctl as that user.
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) {
      *why = "running as root and there is no user 'nobody' to run the server as";
      return false;
    }
    as_other_ = true;
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    if (::chown(dir_.c_str(), uid_, gid_) != 0) {
      *why = "cannot hand " + dir_ + " to 'nobody'";
      return false;
    }
  }
  const std::string data = dir_ + "/data";
  const std::string log = dir_ + "/log";
  // Runs one program in a forked child with its stdout and stderr appended to the log. The child
  // drops groups, then the gid, then the uid: the first two need root, so that order cannot
  // change. Exit code 126 means the privilege drop failed, and 127 means execv failed. The lambda
  // returns true only for a normal exit with status 0.
  auto run = [&](std::vector<std::string> args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      if (as_other_) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(126);
        ::setenv("HOME", dir_.c_str(), 1);
      }
      ::setenv("LC_ALL", "C", 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  if (as_other_) {
    // The log is written by the server's user too.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT, 0644);
    const bool handed = fd >= 0 && ::fchown(fd, uid_, gid_) == 0;
    if (fd >= 0) ::close(fd);
    if (!handed) {
      *why = "cannot hand the log " + log + " to 'nobody'";
      return false;
    }
  }
  // The flags make superuser orvessa with trust authentication, no locale and UTF8 encoding; -N
  // skips syncing the files to disk.
  if (!run({bin_ + "/initdb", "-D", data, "-U", "orvessa", "-A", "trust", "--no-locale", "-E", "UTF8", "-N"})) {
    *why = "initdb failed:\n" + ReadAll(log);
    return false;
  }
  // An empty listen_addresses opens no TCP port, so the socket in dir_ is the only way in;
  // fsync=off keeps the throw-away cluster fast. pg_ctl -w waits up to 60 seconds for the server
  // to come up.
  const std::string options = "-c listen_addresses='' -c unix_socket_directories=" + dir_ + " -p " +
                              std::to_string(port_) + " -c fsync=off -c max_connections=100";
  if (!run({bin_ + "/pg_ctl", "-D", data, "-o", options, "-l", log + ".server", "-w", "-t", "60", "start"})) {
    *why = "the server did not start:\n" + ReadAll(log) + ReadAll(log + ".server");
    return false;
  }
  running_ = true;
  return true;
}

// Stops the server in immediate mode, with its output sent to /dev/null and, as in Start, as
// 'nobody' when needed. running_ is cleared whatever pg_ctl returns, and the folder is removed in
// any case.
void PgCluster::Stop() {
  if (running_) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open("/dev/null", O_WRONLY);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      if (as_other_ && (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)) ::_exit(126);
      const std::string pg_ctl = bin_ + "/pg_ctl", data = dir_ + "/data";
      ::execl(pg_ctl.c_str(), pg_ctl.c_str(), "-D", data.c_str(), "-m", "immediate", "-w", "stop",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    running_ = false;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

PgCluster::~PgCluster() { Stop(); }

// The pid and a per-cluster counter make the name unique per call and per test process. CREATE
// DATABASE is run over a connection to the built-in postgres database. An empty return means it
// failed, which ConsoleTest::SetUp asserts against.
std::string PgCluster::NewDatabase() {
  const std::string name = "console_" + std::to_string(::getpid()) + "_" + std::to_string(++next_db_);
  const std::string base = "postgresql://orvessa@/";
  const std::string where = "?host=" + dir_ + "&port=" + std::to_string(port_);
  const std::string error = Exec(base + "postgres" + where, "CREATE DATABASE " + name);
  if (!error.empty()) return {};
  return base + name + where;
}

// PQconnectdb returns a connection object even when it fails, so PQfinish runs on both paths. A
// command or a query that returns rows counts as success.
std::string PgCluster::Exec(const std::string& uri, const std::string& sql) {
  PGconn* c = PQconnectdb(uri.c_str());
  std::string error;
  if (PQstatus(c) != CONNECTION_OK) {
    error = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) error = PQerrorMessage(c);
    PQclear(r);
  }
  PQfinish(c);
  return error;
}

}  // namespace orvtest
