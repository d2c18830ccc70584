/*
 * Encodes and parses the label's byte layout. That layout is the 662-byte header at fixed
 * little-endian offsets, then the ACL block of 42-byte records, each followed by its wrapped key.
 * Also here are the MD5 digest over header and ACL, the sizing and checking of the data offset,
 * and the tests that recognise foreign file formats. The parsers check each field's range as they
 * read it and raise Validate with that field's class, or BadArea when a block is cut short. Of the
 * encoders, only EncodeAcl refuses anything, and only on size. No function here keeps state
 * between calls.
 */
#include "core/labels/label_format.h"

#include <cstring>

#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/crypto/md5.h"

namespace vkr::labelfmt {

// The method codes a label may carry; ParseHeader refuses any other code with kFieldMethod.
bool IsLabelMethod(uint16_t method) {
  switch (method) {
    case 1000: case 1001: case 1002: case 1005: case 1006:
    case 1008: case 1012: case 1013: case 1014:
      return true;
    default:
      return false;
  }
}

// Only 1012 and 1013 count as not domestic, so any other value returns true, even one
// IsLabelMethod refuses.
bool IsDomesticMethod(uint16_t method) { return method != 1012 && method != 1013; }

std::array<uint8_t, kEntrySize> AclEntry::Record() const {
  std::array<uint8_t, kEntrySize> r{};
  // The length field counts the record plus its key, so a 256-byte key gives 298; within
  // EncodeAcl's 65000-byte cap the sum fits the 16-bit cast.
  StoreLE16(r.data() + kEntryLength, static_cast<uint16_t>(kEntrySize + wrappedKey.size()));
  std::memcpy(r.data() + kEntryId, id.data(), kIdSize);
  std::memcpy(r.data() + kEntryKeyDate, keyDate.data(), kDateSize);
  StoreLE16(r.data() + kEntryType, type);
  StoreLE16(r.data() + kEntryMajor, major);
  StoreLE16(r.data() + kEntryMinor, minor);
  StoreLE16(r.data() + kEntryRights, rights);
  StoreLE16(r.data() + kEntryEncType, encType);
  StoreLE16(r.data() + kEntryKeyLength, static_cast<uint16_t>(wrappedKey.size()));
  return r;
}

std::vector<uint8_t> EncodeAcl(const std::vector<AclEntry>& entries) {
  std::vector<uint8_t> block;
  for (const AclEntry& e : entries) {
    // The first test keeps the sum in the second from wrapping on a huge key. For example, two
    // entries with 256-byte keys make a 596-byte block. On a raise no block is returned.
    if (e.wrappedKey.size() > kMaxAclBlock ||
        block.size() + kEntrySize + e.wrappedKey.size() > kMaxAclBlock) {
      Raise(VKR_BADAREA);
    }
    auto r = e.Record();
    block.insert(block.end(), r.begin(), r.end());
    block.insert(block.end(), e.wrappedKey.begin(), e.wrappedKey.end());
  }
  return block;
}

std::vector<AclEntry> ParseAcl(std::span<const uint8_t> block) {
  std::vector<AclEntry> entries;
  size_t at = 0;
  // An empty block yields no entries; a trailing fragment shorter than 42 bytes raises BadArea.
  while (at < block.size()) {
    const size_t left = block.size() - at;
    if (left < kEntrySize) Raise(VKR_BADAREA);
    const uint8_t* p = block.data() + at;
    AclEntry e;
    // The stored length is kept as read; the walk steps by the key-length field instead.
    e.length = LoadLE16(p + kEntryLength);
    std::memcpy(e.id.data(), p + kEntryId, kIdSize);
    std::memcpy(e.keyDate.data(), p + kEntryKeyDate, kDateSize);
    e.type = LoadLE16(p + kEntryType);
    e.major = LoadLE16(p + kEntryMajor);
    e.minor = LoadLE16(p + kEntryMinor);
    e.rights = LoadLE16(p + kEntryRights);
    e.encType = LoadLE16(p + kEntryEncType);
    // The ranges are type 3400 to 3499, encryption type 3301 to 3303, and a nonzero major version.
    // They are tested before the key length, so a bad type is reported even when the key would
    // also overrun.
    if (e.type < 3400 || e.type > 3499) RaiseValidate(kFieldAclType);
    if (e.encType < 3301 || e.encType > 3303) RaiseValidate(kFieldEncryptType);
    if (e.major == 0) RaiseValidate(kFieldVersion);
    const size_t keyLength = LoadLE16(p + kEntryKeyLength);
    // For example, with 100 bytes left and a key length of 60, 42 + 60 = 102 exceeds 100 and
    // raises BadArea; the 16-bit key length cannot overflow the sum.
    if (kEntrySize + keyLength > left) Raise(VKR_BADAREA);
    e.wrappedKey.assign(p + kEntrySize, p + kEntrySize + keyLength);
    entries.push_back(std::move(e));
    // Each pass advances at least 42 bytes, so the loop always ends.
    at += kEntrySize + keyLength;
  }
  return entries;
}

namespace {
void StoreText(uint8_t* field, size_t width, const std::string& text) {
  // Stored with its NUL where it fits; a text that fills the field goes without.
  StoreFixedText(field, width, text);
}
}  // namespace

std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& h) {
  // Zero-initialised, so the reserved bytes 308 to 321, which nothing writes, stay zero.
  std::array<uint8_t, kHeaderSize> b{};
  uint8_t* p = b.data();
  // These first six bytes are the unsigned prefix that Digest zeroes.
  StoreLE32(p + kDataOffset, h.dataOffset);
  StoreLE16(p + kSignatureLength, h.signatureLength);
  StoreText(p + kLabelText, kLabelTextSize, h.labelText);
  // The information text and the file name always keep a terminator.
  StoreText(p + kInfoText, kInfoTextSize, h.infoText.substr(0, kInfoTextSize - 1));
  StoreLE16(p + kLabelType, h.labelType);
  StoreLE16(p + kVersionMajor, h.major);
  StoreLE16(p + kVersionMinor, h.minor);
  StoreLE16(p + kMethod, h.method);
  StoreLE16(p + kCompression, h.compression);
  StoreLE16(p + kAclCount, h.aclCount);
  StoreLE16(p + kAclLength, h.aclLength);
  StoreLE16(p + kAutoEncrypt, h.autoEncrypt);
  StoreLE16(p + kDomestic, h.domestic);
  std::memcpy(p + kIv, h.iv.data(), kIvSize);
  std::memcpy(p + kWriter, h.writer.data(), kIdSize);
  std::memcpy(p + kWriteDate, h.writeDate.data(), kDateSize);
  std::memcpy(p + kCreator, h.creator.data(), kIdSize);
  std::memcpy(p + kCreationDate, h.creationDate.data(), kDateSize);
  std::memcpy(p + kFileDate, h.fileDate.data(), kDateSize);
  StoreText(p + kFileName, kFileNameSize, h.fileName.substr(0, kFileNameSize - 1));
  return b;
}

