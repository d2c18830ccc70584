// The workstation configuration: its security policy as one 321-byte record,
// kept by the session and stored in the configuration database.
#pragma once

#include <cstdint>

#include "vkr/vkr.h"

namespace vkr {

inline constexpr uint16_t kWorkstationConfigRecord = 1;
inline constexpr uint16_t kRandomStateRecord = 2000;

class CVKRConfig {
 public:
  static constexpr size_t kSize = sizeof(tdVKRWSCONFIG);

  // The defaults of a new workstation, dated now, record number 1.
  CVKRConfig();

  void SetRecordNumber(uint16_t number) { m_record.iRecordNumber = number; }
  uint16_t RecordNumber() const { return m_record.iRecordNumber; }

  // Reads the record with this object's number from the configuration
  // database: NotFound (10) when there is none, BadSignature (16) when its
  // signature does not verify.
  void Read();
  // Stores the 321 bytes under the record number (replaced or added),
  // signed by the current user.
  void Save() const;

  void LoadFromRecord(const tdVKRWSCONFIG& record) { m_record = record; }
  void CopyToRecord(tdVKRWSCONFIG* record) const { *record = m_record; }

  const tdVKRWSCONFIG& Record() const { return m_record; }
  tdVKRWSCONFIG& Record() { return m_record; }

 private:
  tdVKRWSCONFIG m_record;
};
static_assert(CVKRConfig::kSize == 321);

}  // namespace vkr
