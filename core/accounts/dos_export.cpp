/*
 * Rewrites each slot of the mini-user database so its user carries the workstation key in W5 and
 * the administrator-reset flag, and updates that user's full record to match. The file and its
 * folder must be private to the owner first. A workstation key that is still all zero is filled
 * with random bytes before the first user takes it.
 */
#include "core/accounts/dos_export.h"

#include <algorithm>
#include <cstring>

#include "core/accounts/accounts_host.h"
#include "core/accounts/user_store.h"
#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/storage/databases.h"
#include "platform/private_files.h"

namespace vkr {
namespace {

using namespace dbfmt;

constexpr uint16_t kCauseAccessDenied = 5;

bool AllZero(const Key16& key) {
  return std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; });
}

void RequirePrivate(const std::string& file, const std::string& folder) {
  // An empty root directory is checked as the current directory.
  if (!orv::IsPrivateToOwner(file) || !orv::IsPrivateToOwner(folder.empty() ? "." : folder))
    Raise(VKR_FILESYS, kCauseAccessDenied);
}

// One user of the mini-user database: its record now carries the
// workstation key itself and asks for a new password at the next logon.
void PunchUser(AccountsHost& host, uint8_t* slot) {
  const uint32_t s = LoadLE32(slot + kSignedLength);
  // The signed length must cover the 16-byte payload start and leave room for the signature within
  // 8192 bytes before the payload is decoded.
  if (s < kPayloadStart || kBody + s + kSignature > kMaxRecord) Raise(VKR_BADCOUNT);
  CVKRUser mini;
  mini.DecodeMini({slot + kPayload, s - kPayloadStart});

  Key16& key = host.WorkstationKey();
  if (AllZero(key)) host.Random().Fill(key.data(), key.size());

  CVKRUser full;
  full.SetName(mini.Name());
  ReadUserRecord(full);
  full.m_k3 = key;
  full.W(5).assign(key.begin(), key.end());
  full.m_adminReset.Set(1);
  SaveUserRecord(full);

  mini.W(5).assign(key.begin(), key.end());
  mini.m_adminReset.Set(1);
  const Bytes payload = mini.EncodeMini();
  if (kPayload + payload.size() + kSignature > kMaxRecord) Raise(VKR_BADAREA);
  // Everything after the payload is zeroed so no bytes of a longer old payload remain behind the
  // new one.
  std::memset(slot + kPayload, 0, kMaxRecord - kPayload);
  std::memcpy(slot + kPayload, payload.data(), payload.size());
  StoreLE32(slot + kSignedLength, static_cast<uint32_t>(kPayloadStart + payload.size()));
}

}  // namespace

void PunchDosFat() {
  AccountsHost& host = Accounts();
  CVKRDBMini& mini = MiniDatabase();
  if (!mini.IsOpen()) Raise(VKR_NOTOPEN);
  RequirePrivate(mini.GetFilePath(), host.RootDirectory());
  tdVKRVALIDATE status{};
  // A failed rewrite is thrown with the status it reported, or Unknown when it gave no return
  // code.
  if (!mini.RewriteFile(1, &status, [&](uint8_t* slot) { PunchUser(host, slot); }))
    throw CVKRException(status.iReturn ? status.iReturn : static_cast<uint16_t>(VKR_UNKNOWN), status.iReason);
}

}  // namespace vkr
