// The archive's structure: the forward scan that builds the directory list,
// and the local header in front of each entry's data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io.h"

namespace orvunz {

constexpr uint32_t kLocalSig = 0x04034B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint32_t kDescriptorSig = 0x08074B50;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kDescriptorSize = 12;  // CRC-32, compressed size, uncompressed size
constexpr size_t kMaxNameLength = 280;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagImplode8K = 0x0002;
constexpr uint16_t kFlagImplode3Trees = 0x0004;
constexpr uint16_t kFlagDescriptor = 0x0008;

constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrFolder = 0x10;

// One central-directory entry: the fields extraction uses.
struct DirEntry {
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  uint32_t compressed = 0;
  uint32_t uncompressed = 0;
  uint32_t external_attr = 0;
  uint32_t local_offset = 0;
  std::string name;  // at most kMaxNameLength bytes
  bool name_cut = false;  // the stored name was longer: name is only its start
};

// Byte offsets inside the fixed parts of the headers, signature included.
namespace local {
constexpr size_t kFlags = 6, kMethod = 8, kTime = 10, kDate = 12, kCrc = 14, kCompressed = 18,
                 kUncompressed = 22, kNameLen = 26, kExtraLen = 28;
}
namespace central {
constexpr size_t kFlags = 8, kMethod = 10, kTime = 12, kDate = 14, kCrc = 16, kCompressed = 20,
                 kUncompressed = 24, kNameLen = 28, kExtraLen = 30, kCommentLen = 32,
                 kExternalAttr = 38, kLocalOffset = 42;
}
static_assert(local::kExtraLen + 2 == kLocalHeaderSize);
static_assert(central::kLocalOffset + 4 == kCentralHeaderSize);

// Scans from offset 0 up to the end record and fills `entries` in archive
// order. Returns kOk, kNotZip (an unknown signature or the end of the file
// met first) or kShortRead.
int ScanArchive(ArchiveFile& file, std::vector<DirEntry>* entries);

// Reads the local header at entry.local_offset and returns where the entry's
// data starts. Throws ZipError: kSeekError (offset past the end of the file),
// kShortRead, or kDataError (no local header there).
uint64_t LocateData(ArchiveFile& file, const DirEntry& entry);

}  // namespace orvunz
