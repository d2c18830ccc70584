// Export records as the published offsets describe them, and the calls of
// user import and export.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/accounts/workstation.h"
#include "vkr/vkr.h"

namespace accountstest {

using Record = std::vector<uint8_t>;

// Offsets of an export record: slot header, record body, user payload.
namespace xr {
inline constexpr size_t kSlotLength = 0, kDataLength = 4, kClass = 12, kMajor = 14, kMinor = 16,
                        kPayloadOffset = 18, kSigned = 22, kInUse = 26, kPayload = 28;
// In the payload.
inline constexpr size_t kName = 0, kUserId = 200, kCreation = 220, kUserClass = 222, kDates = 226,
                        kRights = 270, kExportWord = 318, kLengths = 320, kFixed = 362;
// In the signer block at body offset S.
inline constexpr size_t kSignerName = 0, kSignerId = 100, kSignatureLength = 220;
// Variable fields of the user payload that matter here.
inline constexpr int kFieldPublicKey = 0, kFieldW9 = 1, kFieldW2 = 3, kFieldW3 = 4, kFieldLogonKeys = 7;
}  // namespace xr

uint16_t Get16(const Record& r, size_t at);
uint32_t Get32(const Record& r, size_t at);
void Set16(Record& r, size_t at, uint16_t v);
void Set32(Record& r, size_t at, uint32_t v);

// The signed length S of a record and the length of one variable field.
uint32_t SignedLength(const Record& r);
uint16_t FieldLength(const Record& r, int field);

// A record made by hand: class 3001, version major.minor, a user payload
// with valid dates, the given variable fields, an empty signer block and no
// signature.
Record HandMadeRecord(const std::string& name, uint16_t user_class, const std::vector<Record>& fields = {},
                      uint16_t major = 1, uint16_t minor = 7);

class TransferTest : public WorkstationTest {
 protected:
  static tdVKRVALIDATE Export(const std::string& name, bool private_key, Record* out);
  static tdVKRVALIDATE Import(const Record& record, uint16_t user_class, bool accept_unsigned = false,
                              uint32_t rights = 0);
  // The stored user of that name; false when there is none.
  static bool Get(const std::string& name, tdVKRUSER* out = nullptr);
  static uint16_t UserCount();
};

}  // namespace accountstest
