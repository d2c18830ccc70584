/*
 * Builds the workstation configuration record and moves it to and from the configuration database.
 * The constructor zeroes all 321 bytes, dates the record now and fills in the defaults of a new
 * workstation. Read and Save always carry the whole record under its current record number.
 */
#include "core/policy/config.h"

#include <cstring>

#include "core/storage/databases.h"
#include "core/users/date.h"

namespace vkr {

CVKRConfig::CVKRConfig() {
  // Zeroing first leaves every field not set below, padding included, at 0.
  std::memset(&m_record, 0, sizeof m_record);
  m_record.dtChanged = CVKRDate::Now().Get();
  tdVKRWSCONFIG& r = m_record;
  r.bSwitchA = r.bSwitchB = r.bSwitchC = 1;
  r.bSwitchD = 0;
  r.bSwitchE = r.bSwitchF = r.bSwitchG = 1;
  r.bSwitchH = 0;
  r.bConsoleReport = 0;
  r.bSwitchJ = r.bSwitchK = r.bSwitchL = 1;
  r.iAlarmDuration = 5;
  r.iBadLogonLock = 0;
  r.iMaxLife = 90;
  r.iMinLife = 30;
  r.iMinLen = 6;
  r.bCaseSensitive = 0;
  r.bSwitchN = 1;
  // The default of 768 lies inside the 360 to 2048 range set by the next two fields.
  r.iKeySize = 768;
  r.iKeySizeMax = 2048;
  r.iKeySizeMin = 360;
  r.bAuditing = 1;
  r.iHistory = 10;
  r.iDefaultMethod = 1002;
  r.iTimeout = 10;
  r.bAlphaRule = 0;
  r.bMixedRule = 0;
  // Record number 1, so a Save straight after construction replaces or adds the workstation's own
  // record.
  r.iRecordNumber = kWorkstationConfigRecord;
}

// If ReadConfig raises NotFound or BadSignature, the assignment never happens and m_record keeps
// its previous contents.
void CVKRConfig::Read() { m_record = ConfigDatabase().ReadConfig(RecordNumber()); }

void CVKRConfig::Save() const { ConfigDatabase().SaveConfig(m_record); }

}  // namespace vkr
