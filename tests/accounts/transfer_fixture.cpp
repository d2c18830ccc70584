/*
 * Builds and reads export records at the offsets in xr, and wraps VKRUserExport, VKRUserImport,
 * VKRUserGet and VKRUserGetCount so that tests get back a status record instead of a bare flag.
 * HandMadeRecord lays out the user payload and its variable fields first, then fills the header
 * lengths from where the last field ended. All byte access goes through Get16/Set16 and their
 * 32-bit forms, which use vector::at, so an offset beyond the record throws std::out_of_range
 * instead of touching other memory.
 */
#include "tests/accounts/transfer_fixture.h"

#include <cstring>

namespace accountstest {

// Little-endian: the byte at `at` is the low half, so bytes 0x34, 0x12 read as 0x1234; the 32-bit
// form joins two such halves, low word first.
uint16_t Get16(const Record& r, size_t at) { return static_cast<uint16_t>(r.at(at) | r.at(at + 1) << 8); }
uint32_t Get32(const Record& r, size_t at) { return Get16(r, at) | static_cast<uint32_t>(Get16(r, at + 2)) << 16; }
void Set16(Record& r, size_t at, uint16_t v) {
  r.at(at) = static_cast<uint8_t>(v);
  r.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void Set32(Record& r, size_t at, uint32_t v) {
  Set16(r, at, static_cast<uint16_t>(v));
  Set16(r, at + 2, static_cast<uint16_t>(v >> 16));
}

uint32_t SignedLength(const Record& r) { return Get32(r, xr::kSigned); }
// Each variable field has a 2-byte length in the table at kLengths, indexed by field number; for
// example, field 3 sits at payload offset 320 + 6.
uint16_t FieldLength(const Record& r, int field) {
  return Get16(r, xr::kPayload + xr::kLengths + 2 * static_cast<size_t>(field));
}

Record HandMadeRecord(const std::string& name, uint16_t user_class, const std::vector<Record>& fields,
                      uint16_t major, uint16_t minor) {
  // Starts all zero, so any name, field or signer part that is not set stays zero-filled; the name
  // is copied without a terminator and relies on this.
  Record r(VKR_TRANSFER_RECORD_SIZE, 0);
  uint8_t* p = r.data() + xr::kPayload;
  std::memcpy(p + xr::kName, name.data(), name.size());
  // The 20-byte id depends on the name's length, so names of different lengths get different ids;
  // for "BOB" the bytes run from 0x43 to 0x56.
  for (int i = 0; i < 20; ++i) p[xr::kUserId + i] = static_cast<uint8_t>(0x40 + i + name.size());
  Set16(r, xr::kPayload + xr::kCreation, VKR_CREATED_HERE);
  Set16(r, xr::kPayload + xr::kUserClass, user_class);
  // Each of the five 8-byte date slots gets the same fixed year, month and day, so the record
  // passes date checks.
  for (size_t d = 0; d < 5; ++d) {
    const size_t at = xr::kPayload + xr::kDates + 8 * d;
    Set16(r, at, 2020);
    r[at + 2] = 6;  // month
    r[at + 3] = 15;  // day
  }
  size_t at = xr::kPayload + xr::kFixed;
  // Fields are packed back to back from kFixed, each with its length in the table; nothing limits
  // their total to the record size except the throwing writes.
  for (size_t i = 0; i < fields.size(); ++i) {
    Set16(r, xr::kPayload + xr::kLengths + 2 * i, static_cast<uint16_t>(fields[i].size()));
    std::memcpy(r.data() + at, fields[i].data(), fields[i].size());
    at += fields[i].size();
  }
  // S counts from the class word at offset 12 to the end of the last field; with no fields, at =
  // 28 + 362 = 390, so S = 378.
  const uint32_t s = static_cast<uint32_t>(at - 12);
  Set16(r, xr::kClass, 3001);
  Set16(r, xr::kMajor, major);
  Set16(r, xr::kMinor, minor);
  Set32(r, xr::kPayloadOffset, 16);
  Set32(r, xr::kSigned, s);
  Set16(r, xr::kInUse, 1);
  Set32(r, xr::kDataLength, s + 234);
  Set32(r, xr::kSlotLength, s + 234);
  return r;
}

tdVKRVALIDATE TransferTest::Export(const std::string& name, bool private_key, Record* out) {
  tdVKRTRANSFER t{};
  std::memcpy(t.szName, name.data(), std::min(name.size(), sizeof t.szName));
  t.bPrivateKey = private_key ? 1 : 0;
  out->assign(VKR_TRANSFER_RECORD_SIZE, 0);
  tdVKRVALIDATE v{};
  // An export that fails but leaves iReturn at 0 is given 0xEEEE, so tests that check only iReturn
  // still see the failure.
  if (VKRUserExport(&t, out->data(), nullptr, &v) != 1 && v.iReturn == 0) v.iReturn = 0xEEEE;
  return v;
}

tdVKRVALIDATE TransferTest::Import(const Record& record, uint16_t user_class, bool accept_unsigned,
                                   uint32_t rights) {
  tdVKRTRANSFER t{};
  t.iClass = user_class;
  t.bAcceptUnsigned = accept_unsigned ? 1 : 0;
  t.lRights = rights;
  // The copy is padded to the full record size, so short hand-made records can be passed without
  // running VKRUserImport past their end.
  Record copy = record;
  copy.resize(VKR_TRANSFER_RECORD_SIZE, 0);
  tdVKRVALIDATE v{};
  if (VKRUserImport(&t, copy.data(), &v) != 1 && v.iReturn == 0) v.iReturn = 0xEEEE;
  return v;
}

bool TransferTest::Get(const std::string& name, tdVKRUSER* out) {
  tdVKRUSER u{};
  std::memcpy(u.szName, name.data(), std::min(name.size(), sizeof u.szName));
  tdVKRVALIDATE v{};
  if (!VKRUserGet(&u, &v)) return false;
  if (out) *out = u;
  return true;
}

// Returns 0 when VKRUserGetCount fails, because n starts at 0 and the status is discarded.
uint16_t TransferTest::UserCount() {
  uint16_t n = 0;
  tdVKRVALIDATE v{};
  VKRUserGetCount(&n, &v);
  return n;
}

}  // namespace accountstest
