/*
 * Simulates the driver device over a Unix stream socket, served by one background thread. The
 * constructor binds and listens at the root's run/<device> path and starts Serve, which polls a
 * wake pipe, the listening socket and each client. Each client's bytes are buffered until a whole
 * little-endian frame (code, input length, output capacity, input) has arrived. Each frame is
 * passed to the current handler, recorded and answered according to the reply kind. The mutex and
 * condition variable are shared between the test thread's getters and the serving thread; the
 * destructor stops the thread through the wake pipe.
 */
#include "tests/support/test_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "platform/device.h"
#include "platform/root.h"

namespace orvtest {
namespace {

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    // A return of zero or an error other than EINTR means the peer is gone; MSG_NOSIGNAL turns a
    // closed peer into an error instead of SIGPIPE.
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

}  // namespace

TestDriver::TestDriver(const std::string& device) {
  path_ = orv::RootPath("run/" + device);
  orv::EnsureDirectory(orv::RootPath("run"));
  // Removes a socket left by an earlier run, since bind fails when the path exists.
  unlink(path_.c_str());
  handler_ = [](const DriverRequest&) { return DriverReply::Ok(); };

  sockaddr_un addr;
  unsigned length = 0;
  int dir_fd = -1;
  if (!orv::MakeUnixAddress(path_, &addr, &length, &dir_fd)) throw std::runtime_error("socket path");
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int rc = listen_fd_ < 0 ? -1 : bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), length);
  // The directory descriptor from MakeUnixAddress is only needed until bind returns.
  if (dir_fd >= 0) close(dir_fd);
  if (rc != 0 || listen(listen_fd_, 16) != 0) throw std::runtime_error("test driver: cannot listen on " + path_);
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { Serve(); });
}

TestDriver::~TestDriver() {
  const char stop = 'x';
  (void)!write(wake_[1], &stop, 1);
  if (thread_.joinable()) thread_.join();
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
  unlink(path_.c_str());
}

void TestDriver::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void TestDriver::Answer(DriverReply reply) {
  SetHandler([reply](const DriverRequest&) { return reply; });
}

std::vector<DriverRequest> TestDriver::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

DriverRequest TestDriver::LastRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.empty() ? DriverRequest{} : requests_.back();
}

size_t TestDriver::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void TestDriver::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

bool TestDriver::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns false on timeout; Serve notifies only after a request has been recorded.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

size_t TestDriver::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

void TestDriver::Serve() {
  std::map<int, std::vector<uint8_t>> clients;  // fd -> bytes received, not yet a whole request
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (auto& [fd, buf] : clients) fds.push_back({fd, POLLIN, 0});
    // An infinite wait: only the wake pipe, a new connection or client data ends it.
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake pipe is checked first, so stopping wins over pending client data.
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // Inserts an empty buffer, so the new client is polled from the next round.
        clients[fd];
        std::lock_guard<std::mutex> lock(mutex_);
        ++connections_;
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      uint8_t chunk[4096];
      ssize_t k = recv(fd, chunk, sizeof chunk, 0);
      // Zero means the client closed; either way its buffer and partial frame are dropped.
      if (k <= 0) {
        if (k < 0 && errno == EINTR) continue;
        close(fd);
        clients.erase(fd);
        continue;
      }
      std::vector<uint8_t>& buf = clients[fd];
      buf.insert(buf.end(), chunk, chunk + k);
      bool open = true;
      // A frame needs the 12-byte header plus its declared input; for example, input length 4
      // needs 16 buffered bytes, and a short buffer waits for more recv calls.
      while (open && buf.size() >= 12 && buf.size() >= 12 + static_cast<size_t>(Get32(buf.data() + 4))) {
        DriverRequest request;
        request.code = Get32(buf.data());
        const size_t n = Get32(buf.data() + 4);
        request.outputCapacity = Get32(buf.data() + 8);
        request.input.assign(buf.begin() + 12, buf.begin() + 12 + static_cast<long>(n));
        buf.erase(buf.begin(), buf.begin() + 12 + static_cast<long>(n));
        Handler handler;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // The handler is copied under the lock and called without it, so a slow handler never
          // blocks the test thread's getters or SetHandler.
          handler = handler_;
        }
        DriverReply reply = handler(request);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // The request is recorded after the handler has chosen a reply but before that reply is
          // sent.
          requests_.push_back(request);
        }
        changed_.notify_all();
        // A silent reply still lets the loop parse further frames already buffered from this
        // client.
        if (reply.kind == DriverReply::Kind::kSilent) continue;
        if (reply.kind == DriverReply::Kind::kHangUp) {
          open = false;
          break;
        }
        std::vector<uint8_t> out;
        // The reply frame is success, output length and output, little-endian, with no regard to
        // outputCapacity.
        Put32(out, reply.success);
        Put32(out, static_cast<uint32_t>(reply.output.size()));
        out.insert(out.end(), reply.output.begin(), reply.output.end());
        if (!WriteAll(fd, out.data(), out.size())) open = false;
      }
      if (!open) {
        close(fd);
        clients.erase(fd);
      }
    }
  }
  for (auto& [fd, buf] : clients) close(fd);
}

}  // namespace orvtest