bool HasMagic(std::span<const uint8_t, kHeaderSize> bytes) {
  return LoadFixedText(bytes.data() + kLabelText, kLabelTextSize) == kMagic;
}

Header ParseHeader(std::span<const uint8_t, kHeaderSize> bytes) {
  const uint8_t* p = bytes.data();
  Header h;
  h.dataOffset = LoadLE32(p + kDataOffset);
  h.signatureLength = LoadLE16(p + kSignatureLength);
  h.labelText = LoadFixedText(p + kLabelText, kLabelTextSize);
  h.infoText = LoadFixedText(p + kInfoText, kInfoTextSize);
  h.labelType = LoadLE16(p + kLabelType);
  // Fields are checked in layout order, so the first bad one decides the class raised; the label
  // text and the reserved bytes are not checked here.
  if (h.labelType < 3200 || h.labelType > 3203) RaiseValidate(kFieldLabelType);
  h.major = LoadLE16(p + kVersionMajor);
  if (h.major == 0) RaiseValidate(kFieldVersion);
  h.minor = LoadLE16(p + kVersionMinor);
  h.method = LoadLE16(p + kMethod);
  if (!IsLabelMethod(h.method)) RaiseValidate(kFieldMethod);
  h.compression = LoadLE16(p + kCompression);
  if (h.compression < 3101 || h.compression > 3102) RaiseValidate(kFieldCompression);
  h.aclCount = LoadLE16(p + kAclCount);
  h.aclLength = LoadLE16(p + kAclLength);
  h.autoEncrypt = LoadLE16(p + kAutoEncrypt);
  h.domestic = LoadLE16(p + kDomestic);
  // Each of the two flags must be 0 or 1, and both report the same class.
  if (h.autoEncrypt > 1 || h.domestic > 1) RaiseValidate(kFieldBool);
  std::memcpy(h.iv.data(), p + kIv, kIvSize);
  std::memcpy(h.writer.data(), p + kWriter, kIdSize);
  std::memcpy(h.writeDate.data(), p + kWriteDate, kDateSize);
  std::memcpy(h.creator.data(), p + kCreator, kIdSize);
  std::memcpy(h.creationDate.data(), p + kCreationDate, kDateSize);
  std::memcpy(h.fileDate.data(), p + kFileDate, kDateSize);
  h.fileName = LoadFixedText(p + kFileName, kFileNameSize);
  return h;
}

