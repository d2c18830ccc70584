/*
 * Keeps one process-wide device connection behind g_mutex and turns each request into a single
 * control call on it. Acquire opens the primary device name, and the second one if that fails,
 * whenever no usable handle is held. Request holds its own shared reference for the length of the
 * call, so Close or Drop on another thread only clears the global slot and never the handle in
 * use. A connection the device reports as broken is dropped, and the next call opens the device
 * again.
 */
#include "core/wardfold/driver_client.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/device.h"

namespace vkr::driver {
namespace {

// The handle is shared so that SKClose on one thread never pulls the
// connection from under a request running on another.
std::mutex g_mutex;
std::shared_ptr<orv::Device> g_device;
// The reply timeout in milliseconds, 5000 by default. It is atomic, so SetReplyTimeout needs no
// lock, and each request reads it afresh.
std::atomic<int64_t> g_timeoutMs{5000};

std::shared_ptr<orv::Device> Acquire() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A held handle is reused only while it is neither broken nor opened by another process;
  // otherwise it is discarded and reopened below.
  if (g_device && (g_device->Broken() || !g_device->OpenedByThisProcess())) g_device.reset();
  if (!g_device) {
    std::unique_ptr<orv::Device> device = orv::Device::Open(kPrimaryDevice);
    if (!device) device = orv::Device::Open(kSecondDevice);
    g_device = std::move(device);
  }
  return g_device;
}

void Drop(const std::shared_ptr<orv::Device>& device) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The pointers are compared so that a request failing on an old handle does not discard a newer
  // one that another thread has already opened.
  if (g_device == device) g_device.reset();
}

}  // namespace

uint32_t Open() { return Acquire() ? kOk : kNoDevice; }

void Close() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_device.reset();
}

uint32_t Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned) {
  // The count is zeroed first, so it reads 0 on every failure path, the missing device included.
  if (returned) *returned = 0;
  std::shared_ptr<orv::Device> device = Acquire();
  if (!device) return kNoDevice;
  switch (device->Control(code, in, out, returned, ReplyTimeout())) {
    case orv::Device::Result::kSuccess:
      return kOk;
    case orv::Device::Result::kFailed:
      return kFailed;
    case orv::Device::Result::kBroken:
      break;
  }
  Drop(device);
  return kFailed;
}

std::chrono::milliseconds ReplyTimeout() { return std::chrono::milliseconds(g_timeoutMs.load()); }

void SetReplyTimeout(std::chrono::milliseconds timeout) { g_timeoutMs.store(timeout.count()); }

}  // namespace vkr::driver
