// Export records made from the record's fixed offsets, for the console's tests and
// benchmark: slot header, record body of class 3001 version 1.7 with payload
// offset 16, the user's name at payload offset 0; every other byte drawn
// from `seed`, so that a record read back byte for byte tells itself apart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qdadb.h"

namespace orvtest {

inline std::vector<uint8_t> MakeRecord(const std::string& name, uint64_t seed) {
  std::vector<uint8_t> r(QDADB_RECORD_SIZE);
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& b : r) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    b = static_cast<uint8_t>(s >> 24);
  }
  auto u16 = [&](size_t at, uint16_t v) {
    r[at] = v & 0xFF;
    r[at + 1] = v >> 8;
  };
  auto u32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = (v >> (8 * i)) & 0xFF;
  };
  u32(0, QDADB_RECORD_SIZE);  // slot length
  u32(4, QDADB_RECORD_SIZE);  // data length
  u32(8, 0);                  // own offset
  u16(12, QDADB_USER_RECORD_CLASS);
  u16(14, 1);                 // version 1.7
  u16(16, 7);
  u32(18, 16);                // payload offset
  std::memset(&r[QDADB_RECORD_NAME_OFFSET], 0, QDADB_NAME_SIZE);
  std::memcpy(&r[QDADB_RECORD_NAME_OFFSET], name.data(), std::min<size_t>(name.size(), QDADB_NAME_SIZE));
  return r;
}

}  // namespace orvtest
