// The file-system driver's device. A device "\\.\NAME" is the Unix stream
// socket $ORVESSA_ROOT/run/NAME; a control request travels as
//   {u32 code, u32 input length, u32 output capacity, input bytes}
// and its reply as
//   {u32 success, u32 output length, output bytes}
// (little-endian). Nothing listening there means the device cannot be opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace orv {

class Device {
 public:
  // The socket path of a device name: "\\.\QDVXD" -> RootPath("run/QDVXD").
  static std::string SocketPath(std::string_view deviceName);

  // Connects to a device by name, or to a socket path (anything containing
  // '/'). nullptr when the device cannot be opened. Paths longer than a
  // socket address allows are reached through their directory.
  static std::unique_ptr<Device> Open(std::string_view nameOrPath);

  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  enum class Result {
    kSuccess,  // the device reported success; output written
    kFailed,   // the device reported failure; output untouched
    kBroken,   // no complete, well-formed reply in time; the device is unusable
  };

  // One control request, answered within `timeout` or given up. On success
  // the reply's bytes (never more than out.size(), the capacity announced)
  // are copied to out and their count to *returned. Requests of several
  // threads are sent one after the other.
  Result Control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned,
                 std::chrono::milliseconds timeout);

  // A device opened before a fork is not the child's to use: parent and
  // child would read each other's replies.
  bool OpenedByThisProcess() const;
  bool Broken() const;

 private:
  Device(UniqueFd fd, int pid) : fd_(std::move(fd)), pid_(pid) {}
  bool SendAll(const uint8_t* p, size_t n, std::chrono::steady_clock::time_point deadline);
  bool RecvAll(uint8_t* p, size_t n, std::chrono::steady_clock::time_point deadline);

  std::mutex mutex_;
  UniqueFd fd_;
  int pid_;
  bool broken_ = false;
};

// Builds a Unix socket address for path, reaching a long path through an
// O_PATH descriptor of its directory. *dirFd receives that descriptor (or
// -1); the caller closes it after connect or bind. False when the path cannot
// be expressed at all.
bool MakeUnixAddress(const std::string& path, void* sockaddrUn, unsigned* length, int* dirFd);

}  // namespace orv
