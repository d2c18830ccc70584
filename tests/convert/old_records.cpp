/*
 * Builds version-1.6 record slots and database files byte by byte for the converter tests, and
 * turns current records back into the old form. Put16/Put32 and Get16/Get32 read and write
 * little-endian integers through at(), so an offset past the buffer throws std::out_of_range
 * instead of writing outside it. PutHead fills the 28-byte slot head. Record sizes a slot as head,
 * payload, a 222-byte signer block and an optional signature, and each Old* builder fills the
 * payload at fixed offsets. Shrink and DowngradeOther drop any signature and rewrite the head for
 * minor 6.
 */
#include "tests/convert/old_records.h"

#include <algorithm>
#include <cstring>

namespace convtest {

void Put16(Bytes& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16; }

void PutHead(Bytes& slot, uint16_t record_class, uint16_t minor, uint32_t signed_length, uint16_t in_use,
             uint32_t own_offset) {
  // Both the slot length and the data length are the whole buffer size, so the head must be
  // written only after the slot has its final size.
  Put32(slot, 0, static_cast<uint32_t>(slot.size()));
  Put32(slot, 4, static_cast<uint32_t>(slot.size()));
  Put32(slot, 8, own_offset);
  Put16(slot, 12, record_class);
  Put16(slot, 14, 1);
  Put16(slot, 16, minor);
  // The payload offset 16 counts from byte 12, so the payload starts at byte 28, and the signed
  // length covers those 16 head bytes plus the payload.
  Put32(slot, 18, 16);
  Put32(slot, 22, signed_length);
  Put16(slot, 26, in_use);
}

namespace {

// Drops `gap` bytes of the fixed part at payload offset `at` and ends the
// record after its variable fields with an empty signer block.
Bytes Shrink(const Bytes& slot, size_t at, size_t gap) {
  const uint32_t s = Get32(slot, 22);
  // The signed length s counts from byte 12, so the payload runs from byte 28 up to 12 + s; a
  // 149-byte payload has s = 165.
  Bytes body(slot.begin() + 28, slot.begin() + 12 + s);  // the payload
  body.erase(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + gap));
  // The 222 zero bytes after the payload form a signer block whose signature length is 0, so any
  // old signature is left behind.
  Bytes out(28 + body.size() + 222, 0);
  std::copy(body.begin(), body.end(), out.begin() + 28);
  // The old form is marked live with own offset 0, whatever the current record held there.
  PutHead(out, Get16(slot, 12), 6, static_cast<uint32_t>(16 + body.size()), 1, 0);
  return out;
}

Bytes Record(uint16_t record_class, size_t payload, uint16_t signature) {
  // A slot is 28 head bytes, the payload, a 222-byte signer block and the signature; for OldMini
  // that is 28 + 149 + 222 = 399 bytes.
  Bytes slot(28 + payload + 222 + signature, 0);
  PutHead(slot, record_class, 6, static_cast<uint32_t>(16 + payload));
  // The signature length sits in the last two bytes of the signer block, at 12 + s + 220 with s =
  // 16 + payload.
  Put16(slot, 28 + payload + 220, signature);
  // The signature bytes follow a fixed pattern, so a signature moved by a conversion can be
  // compared byte for byte.
  for (uint16_t i = 0; i < signature; ++i) slot[28 + payload + 222 + i] = static_cast<uint8_t>(0x5A ^ i);
  return slot;
}

void PutText(Bytes& b, size_t at, const std::string& text) { std::memcpy(b.data() + at, text.data(), text.size()); }

}  // namespace

Bytes DowngradeUser(const Bytes& slot) { return Shrink(slot, 336, 26); }
Bytes DowngradeMini(const Bytes& slot) { return Shrink(slot, 140, 12); }
Bytes DowngradeOther(const Bytes& slot) {
  const uint32_t s = Get32(slot, 22);
  // Head and payload are kept as they are, so s does not change; only the signer block becomes
  // zeros and the head is rewritten for minor 6.
  Bytes out(slot.begin(), slot.begin() + 12 + s);
  out.resize(out.size() + 222, 0);
  PutHead(out, Get16(slot, 12), 6, s, 1, 0);
  return out;
}

