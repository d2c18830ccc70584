/*
 * Computes the CRC-32 that checks extracted entries, and the single raw register step the
 * traditional cipher needs. MakeTables builds eight 256-entry tables at compile time. Crc32 folds
 * eight input bytes per round through all eight tables, then finishes the tail byte by byte, while
 * Crc32Step uses only the first table.
 */
#include "crc32.h"

#include <array>
#include <cstring>

namespace orvunz {
namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// Slicing by eight: tables[k][b] is the register after byte b followed by k zero bytes.
constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    // Each row extends the one before by a zero byte: shift out the low byte and feed it back
    // through table 0.
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u);

}  // namespace

uint32_t Crc32Step(uint32_t reg, uint8_t byte) {
  return kTables[0][(reg ^ byte) & 0xFF] ^ (reg >> 8);
}

uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) {
  // Inverting on entry and exit lets a finished value be continued over more bytes.
  uint32_t c = ~crc;
  while (n >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= c;  // the host is little-endian
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
        kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) c = kTables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "loads assume a little-endian host");

}  // namespace orvunz
