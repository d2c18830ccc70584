// Streaming decryption for the driver's relay: a label handed over in
// memory is checked, a deciphering stream is set up from it, and
// ciphertext is fed through. One stream per process.
//
// Output never passes the caller's capacity: what does not fit is kept and
// delivered first by the next Update or Final (an Update or Final with no
// input only delivers what is kept). The stream ends when Final has
// delivered everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/labels/label_format.h"

namespace vkr {

enum SafeResult : uint16_t {
  kSafeOk = 1,
  kSafeFailed = 2,         // label handle, key or cipher
  kSafeNotMember = 5,      // the current user is not in the label
  kSafeNoLabel = 6,        // the label cannot be read
  kSafeNotAutomatic = 12,  // automatic decryption of a label that refuses it
};

// The largest label the relay may hand over: the header, the largest
// signature the library makes and the largest ACL block. A header that
// claims more is refused unread.
inline constexpr size_t kMaxRelayedLabel = labelfmt::kHeaderSize + labelfmt::kRsaBuffer + labelfmt::kMaxAclBlock;
// Ciphertext goes through the cipher in pieces of this size.
inline constexpr size_t kSafePiece = 0x7C00;
// What the stream keeps for a caller short of room before it refuses more.
inline constexpr size_t kSafeMaxKept = 1u << 20;

// Audit event of a user who is not in a file's label.
inline constexpr uint16_t kAuditNotMember = 12;
using LabelAuditSink = void (*)(uint16_t event, const std::string& path);
// Where the label layer's audit events go (nullptr: nowhere).
// Returns the sink it replaces, so a caller can put it back.
LabelAuditSink InstallLabelAuditSink(LabelAuditSink sink);
void AuditLabelEvent(uint16_t event, const std::string& path);

// `available`: how many bytes the caller's label buffer holds.
uint16_t SafeValidateLabel(uint8_t* label, size_t available, const std::string& path);
// Also rewrites the buffer's first 662 bytes with the header as parsed.
uint16_t SafeDecryptInit(uint8_t* label, size_t available, const std::string& path, bool automatic);
uint16_t SafeDecryptUpdate(const uint8_t* in, size_t n, uint8_t* out, size_t capacity, uint32_t* produced);
uint16_t SafeDecryptFinal(const uint8_t* in, size_t n, uint8_t* out, size_t capacity, uint32_t* produced);
// Bytes produced but not yet delivered.
size_t SafeKept();

}  // namespace vkr
