/*
 * Keeps a logon alive in a forked background process that is reached over a Unix stream socket in
 * the root's run/ folder. StartHolder binds and listens before it forks, so the socket already
 * accepts connections when the parent returns; the parent writes the pid file, and the child
 * detaches and enters Serve. Serve answers each connection with "ok" and restarts its idle clock.
 * A "logout" request, a caught signal or the idle limit ends the logon through EndLogon, removes
 * the socket and pid file, and exits. TellHolder is the client side of the same socket.
 */
#include "cli/holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cli/args.h"
#include "cli/root.h"
#include "cli/status.h"
#include "platform/device.h"
#include "vkr/vkr.h"

namespace orvessa {
namespace {

// Set only by OnSignal; Serve polls with a one-second timeout, so it sees the flag within about a
// second.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

std::string RunDir() { return RootInUse() + "/run"; }

// The holder's address; a root too deep for a socket address is reached
// through a descriptor of its run/ folder, held open in `dir` meanwhile.
struct HolderAddress {
  sockaddr_un addr{};
  unsigned length = 0;
  int dir = -1;

  ~HolderAddress() {
    if (dir >= 0) close(dir);
  }
  bool Fill(const std::string& path) { return orv::MakeUnixAddress(path, &addr, &length, &dir); }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// Logs the user off and terminates the library with a zero-initialised validation block.
void EndLogon() {
  tdVKRVALIDATE v{};
  VKRUserLogoff(&v);
  VKRTerm(&v);
}

[[noreturn]] void Serve(int listener, unsigned timeout_minutes) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // The idle limit in seconds, or -1 for none: 15 minutes gives 900, and a timeout of 0 turns the
  // check off.
  const long long limit = timeout_minutes ? static_cast<long long>(timeout_minutes) * 60 : -1;
  time_t last_use = time(nullptr);
  for (;;) {
    if (g_stop) break;
    if (limit >= 0 && time(nullptr) - last_use >= limit) break;
    pollfd p{listener, POLLIN, 0};
    // The one-second wait keeps the stop flag and the idle limit checked even when no client
    // connects.
    int n = poll(&p, 1, 1000);
    if (n <= 0) continue;
    int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    char request[32] = {};
    pollfd pc{c, POLLIN, 0};
    // A client gets two seconds to send its request; silence or a failed read leaves the request
    // empty, and it still gets "ok".
    ssize_t got = poll(&pc, 1, 2000) > 0 ? read(c, request, sizeof request - 1) : 0;
    std::string what = got > 0 ? std::string(request, static_cast<size_t>(got)) : "";
    // Every connection restarts the idle clock, "touch" or anything else.
    last_use = time(nullptr);
    // A prefix match, so "logout" with or without a trailing newline qualifies.
    if (what.rfind("logout", 0) == 0) {
      // All gone before the answer: `logout` returns to a root with no
      // logon and no holder left in it.
      EndLogon();
      unlink(HolderSocketPath().c_str());
      unlink(HolderPidPath().c_str());
      ssize_t ignored = write(c, "ok\n", 3);
      (void)ignored;
      close(c);
      _exit(0);
    }
    ssize_t ignored = write(c, "ok\n", 3);
    (void)ignored;
    close(c);
  }
  // Reached on a signal or the idle time-out: the same teardown as logout, with no client to
  // answer.
  EndLogon();
  unlink(HolderSocketPath().c_str());
  unlink(HolderPidPath().c_str());
  _exit(0);
}

}  // namespace

std::string HolderSocketPath() { return RunDir() + "/holder.sock"; }
std::string HolderPidPath() { return RunDir() + "/holder.pid"; }

int StartHolder(unsigned timeout_minutes) {
  ::mkdir(RunDir().c_str(), 0700);
  const std::string sock = HolderSocketPath();
  int bound;
  int listener;
  {
    HolderAddress addr;
    if (!addr.Fill(sock)) throw Failure("no socket address can name " + sock);
    // Removes a socket left behind by an earlier holder, which would otherwise make bind fail.
    unlink(sock.c_str());
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) FailErrno("holder socket", errno);
    // Private to the user from the start: no window with wider permissions.
    mode_t old_mask = umask(0077);
    bound = bind(listener, addr.get(), addr.length);
    umask(old_mask);
  }
  if (bound != 0 || listen(listener, 8) != 0) {
    int e = errno;
    close(listener);
    FailErrno("holder socket " + sock, e);
  }
  chmod(sock.c_str(), 0600);
  // Empties the stdio buffers so that pending output is not written twice, once by each process
  // after fork.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(listener);
    FailErrno("starting the logon holder", e);
  }
  if (pid > 0) {
    close(listener);
    // The pid file is there when `login` returns, so that a script (or
    // `kill`) that reads it next never finds it missing.
    const std::string pid_path = HolderPidPath();
    int fd = open(pid_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      std::string text = std::to_string(pid) + "\n";
      ssize_t ignored = write(fd, text.data(), text.size());
      (void)ignored;
      close(fd);
    }
    return pid;
  }
  // A new session with no controlling terminal keeps the child running after the terminal goes
  // away.
  setsid();
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  // Serve never returns; the child ends inside it.
  Serve(listener, timeout_minutes);
}

bool TellHolder(const char* request) {
  HolderAddress addr;
  if (!addr.Fill(HolderSocketPath())) return false;
  int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c < 0) return false;
  if (connect(c, addr.get(), addr.length) != 0) {
    close(c);
    return false;
  }
  ssize_t ignored = write(c, request, std::strlen(request));
  (void)ignored;
  char reply[8];
  pollfd p{c, POLLIN, 0};
  // Any reply within ten seconds counts as success, whatever it says.
  bool ok = poll(&p, 1, 10000) > 0 && read(c, reply, sizeof reply) > 0;
  close(c);
  return ok;
}

}  // namespace orvessa
