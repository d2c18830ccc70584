// User identifiers: 16-byte UUID and a 4-byte extension.
#pragma once

#include <cstdint>

namespace vkr::crypto {

// MD5 of the name in a 100-byte NUL-padded field followed by the
// millisecond tick count (4 bytes, little-endian), and a zero extension.
// Within a process the tick used never repeats, so identifiers differ.
void MakeUserIdentifier(const char* name, uint8_t out[20]);

}  // namespace vkr::crypto
