/*
 * Checks a caller's export record just enough to take out its user name, and turns names into the
 * upper-case keys users are stored and found by. RecordUserName checks the buffer size, the class
 * at offset 12 and the length word at offset 4, then reads the name through BoundedText.
 */
#include "export_record.h"

#include <cstring>

#include "platform/text_case.h"
#include "store.h"

namespace qdadb {

// A record of full size always holds the whole 100-byte name field.
static_assert(QDADB_RECORD_NAME_OFFSET + QDADB_NAME_SIZE <= QDADB_RECORD_SIZE);
// The name follows the 12-byte slot header and the 16-byte record body header.
static_assert(QDADB_RECORD_NAME_OFFSET == 12 + 16);

std::string_view BoundedText(const char* p, size_t size) {
  const void* nul = std::memchr(p, 0, size);
  return {p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size};
}

std::string RecordUserName(const uint8_t* record, size_t size) {
  if (!record || size < QDADB_RECORD_NAME_OFFSET + QDADB_NAME_SIZE || size > QDADB_RECORD_SIZE)
    throw Error(QDADB_BAD_ARGUMENT, "an export record has between 128 and 8192 bytes");
  // The class is little-endian: bytes 0xB9 then 0x0B give 0x0BB9, which is 3001.
  const unsigned cls = record[QDADB_RECORD_CLASS_OFFSET] | record[QDADB_RECORD_CLASS_OFFSET + 1] << 8;
  if (cls != QDADB_USER_RECORD_CLASS) throw Error(QDADB_BAD_ARGUMENT, "the record is not a user record");
  const uint32_t data_length = static_cast<uint32_t>(record[4]) | static_cast<uint32_t>(record[5]) << 8 |
                               static_cast<uint32_t>(record[6]) << 16 | static_cast<uint32_t>(record[7]) << 24;
  if (data_length > QDADB_RECORD_SIZE) throw Error(QDADB_BAD_ARGUMENT, "the record's length is past 8192 bytes");
  // A name that fills all 100 bytes without a NUL is taken whole, and nothing past the field is
  // read.
  std::string_view name = BoundedText(reinterpret_cast<const char*>(record + QDADB_RECORD_NAME_OFFSET), QDADB_NAME_SIZE);
  if (name.empty()) throw Error(QDADB_BAD_ARGUMENT, "the record holds no user name");
  return std::string(name);
}

// Keys make lookups ignore case, so "alice" and "ALICE" find the same user.
std::string NameKey(std::string_view name) { return orv::ToUpper(name); }

}  // namespace qdadb
