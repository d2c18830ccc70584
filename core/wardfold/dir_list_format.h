// The byte layout of the Wardfold folder list "SECURDIR.LST": fixed 526-byte
// records (folders, then one end record), then the 16-byte MD5 digest of all
// records. The pure encoders and the whole-file check live here; the object
// that walks and rewrites the file is CVKRSecureDirectoryList.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vkr::dirlist {

inline constexpr size_t kRecordSize = 526;
inline constexpr size_t kType = 0;       // u16
inline constexpr size_t kState = 2;      // u16
inline constexpr size_t kLongPath = 4;   // 261 bytes
inline constexpr size_t kShortPath = 265;  // 261 bytes
inline constexpr size_t kPathSize = 261;
inline constexpr size_t kDigestSize = 16;
static_assert(kLongPath + kPathSize == kShortPath);
static_assert(kShortPath + kPathSize == kRecordSize);
inline constexpr size_t kEmptyListSize = kRecordSize + kDigestSize;
static_assert(kEmptyListSize == 542);

// A list longer than this is not a list this product wrote: it is refused
// before it is read into memory (about 127,000 folders).
inline constexpr uint64_t kMaxListBytes = 64ull << 20;

inline constexpr uint16_t kTypeFolder = 1;
inline constexpr uint16_t kTypeEnd = 2;

inline constexpr uint16_t kStateInSync = 0;
inline constexpr uint16_t kStateMethodChanged = 1;
inline constexpr uint16_t kStateLabelChanged = 2;

// The status values of the list object.
enum Status : uint16_t {
  kOk = 0,
  kEndOfList = 101,
  kNotFound = 102,  // also: GetNext without a walk
  kUnreadable = 103,
  kNotRewritten = 104,
  kWalkInProgress = 105,
  kDigestMismatch = 106,
  kDeclined = 107,
};

inline constexpr const char* kListName = "SECURDIR.LST";
inline constexpr const char* kTempName = "SECURDIR.BAK";
inline constexpr const char* kLockName = "SECURDIR.LCK";

struct Entry {
  uint16_t type = kTypeFolder;
  uint16_t state = kStateInSync;
  std::string longPath;
  std::string shortPath;
};

using Record = std::array<uint8_t, kRecordSize>;

// Paths longer than 260 bytes do not fit a record: Validate.
Record EncodeRecord(const Entry& e);
// Text fields end at their first NUL or at the field's end.
Entry DecodeRecord(std::span<const uint8_t, kRecordSize> r);

// The folder records, the end record and the digest.
std::vector<uint8_t> EncodeList(const std::vector<Entry>& entries);

// Checks a whole list file: kOk with its folder entries (records of other
// types skipped), kUnreadable when it ends before its end record or its
// digest, kDigestMismatch when the digest is not that of its records.
// Bytes after the digest are ignored.
uint16_t ParseList(std::span<const uint8_t> bytes, std::vector<Entry>* entries);

// Whether an entry names the folder: the path equals its long or its short
// path exactly. An empty path names nothing.
bool Names(const Entry& e, std::string_view path);

}  // namespace vkr::dirlist
