// The configuration database: the workstation configuration (record 1),
// the workstation's messages (1001-1007) and the saved random state (2000).
#include <cstring>

#include "core/base/exception.h"
#include "core/storage/databases.h"

namespace vkr {

using namespace dbfmt;

namespace {
// Payload layouts: a configuration record is the whole 321-byte tdVKRWSCONFIG, and a value record
// uses the same length, with its text in bytes 58 to 318 and a little-endian 16-bit id in bytes
// 319 and 320 (319 + 2 = 321).
constexpr size_t kConfigPayload = 321;
constexpr size_t kValueText = 58;
constexpr size_t kValueTextSize = 261;
constexpr size_t kConfigId = 319;
static_assert(kValueText + kValueTextSize == kConfigId);
static_assert(sizeof(tdVKRWSCONFIG) == kConfigPayload);
}  // namespace

std::string CVKRDBConfig::GetFilePath() const { return Host().DatabasePath(DatabaseKind::kConfig, "QDCFG.ORV"); }

// Both kinds of record are looked up by this 16-bit number at payload byte 319, so FindById
// matches configuration records and value records alike.
uint32_t CVKRDBConfig::KeyId(const uint8_t* slot) const { return LoadLE16(slot + kPayload + kConfigId); }

void CVKRDBConfig::SaveConfig(const tdVKRWSCONFIG& record) {
  uint8_t* p = BeginRecord(kConfigPayload);
  std::memcpy(p, &record, kConfigPayload);
  uint32_t offset = 0;
  // Looking the number up first makes SignAndStore replace the existing record, so saving the same
  // number twice still leaves one record.
  bool found = FindById(record.iRecordNumber, &offset);
  SignAndStore(found, offset);
}

tdVKRWSCONFIG CVKRDBConfig::ReadConfig(uint16_t record_number) {
  uint32_t offset;
  if (!FindById(record_number, &offset)) Raise(VKR_NOTFOUND);
  // The signature is checked here, and a failure raises. The length check then refuses a stored
  // record too short to fill the structure.
  ReadChecked(offset, true);
  if (PayloadLength() < kConfigPayload) Raise(VKR_BADCOUNT);
  tdVKRWSCONFIG record;
  std::memcpy(&record, Payload(), kConfigPayload);
  return record;
}

bool CVKRDBConfig::GetValue(uint16_t id, std::string& text) {
  uint32_t offset;
  if (!FindById(id, &offset)) {
    text.assign(1, ' ');  // one space, as callers expect
    return false;
  }
  // The text is returned even when the signature check fails. The result is then false, and the
  // status is discarded.
  ReadRecord(Record(), offset);
  text = LoadFixedText(Payload() + kValueText, kValueTextSize);
  tdVKRVALIDATE status{};
  return VerifyRecord(Record(), false, &status);
}

void CVKRDBConfig::SetValue(std::string_view text, uint16_t id) {
  uint8_t* p = BeginRecord(kConfigPayload);
  // The text keeps its terminator inside the field.
  std::memcpy(p + kValueText, text.data(), std::min(text.size(), kValueTextSize - 1));
  StoreLE16(p + kConfigId, id);
  uint32_t offset = 0;
  bool found = FindById(id, &offset);
  SignAndStore(found, offset);
}

}  // namespace vkr
