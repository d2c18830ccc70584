// Facts of the symmetric methods that callers outside the engines use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vkr::crypto {

// Keystream bytes method 1002 discards after keying.
inline constexpr size_t kRc4Discard = 20;

// The export-strength reduction of methods 1012 and 1013, in place: 40 key
// bits remain of the first 8 bytes.
void ReduceExportKey(uint8_t key[8]);

}  // namespace vkr::crypto