Bytes DatabaseFile(uint16_t minor, const std::vector<Bytes>& slots, size_t area) {
  // The whole buffer starts as 0xAB, and the first 26 bytes are then overwritten by the header, so
  // the filler remains only in the area.
  Bytes file(26 + area, 0xAB);
  Put32(file, 0, static_cast<uint32_t>(26 + area));
  Put16(file, 4, 3000);
  Put16(file, 6, 1);
  Put16(file, 8, minor);
  Put32(file, 10, static_cast<uint32_t>(slots.size()));
  Put32(file, 14, 0);
  Put32(file, 18, static_cast<uint32_t>(26 + area));
  Put32(file, 22, 26);
  // The slots are appended straight after the area, in the order given, with no padding between
  // them.
  for (const Bytes& s : slots) file.insert(file.end(), s.begin(), s.end());
  return file;
}

Bytes OldUser(const std::string& name, uint16_t key_length, uint16_t signature) {
  // Fields 1-8 of the old layout: key, private key, then six more.
  const uint16_t lengths[8] = {key_length, 3, 0, 2, 1, 0, 4, 2};
  // var sums the eight lengths; the default key length 5 gives 5 + 3 + 0 + 2 + 1 + 0 + 4 + 2 = 17
  // bytes after the 336-byte fixed part.
  size_t var = 0;
  for (uint16_t l : lengths) var += l;
  Bytes slot = Record(3001, 336 + var, signature);
  PutText(slot, 28, name);
  PutText(slot, 28 + 100, "about " + name);
  // Payload bytes 200 to 220 repeat the name length, so their content differs from name to name.
  std::fill(slot.begin() + 28 + 200, slot.begin() + 28 + 220, static_cast<uint8_t>(name.size()));
  Put16(slot, 28 + 220, 3501);
  Put16(slot, 28 + 222, 4002);
  // The length table fills payload bytes 320 to 336, directly in front of the variable fields.
  for (int i = 0; i < 8; ++i) Put16(slot, 28 + 320 + 2 * i, lengths[i]);
  // Variable bytes count up from 0xC0 and wrap as uint8_t for long fields, so their position can
  // be checked after they move.
  for (size_t i = 0; i < var; ++i) slot[28 + 336 + i] = static_cast<uint8_t>(0xC0 + i);
  return slot;
}

Bytes OldMini(const std::string& name) {
  const uint16_t lengths[7] = {2, 1, 0, 3, 0, 1, 2};  // at 126 ... 138
  // The 9 extra payload bytes are the sum of the seven lengths above.
  Bytes slot = Record(3002, 140 + 9, 0);
  PutText(slot, 28, name);
  std::fill(slot.begin() + 28 + 100, slot.begin() + 28 + 120, static_cast<uint8_t>(0x22));
  Put16(slot, 28 + 120, 1);
  for (int i = 0; i < 7; ++i) Put16(slot, 28 + 126 + 2 * i, lengths[i]);
  for (size_t i = 0; i < 9; ++i) slot[28 + 140 + i] = static_cast<uint8_t>(0xD0 + i);
  return slot;
}

Bytes OldConfig(uint16_t id, const std::string& text, uint16_t signature) {
  Bytes slot = Record(3003, 321, signature);
  PutText(slot, 28 + 58, text);
  // With a 321-byte payload the id takes its last two bytes, and the signed length is 337.
  Put16(slot, 28 + 319, id);
  return slot;
}

Bytes OldDeleteEntry(const std::string& name) {
  Bytes slot = Record(3003, 136, 0);
  PutText(slot, 28, name);
  std::fill(slot.begin() + 28 + 100, slot.begin() + 28 + 120, static_cast<uint8_t>(0x33));
  return slot;
}

Bytes OldHistory(uint8_t id_byte, uint32_t payload_length) {
  Bytes slot = Record(3003, payload_length, 0);
  std::fill(slot.begin() + 28, slot.begin() + 28 + 20, id_byte);
  // The length field at payload offset 22 equals the payload size; 40 gives a signed length of 56.
  Put32(slot, 28 + 22, payload_length);
  return slot;
}

}  // namespace convtest
