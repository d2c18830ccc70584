// One-time passwords: a challenge text carrying a key block of the user's,
// a response text carrying the opened key, and the logon by response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/users/user.h"

namespace vkr {

// The texts: base 32 over "0123456789ABCDEFGHJKMNPQRSTUWXYZ", five bytes to
// eight symbols, a space after every fourth symbol, a short last group
// closed by ";" and its byte count.
std::string OtpEncode(const uint8_t* data, size_t n);
// The bytes of a text, or nothing when it holds a character outside the
// alphabet (spaces aside) or decodes to more than `capacity` bytes.
std::optional<std::vector<uint8_t>> OtpDecode(std::string_view text, size_t capacity);

// Texts written by the entry points are never longer than this, terminator
// included.
inline constexpr size_t kOtpTextCapacity = 256;
// Challenge and response texts are read no further than this.
inline constexpr size_t kOtpTextRead = 4096;

std::string ChallengeWrite(const std::string& user_name, bool use_w11);
std::string ChallengeRead(std::string_view challenge, size_t size);
void ResponseRead(const std::string& user_name, std::string_view response, size_t size);

// The check a logon with a response text makes: fresh, and its key opens
// the user's private key. Raises 41 or LoginFailure (9).
void CheckOtpLogonText(const CVKRUser& user, std::string_view response);

}  // namespace vkr
