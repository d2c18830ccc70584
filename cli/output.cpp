/*
 * Reads command input and writes command output so that a target file is replaced all at once or
 * not at all. Output writes to a hidden, uniquely named temporary beside the target; Commit syncs
 * it, renames it over the target and syncs the directory, and the destructor removes a temporary
 * that was never committed. While a temporary exists, its path sits in a global buffer that the
 * SIGINT, SIGTERM and SIGHUP handlers unlink before the process dies of the signal. Input wraps
 * stdin or an opened file and fills whole buffers.
 */
#include "cli/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/args.h"
#include "cli/status.h"

namespace orvessa {
namespace {

std::string Shown(const std::string& path) { return path == "-" ? "standard input" : path; }

// The temporary being written, so that an interrupt (Ctrl-C, kill) does not
// leave it behind. One output is open at a time.
char g_pending[4096];

// Runs in signal context and calls only unlink, signal and raise. Restoring the default action
// before raise makes the process end with the original signal as its status.
void RemovePendingAndDie(int sig) {
  if (g_pending[0]) ::unlink(g_pending);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void TrackPending(const std::string& temp) {
  // The handlers are installed once per process, on first use.
  static bool installed = false;
  if (!installed) {
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction sa {};
      sa.sa_handler = RemovePendingAndDie;
      sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, nullptr);
    }
  }
  // Every signal is blocked while the buffer is rewritten, so a handler never unlinks a
  // half-copied path.
  sigset_t all, old;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &old);
  // A path that does not fit is not tracked at all, rather than cut short, so no other file is
  // ever unlinked.
  if (temp.size() < sizeof g_pending) std::memcpy(g_pending, temp.c_str(), temp.size() + 1);
  else g_pending[0] = 0;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

Input::Input(const std::string& path) : name_(Shown(path)) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) FailErrno("cannot open " + path, errno);
    owned_ = true;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) FailErrno("cannot examine " + name_, errno);
  if (S_ISDIR(st.st_mode)) throw Failure(name_ + ": is a directory, not a file");
  // Pipes and terminals leave size_ at 0.
  if (S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
  if (S_ISREG(st.st_mode)) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

Input::~Input() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

size_t Input::Read(uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd_, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      FailErrno("cannot read " + name_, errno);
    }
    // At end of input a short count is returned, and 0 only when nothing was left.
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

Output::Output(const std::string& path, unsigned mode) : name_(path == "-" ? "standard output" : path) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    to_stdout_ = true;
    return;
  }
  struct stat st {};
  // Only an existing directory is refused here; a missing target is fine.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw Failure(path + ": is a directory, not a file");
  // The temporary lives beside the target so that the rename stays on one
  // file system and is atomic.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // For example, "out/a.bin" gives "out/.a.bin.orvessa-XXXXXX", where mkostemp replaces the six
  // X's.
  std::string tmpl = dir + "." + base + ".orvessa-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  fd_ = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd_ < 0) FailErrno("cannot create a file beside " + path, errno);
  temp_ = buf.data();
  TrackPending(temp_);
  // fchmod sets the bits as given, without the umask; until then the file has mkostemp's 0600.
  if (::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) {
    int e = errno;
    ::close(fd_);
    ::unlink(temp_.c_str());
    fd_ = -1;
    FailErrno("cannot set the mode of " + temp_, e);
  }
}

Output::~Output() {
  if (to_stdout_) return;
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
  // Clears the tracked path only when this output set one.
  if (!temp_.empty()) TrackPending("");
}

void Output::Write(const uint8_t* data, size_t n) {
  while (n) {
    ssize_t w = ::write(fd_, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      FailErrno("cannot write " + name_, errno);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

void Output::Commit() {
  if (to_stdout_) {
    committed_ = true;
    return;
  }
  if (::fsync(fd_) != 0) FailErrno("cannot write " + name_, errno);
  int fd = fd_;
  // fd_ is cleared before close, so the destructor never closes it again, even when close fails.
  fd_ = -1;
  if (::close(fd) != 0) FailErrno("cannot write " + name_, errno);
  if (::rename(temp_.c_str(), name_.c_str()) != 0) FailErrno("cannot put " + name_ + " in place", errno);
  committed_ = true;
  TrackPending("");
  // The directory entry itself must reach the disk too.
  size_t slash = name_.rfind('/');
  // "a.bin" gives ".", "/a.bin" gives "/", and "out/a.bin" gives "out".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : name_.substr(0, slash));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void RefuseExisting(const std::string& path) {
  struct stat st {};
  // Uses lstat, so a dangling symlink also counts as existing.
  if (::lstat(path.c_str(), &st) == 0) throw Failure(path + ": already exists; remove it or choose another name");
}

}  // namespace orvessa
