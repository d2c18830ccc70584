// User import and export: a user travels between workstations as one signed
// user-database slot, the export record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/users/user.h"
#include "vkr/vkr.h"

namespace vkr {

inline constexpr size_t kExportRecordSize = VKR_TRANSFER_RECORD_SIZE;

// Audit events of this family.
inline constexpr uint16_t kAuditUserImported = 73;
inline constexpr uint16_t kAuditUserExported = 74;

// Composes the export record of `user` (a user read from the user
// database) in `out` (kExportRecordSize bytes), signed by the logged-on
// user. Without `private_key` the record carries neither the private key
// (W9) nor the check value and the password-wrapped K1 (W2, W3). The
// logon keys a record may hold for a user outside the mini-user database
// are bound to this workstation and never leave it.
void ComposeExportRecord(const CVKRUser& user, bool private_key, uint8_t* out);

// VKRUserExport: NoIandA (19) without a logon or when the user cannot be read.
void ExportUser(const tdVKRTRANSFER& params, uint8_t* out);

struct ImportRequest {
  uint16_t user_class = 0;     // 0: secondary
  bool accept_unsigned = false;
  uint32_t rights = 0;
  bool require_private_key = false;  // NoPrivate (26) when the record has none
};

// Checks and stores the user of the export record in the first `available`
// bytes of `record` (at most kExportRecordSize are read). Refusals, with
// nothing stored:
//   BadCount (8)       framing whose lengths do not fit the record;
//   BadArea (7), 3001  a record of another class than a user record;
//   BadSignature (16)  a signature that does not verify, a signer unknown
//                      here or whose identifier is not the one this
//                      workstation knows, a record without a signer;
//   Unknown (1)        an older record the converter cannot convert;
//   42                 a user deleted on this workstation;
//   Duplicate (22)     a name of a built-in user, or an identifier that
//                      belongs to another user here;
//   DupSuper / DupPrimary, NoRights as for adding a user.
// Returns the stored user.
CVKRUser ImportUser(const ImportRequest& request, const uint8_t* record, size_t available);

// VKRUserImport.
void ImportUserRecord(const tdVKRTRANSFER& params, const uint8_t* record);

// The user of an export record whose framing holds (no signature check),
// converted when it is of the previous version; the errors of ImportUser's
// framing and conversion checks.
CVKRUser DecodeExportRecord(const uint8_t* record, size_t available);

// The user name, class and rights in an export record's payload (for the
// callers that decide before importing); NotFound (10) when the record's
// framing does not hold a user payload.
struct ExportRecordSummary {
  std::string name;
  uint16_t user_class = 0;
  uint32_t rights = 0;
};
ExportRecordSummary SummariseExportRecord(const uint8_t* record, size_t available);

}  // namespace vkr
