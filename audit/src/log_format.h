// The audit log's byte format (version 1), little-endian; audit/FORMAT.md
// describes it for readers outside the product.
//
// File header, 64 bytes:
//    0  8  magic "ORVAUDLG"
//    8  2  format version (1)
//   10  2  header length (64)
//   12  4  reserved, 0
//   16  8  creation time, microseconds since 1970 UTC
//   24  8  log identifier, random
//   32 32  HMAC-SHA256(key, bytes 0..31): the chain's starting value
//
// Record, L bytes (kRecordFixed + U + T):
//    0  4  L
//    4  2  event code
//    6  2  flags
//    8  8  sequence number, 1 for the first record
//   16  8  time, microseconds since 1970 UTC (signed)
//   24  4  process id
//   28  4  user id
//   32  4  data 1
//   36  4  data 2
//   40  2  U, user name length
//   42  2  T, text length
//   44  U  user name
//   44+U T text
//   L-36 4 L again, so the last record can be found from the end
//   L-32 32 HMAC-SHA256(key, previous digest || bytes 0..L-33)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "orvaudit.h"

namespace orvaudit::fmt {

inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t Load64(const uint8_t* p) {
  return static_cast<uint64_t>(Load32(p)) | static_cast<uint64_t>(Load32(p + 4)) << 32;
}
inline void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Store64(uint8_t* p, uint64_t v) {
  Store32(p, static_cast<uint32_t>(v));
  Store32(p + 4, static_cast<uint32_t>(v >> 32));
}

using Digest = std::array<uint8_t, 32>;
using Key = std::array<uint8_t, 32>;

inline constexpr char kMagic[8] = {'O', 'R', 'V', 'A', 'U', 'D', 'L', 'G'};
inline constexpr uint16_t kVersion = 1;

namespace header {
inline constexpr size_t kMagic = 0;
inline constexpr size_t kVersion = 8;
inline constexpr size_t kLength = 10;
inline constexpr size_t kReserved = 12;
inline constexpr size_t kCreated = 16;
inline constexpr size_t kLogId = 24;
inline constexpr size_t kDigest = 32;
inline constexpr size_t kSize = 64;
}  // namespace header
static_assert(header::kDigest + 32 == header::kSize);
static_assert(header::kLogId + 8 == header::kDigest);

namespace record {
inline constexpr size_t kLength = 0;
inline constexpr size_t kCode = 4;
inline constexpr size_t kFlags = 6;
inline constexpr size_t kSequence = 8;
inline constexpr size_t kTime = 16;
inline constexpr size_t kPid = 24;
inline constexpr size_t kUid = 28;
inline constexpr size_t kData1 = 32;
inline constexpr size_t kData2 = 36;
inline constexpr size_t kUserLength = 40;
inline constexpr size_t kTextLength = 42;
inline constexpr size_t kVariable = 44;
inline constexpr size_t kTrailer = 36;  // L again and the digest
inline constexpr size_t kFixed = kVariable + kTrailer;  // a record with no user and no text
inline constexpr size_t kMax = kFixed + 0xFFFF + 0xFFFF;
}  // namespace record
static_assert(record::kFixed == 80);
static_assert(record::kTextLength + 2 == record::kVariable);
static_assert(record::kMax < UINT32_MAX);

// Encodes a header; the digest is computed with the key.
std::array<uint8_t, header::kSize> EncodeHeader(int64_t created_us, uint64_t log_id, const Key& key);

// Checks magic, version and length (not the digest).
bool HeaderShapeOk(const uint8_t* p);

// Appends one record chained onto prev to out and returns its digest. User
// and text are cut at 65535 bytes.
Digest AppendRecord(std::vector<uint8_t>& out, const Record& r, const Digest& prev, const Key& key);

// The record's fields; checks that the lengths agree with each other and with
// l (the record's whole length, already read from offset 0).
bool DecodeRecord(const uint8_t* p, size_t l, Record* r);

// HMAC-SHA256(key, prev || bytes).
Digest ChainDigest(const Key& key, const Digest& prev, const uint8_t* bytes, size_t n);

// Equality without an early exit.
bool SameDigest(const uint8_t* a, const uint8_t* b);

std::string Hex(const uint8_t* p, size_t n);

}  // namespace orvaudit::fmt
