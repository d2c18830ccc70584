// The workstation policy's operations: the configuration with its audit
// events, the messages, and the checks that gate uninstalling and changing
// the boot lock, with the boot-lock removal requests.
#pragma once

#include <cstdint>

#include "vkr/vkr.h"

namespace vkr {

// Rights bits of the logged-on user that the policy checks.
inline constexpr uint32_t kRightMessages = 0x02;
inline constexpr uint32_t kRightPolicy = 0x08;
inline constexpr uint32_t kRightUninstall = 0x10;
inline constexpr uint32_t kRightBootLock = 0x80;

// The key size of new users' key pairs, as kernel creation accepts it.
inline constexpr uint16_t kMinKeySize = 360;
inline constexpr uint16_t kMaxKeySize = 2048;
inline constexpr uint16_t kKeySizeValueClass = 71;

inline constexpr uint16_t kFirstMessage = 1001;
inline constexpr uint16_t kLastMessage = 1007;

// Re-reads record 1 into the session's object and copies it out.
void GetConfiguration(tdVKRWSCONFIG& record);
// Stores the record as the workstation configuration: needs the policy
// right (a refusal is audited); a new key size must lie in 360-2048. Each
// audited field that changed adds its event once, after the record is
// stored; a change of the auditing switch is followed at once.
void SetConfiguration(tdVKRWSCONFIG& record);

// Message text by number (1001-1007); the read's result.
bool GetMessage(tdVKRWSMESSAGE& message);
// Stores a message text (needs the messages right).
void SetMessage(const tdVKRWSMESSAGE& message);

VKRBOOL IsOkToUninstall(tdVKRLOGON& logon, tdVKRVALIDATE* status);
VKRBOOL IsOkToChangeBootLock(tdVKRLOGON& logon, uint16_t request, tdVKRVALIDATE* status);

void RequestBootLockRemoval(bool flagged);
void CancelBootLockRemoval();
// Whether any request exists; `flagged` says whether the flagged kind does.
bool QueryBootLockRemoval(bool& flagged);

// Copies the raw mini-user record of `name` (at most 100 characters) into
// `buffer` (8192 bytes); false when there is none.
bool GetMiniUserRecord(const char* name, uint8_t* buffer);

// Empties the audit log: needs a logon and the policy right (a refusal is
// audited). The purge is the first record of the emptied log.
bool PurgeAuditLog();

}  // namespace vkr
