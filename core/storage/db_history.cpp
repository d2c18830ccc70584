// The password-history database: one record per user, keyed by identifier.
#include <cstring>

#include "core/base/exception.h"
#include "core/storage/databases.h"

namespace vkr {

using namespace dbfmt;

namespace {
constexpr size_t kHistoryLength = 22;  // u32
constexpr size_t kHistoryMinimum = kHistoryLength + 4;
// What a history can hold: a record must fit its 8192 bytes with the framing.
constexpr size_t kHistoryMaximum = kMaxRecord - kPayload - kSignature - kMaxSignature;
}  // namespace

UserIdentifier PasswordHistoryBytes::Identifier() const {
  UserIdentifier id{};
  if (bytes.size() >= kIdSize) std::memcpy(id.data(), bytes.data(), kIdSize);
  return id;
}

uint32_t PasswordHistoryBytes::Length() const {
  return bytes.size() >= kHistoryMinimum ? LoadLE32(bytes.data() + kHistoryLength) : 0;
}

std::string CVKRDBHistory::GetFilePath() const { return Host().DatabasePath(DatabaseKind::kHistory, "QDHIST.ORV"); }

UserIdentifier CVKRDBHistory::KeyUuid(const uint8_t* slot) const {
  UserIdentifier id;
  std::memcpy(id.data(), slot + kPayload, kIdSize);
  return id;
}

void CVKRDBHistory::SaveHistory(const PasswordHistoryBytes& history) {
  uint32_t length = history.Length();
  if (length < kHistoryMinimum || length > history.bytes.size() || length > kHistoryMaximum) Raise(VKR_BADAREA);
  std::memcpy(BeginRecord(length), history.bytes.data(), length);
  uint32_t offset = 0;
  bool found = FindByUuid(history.Identifier(), &offset);
  SignAndStore(found, offset);
}

void CVKRDBHistory::ReadHistory(PasswordHistoryBytes& history, bool verify) {
  uint32_t offset;
  if (!FindByUuid(history.Identifier(), &offset)) Raise(VKR_NOTFOUND);
  ReadChecked(offset, verify);
  // Everything from the payload to the end of the record buffer: no more
  // than the buffer holds.
  const uint8_t* end = Record() + kMaxRecord;
  history.bytes.assign(Payload(), end);
}

}  // namespace vkr
