#include "platform/device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/root.h"
#include "platform/unique_fd.h"

namespace orv {
namespace {

void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

int MillisLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left.count());
}

// Waits until fd is ready for `events` or the deadline passes.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, MillisLeft(deadline));
    if (rc > 0) return true;  // readiness or an error condition: the next call tells
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool MakeUnixAddress(const std::string& path, void* out, unsigned* length, int* dirFd) {
  auto* addr = static_cast<sockaddr_un*>(out);
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  *dirFd = -1;
  std::string target = path;
  if (target.size() >= sizeof addr->sun_path) {
    // Too long for the address: name the socket relative to a descriptor of
    // its directory, which needs no chdir and so is safe with threads.
    auto split = SplitPath(path);
    if (split.dir.empty() || split.name.empty()) return false;
    UniqueFd fd(open(split.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false;
    target = "/proc/self/fd/" + std::to_string(fd.get()) + "/" + split.name;
    if (target.size() >= sizeof addr->sun_path) return false;
    *dirFd = fd.release();
  }
  std::memcpy(addr->sun_path, target.data(), target.size());
  *length = static_cast<unsigned>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
  return true;
}

std::string Device::SocketPath(std::string_view name) {
  std::string_view base = name;
  if (base.substr(0, 4) == "\\\\.\\") base.remove_prefix(4);
  return RootPath("run/" + std::string(base));
}

std::unique_ptr<Device> Device::Open(std::string_view nameOrPath) {
  const std::string path =
      nameOrPath.find('/') != std::string_view::npos ? std::string(nameOrPath) : SocketPath(nameOrPath);
  // Most machines have no driver: a missing socket is told by one look
  // rather than a socket made and refused on every request.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return nullptr;
  sockaddr_un addr;
  unsigned length = 0;
  int rawDirFd = -1;
  if (!MakeUnixAddress(path, &addr, &length, &rawDirFd)) return nullptr;
  UniqueFd dirFd(rawDirFd);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return nullptr;
  int rc;
  do {
    rc = connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length);
  } while (rc != 0 && errno == EINTR);
  dirFd.reset();
  // No socket, nobody listening, or a listener whose queue is full: in
  // every case the device does not answer.
  if (rc != 0) return nullptr;
  return std::unique_ptr<Device>(new Device(std::move(fd), static_cast<int>(getpid())));
}

Device::~Device() = default;

bool Device::OpenedByThisProcess() const { return pid_ == static_cast<int>(getpid()); }

bool Device::Broken() const { return broken_; }

bool Device::SendAll(const uint8_t* p, size_t n, std::chrono::steady_clock::time_point deadline) {
  while (n > 0) {
    ssize_t k = send(fd_.get(), p, n, MSG_NOSIGNAL);
    if (k > 0) {
      p += k;
      n -= static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitReady(fd_.get(), POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool Device::RecvAll(uint8_t* p, size_t n, std::chrono::steady_clock::time_point deadline) {
  while (n > 0) {
    ssize_t k = recv(fd_.get(), p, n, 0);
    if (k > 0) {
      p += k;
      n -= static_cast<size_t>(k);
      continue;
    }
    if (k == 0) return false;  // the driver went away
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitReady(fd_.get(), POLLIN, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

Device::Result Device::Control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                               uint32_t* returned, std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (returned) *returned = 0;
  if (broken_ || in.size() > 0xFFFFFFFFu || out.size() > 0xFFFFFFFFu) return Result::kBroken;
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  std::vector<uint8_t> request(12 + in.size());
  PutLE32(request.data(), code);
  PutLE32(request.data() + 4, static_cast<uint32_t>(in.size()));
  PutLE32(request.data() + 8, static_cast<uint32_t>(out.size()));
  if (!in.empty()) std::memcpy(request.data() + 12, in.data(), in.size());

  uint8_t header[8];
  if (!SendAll(request.data(), request.size(), deadline) || !RecvAll(header, sizeof header, deadline)) {
    broken_ = true;  // a late reply would be taken for the next request's
    return Result::kBroken;
  }
  const uint32_t success = GetLE32(header);
  const uint32_t length = GetLE32(header + 4);
  if (length > out.size()) {
    broken_ = true;  // more than the capacity: not a reply we can place
    return Result::kBroken;
  }
  std::vector<uint8_t> output(length);
  if (length && !RecvAll(output.data(), length, deadline)) {
    broken_ = true;
    return Result::kBroken;
  }
  if (!success) return Result::kFailed;
  if (length) std::memcpy(out.data(), output.data(), length);
  if (returned) *returned = length;
  return Result::kSuccess;
}

}  // namespace orv
