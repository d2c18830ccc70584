// The process-wide connection to the file-system driver behind the SK
// entry points.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

namespace vkr::driver {

enum : uint32_t { kOk = 0, kFailed = 1, kNoDevice = 2 };

// The devices tried, in order.
inline constexpr const char* kPrimaryDevice = "\\\\.\\QDVXD";
inline constexpr const char* kSecondDevice = "\\\\.\\ORVSK";

// The control code of driver function n.
constexpr uint32_t Code(uint32_t n) { return 0xA6400000u + 4u * n; }

// Opens the device when it is not open: kOk, or kNoDevice.
uint32_t Open();
// Forgets the device; the next request opens it again.
void Close();

// Opens the device if needed and sends one request. kNoDevice when it cannot
// be opened; kFailed when the driver reports failure or does not answer in
// time; kOk otherwise, with the output bytes in out and their count in
// *returned. A connection that broke is dropped, so the next call reopens.
uint32_t Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned);

// How long a request waits for the driver's reply.
std::chrono::milliseconds ReplyTimeout();
void SetReplyTimeout(std::chrono::milliseconds timeout);

}  // namespace vkr::driver
