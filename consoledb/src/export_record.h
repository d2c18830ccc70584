// The few fields of an export record the console reads: its class and the
// user's name. Everything else is kept as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qdadb.h"

namespace qdadb {

// A text of at most `size` bytes, up to its first NUL.
std::string_view BoundedText(const char* p, size_t size);

// The user name of a record of `size` bytes (at most QDADB_RECORD_SIZE), or
// Error(QDADB_BAD_ARGUMENT) when the record is not a user record or has no
// name.
std::string RecordUserName(const uint8_t* record, size_t size);

// The key a name is found by: the fixed upper case of the product.
std::string NameKey(std::string_view name);

}  // namespace qdadb
