// Version-1.6 records and files for the converter tests, laid out from the
// offsets of the old format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace convtest {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint16_t v);
void Put32(Bytes& b, size_t at, uint32_t v);
uint16_t Get16(const Bytes& b, size_t at);
uint32_t Get32(const Bytes& b, size_t at);

// The first 28 bytes of a slot: slot and data length, own offset, class,
// version 1.minor, payload offset 16, signed length, in-use flag.
void PutHead(Bytes& slot, uint16_t record_class, uint16_t minor, uint32_t signed_length, uint16_t in_use = 1,
             uint32_t own_offset = 0);

// A record of the current layout turned back into version 1.6, unsigned:
// the fixed part of a user record loses bytes 336-361 and the variable
// fields move up (26 bytes), a mini-user record loses bytes 140-151 (12
// bytes), the other three change only their version. The result is a
// whole slot, slot length = data length. The current record must not use
// what the old layout cannot hold (user fields 9-12, mini field 8).
Bytes DowngradeUser(const Bytes& slot);
Bytes DowngradeMini(const Bytes& slot);
Bytes DowngradeOther(const Bytes& slot);

// A database file: 26-byte header of version 1.minor with `area` bytes of
// header area (filled with 0xAB), then the slots back to back.
Bytes DatabaseFile(uint16_t minor, const std::vector<Bytes>& slots, size_t area = 0);

// A version-1.6 record of each class with a little content, unsigned
// except where a signature length is given.
Bytes OldUser(const std::string& name, uint16_t key_length = 5, uint16_t signature = 0);
Bytes OldMini(const std::string& name);
Bytes OldConfig(uint16_t id, const std::string& text, uint16_t signature = 0);
Bytes OldDeleteEntry(const std::string& name);
Bytes OldHistory(uint8_t id_byte, uint32_t payload_length);

}  // namespace convtest
