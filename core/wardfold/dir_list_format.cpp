/*
 * Converts folder-list entries to and from fixed records and checks a whole list file against its
 * digest. EncodeList turns each entry into a folder record, adds one end record and appends the
 * MD5 of every record written; ParseList walks records in the same order, feeding each to a fresh
 * MD5, until it meets the end record, then compares the next 16 bytes. Both sides hash exactly the
 * records, so a list that EncodeList wrote always parses back to the same folder entries.
 */
#include "core/wardfold/dir_list_format.h"

#include <cstring>

#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/crypto/md5.h"

namespace vkr::dirlist {

namespace {

// The validation class of a path field that does not fit.
constexpr uint16_t kFieldPath = 83;

// A path of 261 bytes or more cannot keep its terminating NUL in a 261-byte field, and an embedded
// NUL would end the field early when DecodeRecord reads it back; either case raises validation
// class 83 instead of writing a shortened path.
void StorePath(uint8_t* field, const std::string& path) {
  if (path.size() >= kPathSize || path.find('\0') != std::string::npos) RaiseValidate(kFieldPath);
  StoreFixedText(field, kPathSize, path);
}

}  // namespace

Record EncodeRecord(const Entry& e) {
  // Zero-filling the record makes unused field bytes zero, so the same entries always encode to
  // the same bytes and the same digest.
  Record r{};
  StoreLE16(r.data() + kType, e.type);
  StoreLE16(r.data() + kState, e.state);
  StorePath(r.data() + kLongPath, e.longPath);
  StorePath(r.data() + kShortPath, e.shortPath);
  return r;
}

Entry DecodeRecord(std::span<const uint8_t, kRecordSize> r) {
  Entry e;
  e.type = LoadLE16(r.data() + kType);
  e.state = LoadLE16(r.data() + kState);
  e.longPath = LoadFixedText(r.data() + kLongPath, kPathSize);
  e.shortPath = LoadFixedText(r.data() + kShortPath, kPathSize);
  return e;
}

std::vector<uint8_t> EncodeList(const std::vector<Entry>& entries) {
  std::vector<uint8_t> out;
  out.reserve((entries.size() + 1) * kRecordSize + kDigestSize);
  crypto::Md5 md5;
  auto put = [&](const Record& r) {
    md5.Update(r.data(), r.size());
    out.insert(out.end(), r.begin(), r.end());
  };
  // The entry is taken by copy and its type forced to folder, so every entry is written as a
  // folder record whatever type it carried.
  for (Entry e : entries) {
    e.type = kTypeFolder;
    put(EncodeRecord(e));
  }
  // The end record has empty paths, state 0 and type 2; ParseList stops on it after hashing it.
  Entry end;
  end.type = kTypeEnd;
  end.state = 0;
  put(EncodeRecord(end));
  auto digest = md5.Final();
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

uint16_t ParseList(std::span<const uint8_t> bytes, std::vector<Entry>* entries) {
  std::vector<Entry> found;
  crypto::Md5 md5;
  size_t at = 0;
  for (;;) {
    // The subtraction cannot wrap, because `at` only advances past a record that this check found
    // whole. Example: a 542-byte file holds just the end record and digest and parses to kOk with
    // no entries.
    if (bytes.size() - at < kRecordSize) return kUnreadable;
    std::span<const uint8_t, kRecordSize> r(bytes.data() + at, kRecordSize);
    md5.Update(r.data(), r.size());
    at += kRecordSize;
    const uint16_t type = LoadLE16(r.data() + kType);
    if (type == kTypeEnd) break;
    // Records of other types are hashed but dropped, so they count towards the digest without
    // becoming entries.
    if (type == kTypeFolder) found.push_back(DecodeRecord(r));
  }
  if (bytes.size() - at < kDigestSize) return kUnreadable;
  auto digest = md5.Final();
  if (std::memcmp(digest.data(), bytes.data() + at, kDigestSize) != 0) return kDigestMismatch;
  if (entries) *entries = std::move(found);
  return kOk;
}

// An empty short path never matches, so entries written by Add, which have no short name, match
// only on their long path.
bool Names(const Entry& e, std::string_view path) {
  if (path.empty()) return false;
  return e.longPath == path || (!e.shortPath.empty() && e.shortPath == path);
}

}  // namespace vkr::dirlist
