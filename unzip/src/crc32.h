// CRC-32 with the reflected polynomial 0xEDB88320.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvunz {

// Continues a finished CRC value (0 for the empty input) over n more bytes.
uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n);

// One step of the raw register (no pre- or post-inversion), as the
// traditional cipher uses it.
uint32_t Crc32Step(uint32_t reg, uint8_t byte);

}  // namespace orvunz
