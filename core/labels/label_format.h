// The byte layout of a file label: the 662-byte header, the signature and
// the ACL block of 42-byte entries each followed by its wrapped key, padded
// to the data offset. Offsets and the pure encoders and parsers live here;
// the label object and its keys are in label.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/users/user.h"

namespace vkr::labelfmt {

// Header.
inline constexpr size_t kHeaderSize = 662;
inline constexpr size_t kDataOffset = 0;      // u32
inline constexpr size_t kSignatureLength = 4;  // u16
inline constexpr size_t kUnsignedPrefix = 6;  // data offset and signature length: not in the digest
inline constexpr size_t kLabelText = 6;       // 32 bytes
inline constexpr size_t kLabelTextSize = 32;
inline constexpr size_t kInfoText = 38;  // 256 bytes
inline constexpr size_t kInfoTextSize = 256;
inline constexpr size_t kLabelType = 294;
inline constexpr size_t kVersionMajor = 296;
inline constexpr size_t kVersionMinor = 298;
inline constexpr size_t kMethod = 300;
inline constexpr size_t kCompression = 302;
inline constexpr size_t kAclCount = 304;
inline constexpr size_t kAclLength = 306;
inline constexpr size_t kReserved = 308;  // through 321, zero
inline constexpr size_t kReservedSize = 14;
inline constexpr size_t kAutoEncrypt = 322;
inline constexpr size_t kDomestic = 324;
inline constexpr size_t kIv = 326;  // 16 bytes
inline constexpr size_t kIvSize = 16;
inline constexpr size_t kWriter = 342;  // 20 bytes
inline constexpr size_t kWriteDate = 362;
inline constexpr size_t kCreator = 370;
inline constexpr size_t kCreationDate = 390;
inline constexpr size_t kFileDate = 398;
inline constexpr size_t kFileName = 406;  // 256 bytes
inline constexpr size_t kFileNameSize = 256;
static_assert(kReserved + kReservedSize == kAutoEncrypt);
static_assert(kFileName + kFileNameSize == kHeaderSize);

// ACL entry record.
inline constexpr size_t kEntrySize = 42;
inline constexpr size_t kEntryLength = 0;
inline constexpr size_t kEntryId = 2;
inline constexpr size_t kEntryKeyDate = 22;
inline constexpr size_t kEntryType = 30;
inline constexpr size_t kEntryMajor = 32;
inline constexpr size_t kEntryMinor = 34;
inline constexpr size_t kEntryRights = 36;
inline constexpr size_t kEntryEncType = 38;
inline constexpr size_t kEntryKeyLength = 40;
static_assert(kEntryKeyLength + 2 == kEntrySize);

inline constexpr size_t kDateSize = 8;
inline constexpr size_t kIdSize = 20;
inline constexpr uint32_t kAlign = 1024;
inline constexpr size_t kMaxAclBlock = 65000;
inline constexpr size_t kRsaBuffer = 8192;

inline constexpr char kMagic[] = "Quorvane RAZOVU";

// Values.
inline constexpr uint16_t kTypeKeyed = 3201;
inline constexpr uint16_t kTypeRule = 3202;
inline constexpr uint16_t kCompressionNone = 3101;
inline constexpr uint16_t kEntryUser = 3401;
inline constexpr uint16_t kEntryRecovery = 3402;
inline constexpr uint16_t kEncTypeRsa = 3301;

// Validation classes of the label's fields.
inline constexpr uint16_t kFieldVersion = 4;
inline constexpr uint16_t kFieldDate = 2;
inline constexpr uint16_t kFieldLabelText = 55;
inline constexpr uint16_t kFieldLabelType = 57;
inline constexpr uint16_t kFieldCompression = 61;
inline constexpr uint16_t kFieldMethod = 62;
inline constexpr uint16_t kFieldAclType = 64;
inline constexpr uint16_t kFieldEncryptType = 65;
inline constexpr uint16_t kFieldBool = 82;
inline constexpr uint16_t kFieldFileName = 83;

// NoLabel reasons of a recognised foreign file.
inline constexpr uint16_t kReasonOldFormat = 2000;
inline constexpr uint16_t kReasonSelfDecrypting = 2010;
inline constexpr uint16_t kReasonUnknownWriter = 2009;

using Date = std::array<uint8_t, kDateSize>;

bool IsLabelMethod(uint16_t method);
bool IsDomesticMethod(uint16_t method);  // false for the international methods

// One ACL entry as stored.
struct AclEntry {
  uint16_t length = 0;  // as read or last written; does not steer the parse
  uint16_t major = 1;
  uint16_t minor = 0;
  uint16_t type = kEntryUser;
  uint16_t rights = 1;
  uint16_t encType = kEncTypeRsa;
  UserIdentifier id{};
  Date keyDate{};
  std::vector<uint8_t> wrappedKey;

  // The 42-byte record with its length fields set from the key.
  std::array<uint8_t, kEntrySize> Record() const;
};

// Appends each entry's record and key. BadArea (7) when the block would
// pass kMaxAclBlock bytes.
std::vector<uint8_t> EncodeAcl(const std::vector<AclEntry>& entries);
// The entries of a block: BadArea (7) when an entry is cut short or claims
// more key than remains; Validate (64, 65, 4) for a bad entry type,
// encryption type or version.
std::vector<AclEntry> ParseAcl(std::span<const uint8_t> block);

// The header fields as they are kept.
struct Header {
  uint32_t dataOffset = 0;
  uint16_t signatureLength = 0;
  std::string labelText = kMagic;
  std::string infoText;
  uint16_t labelType = kTypeRule;
  uint16_t major = 1;
  uint16_t minor = 0;
  uint16_t method = 1002;
  uint16_t compression = kCompressionNone;
  uint16_t aclCount = 0;
  uint16_t aclLength = 0;
  uint16_t autoEncrypt = 0;
  uint16_t domestic = 1;
  std::array<uint8_t, kIvSize> iv{};
  UserIdentifier writer{};
  Date writeDate{};
  UserIdentifier creator{};
  Date creationDate{};
  Date fileDate{};
  std::string fileName;
};

std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& h);
// Validates as it parses: Validate with the field's class (label text,
// version, type, compression, method, booleans). The magic is checked by
// the caller, which classifies foreign files.
Header ParseHeader(std::span<const uint8_t, kHeaderSize> bytes);

// Whether the header's label text is ours.
bool HasMagic(std::span<const uint8_t, kHeaderSize> bytes);

// The digest of a label: MD5 over the header with its unsigned prefix
// zeroed, followed by the ACL block.
std::array<uint8_t, 16> Digest(std::span<const uint8_t, kHeaderSize> header, std::span<const uint8_t> acl);

// The data offset a label of this size needs, starting from `current`.
uint32_t SizeDataOffset(uint32_t current, size_t labelEnd);

// Whether a data offset read from a file can be where its contents begin:
// a multiple of 1024, past the label, and within the file (a file that
// ends with its label, such as a folder's rule file, has no contents and
// needs no padding).
bool DataOffsetValid(uint32_t offset, uint64_t labelEnd, uint64_t fileSize);

// Where the image of an "MZ" executable ends, from its first six bytes;
// 0 when the page count is 0 (no image end to look behind).
uint64_t ExecutableEnd(std::span<const uint8_t, 6> first);
// The old format's fingerprint in the header's first 13 bytes.
bool IsOldFormat(std::span<const uint8_t> first);

}  // namespace vkr::labelfmt
