// Byte layout of the record database files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/coding.h"

namespace vkr::dbfmt {

// File header: 26 fixed bytes, then the class-specific header area.
inline constexpr size_t kHeaderSize = 26;
inline constexpr size_t kHdrLength = 0;        // u32: 26 + area size
inline constexpr size_t kHdrMagic = 4;         // u16: 3000
inline constexpr size_t kHdrMajor = 6;         // u16
inline constexpr size_t kHdrMinor = 8;         // u16
inline constexpr size_t kHdrSlotCount = 10;    // u32: slots ever appended
inline constexpr size_t kHdrReserved = 14;     // u32: 0
inline constexpr size_t kHdrFirstSlot = 18;    // u32
inline constexpr size_t kHdrAreaOffset = 22;   // u32: 26
static_assert(kHdrAreaOffset + 4 == kHeaderSize);

// Record classes, one per database.
inline constexpr uint16_t kClassUserRecord = 3001;
inline constexpr uint16_t kClassMiniRecord = 3002;
inline constexpr uint16_t kClassConfigRecord = 3003;
inline constexpr uint16_t kClassHistoryRecord = 3004;
inline constexpr uint16_t kClassDeleteRecord = 3005;

inline constexpr uint16_t kMagic = 3000;
inline constexpr uint16_t kMajor = 1;
inline constexpr uint16_t kMinor = 7;

// The fixed part of a file header.
struct Header {
  uint32_t length = 0;
  uint16_t magic = kMagic;
  uint16_t major = kMajor;
  uint16_t minor = kMinor;
  uint32_t slot_count = 0;
  uint32_t first_slot = 0;
  uint32_t area_offset = kHeaderSize;
};

// The one codec of the header: every writer stamps this version's magic,
// version and area offset; the reader returns what the file holds.
inline void EncodeHeader(const Header& h, uint8_t* out) {
  StoreLE32(out + kHdrLength, h.length);
  StoreLE16(out + kHdrMagic, kMagic);
  StoreLE16(out + kHdrMajor, kMajor);
  StoreLE16(out + kHdrMinor, kMinor);
  StoreLE32(out + kHdrSlotCount, h.slot_count);
  StoreLE32(out + kHdrReserved, 0);
  StoreLE32(out + kHdrFirstSlot, h.first_slot);
  StoreLE32(out + kHdrAreaOffset, static_cast<uint32_t>(kHeaderSize));
}

inline Header DecodeHeader(const uint8_t* in) {
  Header h;
  h.length = LoadLE32(in + kHdrLength);
  h.magic = LoadLE16(in + kHdrMagic);
  h.major = LoadLE16(in + kHdrMajor);
  h.minor = LoadLE16(in + kHdrMinor);
  h.slot_count = LoadLE32(in + kHdrSlotCount);
  h.first_slot = LoadLE32(in + kHdrFirstSlot);
  h.area_offset = LoadLE32(in + kHdrAreaOffset);
  return h;
}

// The header of a new, empty file whose header area has `area` bytes.
inline Header EmptyFileHeader(size_t area) {
  Header h;
  h.length = static_cast<uint32_t>(kHeaderSize + area);
  h.first_slot = h.length;
  return h;
}

// Slot header, then the record body.
inline constexpr size_t kSlotLength = 0;   // u32: bytes reserved
inline constexpr size_t kDataLength = 4;   // u32: bytes in use
inline constexpr size_t kOwnOffset = 8;    // u32
inline constexpr size_t kBody = 12;

// Record body, relative to the slot.
inline constexpr size_t kClass = kBody + 0;          // u16
inline constexpr size_t kVersionMajor = kBody + 2;   // u16
inline constexpr size_t kVersionMinor = kBody + 4;   // u16
inline constexpr size_t kPayloadOffset = kBody + 6;  // u32: 16
inline constexpr size_t kSignedLength = kBody + 10;  // u32: S, body bytes covered
inline constexpr size_t kInUse = kBody + 14;         // u16
inline constexpr size_t kPayload = kBody + 16;
static_assert(kPayload == 28, "payload offset p is slot offset 28 + p");
inline constexpr uint32_t kPayloadStart = 16;

// Signer block at body offset S.
inline constexpr size_t kSignerName = 0;      // 100 bytes
inline constexpr size_t kSignerId = 100;      // 20 bytes
inline constexpr size_t kSignerText = 120;    // 100 bytes
inline constexpr size_t kSignatureLen = 220;  // u16
inline constexpr size_t kSignature = 222;
inline constexpr size_t kNameSize = 100;
inline constexpr size_t kIdSize = 20;

// Data length = S + L + this.
inline constexpr size_t kFraming = kBody + kSignature;
static_assert(kFraming == 234);

inline constexpr size_t kMaxRecord = 8192;    // whole slot, header included
inline constexpr size_t kMaxSignature = 4096;
inline constexpr size_t kSlotHeadRead = 28;   // what a walk needs to see of a slot

// Shared cache image.
inline constexpr size_t kImageViews = 0;    // u32
inline constexpr size_t kImageEntries = 4;  // u32
inline constexpr size_t kImageFirst = 8;    // u32: 16
inline constexpr size_t kImageSize = 12;    // u32: total bytes
inline constexpr size_t kImageHead = 16;

// Cache entry: u32 length, u32 slot offset, name, identifier, key.
inline constexpr size_t kEntryLength = 0;
inline constexpr size_t kEntrySlot = 4;
inline constexpr size_t kEntryName = 8;
inline constexpr size_t kEntryId = 108;
inline constexpr size_t kEntryKeyLength = 128;
inline constexpr size_t kEntryKey = 130;

}  // namespace vkr::dbfmt