std::array<uint8_t, 16> Digest(std::span<const uint8_t, kHeaderSize> header, std::span<const uint8_t> acl) {
  // Works on a copy so the caller's bytes are untouched. The data offset and signature length are
  // zeroed, so the digest does not depend on either value.
  std::array<uint8_t, kHeaderSize> copy;
  std::memcpy(copy.data(), header.data(), kHeaderSize);
  std::memset(copy.data(), 0, kUnsignedPrefix);
  crypto::Md5 md5;
  md5.Update(copy.data(), copy.size());
  md5.Update(acl.data(), acl.size());
  std::array<uint8_t, 16> d;
  md5.Final(d.data());
  return d;
}

uint32_t SizeDataOffset(uint32_t current, size_t labelEnd) {
  uint64_t offset = current;
  while (offset < labelEnd) offset += kAlign;
  return static_cast<uint32_t>(offset);
}

bool DataOffsetValid(uint32_t offset, uint64_t labelEnd, uint64_t fileSize) {
  // With labelEnd 900, an offset of 1024 and a file size of 900, the offset lies past the file but
  // the file holds only its label, so the result is true. With a file size of 2000, an offset of
  // 3072 gives false.
  if (offset % kAlign != 0 || offset < labelEnd) return false;
  if (offset <= fileSize) return true;
  return fileSize <= labelEnd;
}

uint64_t ExecutableEnd(std::span<const uint8_t, 6> first) {
  // Bytes 2 and 3 hold the last-page count and bytes 4 and 5 the page count. For example, 3 pages
  // with 100 on the last page end at 2 × 512 + 100 = 1124. Bytes 0 and 1 are not examined.
  const uint16_t lastPage = LoadLE16(first.data() + 2);
  const uint16_t pages = LoadLE16(first.data() + 4);
  if (pages == 0) return 0;
  return (static_cast<uint64_t>(pages) - 1) * 512 + lastPage;
}

bool IsOldFormat(std::span<const uint8_t> first) {
  // A span shorter than 13 bytes never matches; only the seven listed byte positions are compared.
  return first.size() >= 13 && first[1] == 0x01 && first[2] == 0x00 && first[4] == 0x09 &&
         first[7] == 0xA8 && first[11] == 0xDB && first[12] == 0x39;
}

}  // namespace vkr::labelfmt
