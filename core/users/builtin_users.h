// The users every workstation has, and the numbers that name user kinds.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/base/strings.h"
#include "vkr/vkr.h"

namespace vkr {

// Names and descriptions of the built-in users (string numbers).
enum BuiltinUserString : uint32_t {
  kStrConsoleName = 1100,  // "VKR_CONSOLE"
  kStrKernelName = 1101,   // "VKR_KERNEL"
  kStrGuestName = 1102,    // "GUEST"
  kStrOtpName = 1103,      // "VKR_OTP"
  kStrConsoleDescription = 1200,
  kStrKernelDescription = 1201,
  kStrGuestDescription = 1202,
  kStrOtpDescription = 1203,
};

// The guest's fixed UUID, its password and its logons at creation.
inline constexpr uint8_t kGuestUuidByte = 0x22;
inline constexpr std::array<uint8_t, 16> kGuestUuid = [] {
  std::array<uint8_t, 16> a{};
  a.fill(kGuestUuidByte);
  return a;
}();
inline constexpr char kGuestPassword[] = "relay";
inline constexpr uint16_t kGuestLogons = 5;

// The name of a user class ("Super User" ...), empty for other values.
inline std::string UserClassName(uint16_t userClass) {
  if (userClass < VKR_CLASS_SUPER || userClass > VKR_CLASS_INTERNAL) return {};
  const char* text = LoadString(userClass - 800u);
  return text ? text : "";
}

inline std::string BuiltinText(BuiltinUserString id) {
  const char* text = LoadString(id);
  return text ? text : "";
}

}  // namespace vkr
