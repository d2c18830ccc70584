// The record methods of the converter as plain functions over byte buffers:
// a version-1.6 record of one database in, the version-1.7 record out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/storage/convert_interface.h"

namespace orvconv {

enum class RecordKind { kUser, kMini, kConfig, kDeleteList, kHistory };

// The layout both versions share: offsets from the slot start.
namespace slot {
inline constexpr size_t kSlotLength = 0;     // u32
inline constexpr size_t kDataLength = 4;     // u32
inline constexpr size_t kOwnOffset = 8;      // u32
inline constexpr size_t kClass = 12;         // u16
inline constexpr size_t kMajor = 14;         // u16
inline constexpr size_t kMinor = 16;         // u16
inline constexpr size_t kPayloadOffset = 18; // u32, from the body start
inline constexpr size_t kSignedLength = 22;  // u32, from the body start
inline constexpr size_t kInUse = 26;         // u16
inline constexpr size_t kBody = 12;
inline constexpr size_t kPayload = 28;       // body offset 16, the only payload offset written
inline constexpr uint32_t kPayloadStart = 16;
inline constexpr size_t kSignatureLength = 220;  // u16 at body offset S + 220
inline constexpr size_t kFraming = 234;          // slot header + signer block + length word
inline constexpr size_t kMaxRecord = 8192;
static_assert(kInUse + 2 == kPayload);
static_assert(kBody + kPayloadStart == kPayload);
static_assert(kFraming == kBody + kSignatureLength + 2);
}  // namespace slot

// Fixed parts of the two user payloads and of the two mini-user payloads.
namespace user {
inline constexpr size_t kOldFixed = 336;
inline constexpr size_t kNewFixed = 362;
inline constexpr size_t kLengths = 320;       // u16 lengths of the variable fields
inline constexpr size_t kSignedWords = 11;    // words summed for S
inline constexpr uint32_t kSignedBase = 378;  // payload offset + new fixed part
static_assert(kSignedBase == slot::kPayloadStart + kNewFixed);
static_assert(kLengths + 2 * 8 == kOldFixed, "eight lengths close the old fixed part");
static_assert(kLengths + 2 * kSignedWords <= kNewFixed);
}  // namespace user
namespace mini {
inline constexpr size_t kOldFixed = 140;
inline constexpr size_t kNewFixed = 152;
inline constexpr size_t kLengths = 126;
inline constexpr size_t kSignedWords = 8;
inline constexpr uint32_t kSignedBase = 168;
static_assert(kSignedBase == slot::kPayloadStart + kNewFixed);
static_assert(kLengths + 2 * 7 == kOldFixed, "seven lengths close the old fixed part");
static_assert(kLengths + 2 * kSignedWords <= kNewFixed);
}  // namespace mini
inline constexpr uint32_t kConfigSigned = 337;
inline constexpr uint32_t kDeleteListSigned = 152;
inline constexpr size_t kHistoryLength = 22;  // u32 at this payload offset: the payload length
inline constexpr uint16_t kClassUser = 3001, kClassMini = 3002, kClassOther = 3003;

// Converts one record. source_size bytes of source are readable; *target_size
// bytes of target are writable (at most 8192 are used) and receive the data
// length of the new record on success. A record already of version 1.7 is
// passed through unchanged but for its slot length, which becomes its data
// length. Never reads or writes outside the two buffers.
orv::HRESULT ConvertRecord(RecordKind kind, uint16_t source_size, const uint8_t* source, uint16_t* target_size,
                           uint8_t* target);

}  // namespace orvconv
