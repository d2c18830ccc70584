#include "core/accounts/transfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/accounts/accounts_host.h"
#include "core/accounts/audit.h"
#include "core/accounts/keychain.h"
#include "core/accounts/password.h"
#include "core/accounts/user_store.h"
#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/storage/databases.h"

namespace vkr {
namespace {

using namespace dbfmt;

// Offsets in the user payload's fixed part.
constexpr size_t kPayloadName = 0;
constexpr size_t kPayloadCreation = 220;
constexpr size_t kPayloadClass = 222;
constexpr size_t kPayloadRights = 270;

static_assert(sizeof(tdVKRTRANSFER) == 368);
static_assert(offsetof(tdVKRTRANSFER, iClass) == 358);
static_assert(offsetof(tdVKRTRANSFER, bAcceptUnsigned) == 360);
static_assert(offsetof(tdVKRTRANSFER, lRights) == 362);
static_assert(offsetof(tdVKRTRANSFER, bPrivateKey) == 366);
static_assert(kExportRecordSize == kMaxRecord);

bool CurrentVersion(const uint8_t* slot) {
  return LoadLE16(slot + kVersionMajor) == kMajor && LoadLE16(slot + kVersionMinor) == kMinor;
}

// The framing of a slot held in a kExportRecordSize buffer of which the
// first `available` bytes came from the caller: every length is checked
// before it is used. A record of this version must also hold at least a
// user payload's fixed part; an older one is the converter's to read.
// Returns the signed length S.
uint32_t CheckFraming(const uint8_t* slot, size_t available) {
  if (available < kPayload) Raise(VKR_BADCOUNT);
  if (LoadLE16(slot + kClass) != kClassUserRecord) Raise(VKR_BADAREA, kClassUserRecord);
  const uint32_t data_length = LoadLE32(slot + kDataLength);
  const uint32_t s = LoadLE32(slot + kSignedLength);
  if (data_length > available || data_length > kMaxRecord) Raise(VKR_BADCOUNT);
  if (s < kPayloadStart || uint64_t{s} + kFraming > data_length) Raise(VKR_BADCOUNT);
  const uint16_t signature_length = LoadLE16(slot + kBody + s + kSignatureLen);
  if (uint64_t{s} + signature_length + kFraming != data_length) Raise(VKR_BADCOUNT);
  if (CurrentVersion(slot)) {
    if (LoadLE32(slot + kPayloadOffset) != kPayloadStart) Raise(VKR_BADCOUNT);
    if (s < kPayloadStart + CVKRUser::kRecordFixed) Raise(VKR_BADCOUNT);
  }
  return s;
}

// The record's signer must be a user of this workstation, under the
// identifier this workstation knows, and the signature must verify with
// that user's key.
void CheckSignature(const uint8_t* slot, uint32_t s) {
  const uint8_t* block = slot + kBody + s;
  const std::string signer = LoadFixedText(block + kSignerName, kNameSize);
  // A previous-version record may travel without a signer only when the
  // caller asked for no check: otherwise anyone could write one.
  if (signer.empty()) Raise(VKR_BADSIGNATURE);
  tdVKRVALIDATE status{};
  if (!UserDatabase().VerifyRecord(slot, false, &status)) Raise(VKR_BADSIGNATURE);
  UserIdentifier known{};
  try {
    known = UserDatabase().IdentifierForName(signer);
  } catch (const CVKRException&) {
    Raise(VKR_BADSIGNATURE);
  }
  if (std::memcmp(known.data(), block + kSignerId, kIdSize) != 0) Raise(VKR_BADSIGNATURE);
}

// The record as this version holds it: a copy of at most the caller's
// bytes, checked, and converted when it is of the previous version.
std::vector<uint8_t> CheckedRecord(const uint8_t* record, size_t available, bool accept_unsigned) {
  if (!record) Raise(VKR_BADAREA);
  available = std::min(available, kExportRecordSize);
  std::vector<uint8_t> slot(kExportRecordSize, 0);
  std::memcpy(slot.data(), record, available);
  uint32_t s = CheckFraming(slot.data(), available);
  if (!accept_unsigned) CheckSignature(slot.data(), s);
  if (!CurrentVersion(slot.data())) {
    try {
      UserDatabase().ConvertRecord(kClassUserRecord, slot.data(), slot.data());
    } catch (const CVKRException&) {
      Raise(VKR_UNKNOWN);
    }
    // What the converter wrote is held to the same bounds.
    if (!CurrentVersion(slot.data())) Raise(VKR_UNKNOWN);
    CheckFraming(slot.data(), kExportRecordSize);
  }
  return slot;
}

bool HasPrivateKey(const CVKRUser& user) { return !user.W(9).empty(); }

void DropKeyMaterial(CVKRUser& user) {
  for (auto& w : user.m_wrapped) w.clear();
  user.m_logonKeys.clear();
  user.m_k1 = user.m_k2 = user.m_k3 = user.m_k4 = Key16{};
  user.m_privateKey.reset();
  user.m_adminReset.Set(0);
}

// The checks an import shares with adding a user, before anything is stored.
void CheckPlace(AccountsHost& host, const CVKRUser& user) {
  const uint16_t cls = user.m_class.Get();
  const CVKRUser& actor = host.CurrentUser();
  CheckMayManage(actor, cls);
  CheckMayGrant(actor, 0, user.m_rights.Get());
  CVKRUser existing;
  existing.SetName(user.Name());
  if (FindUser(existing)) {
    // A built-in user is never replaced from outside.
    if (existing.m_class.Get() == VKR_CLASS_INTERNAL || IsGuest(existing)) Raise(VKR_DUPLICATE);
    CheckMayManage(actor, existing.m_class.Get());
  }
  CVKRUser same_id;
  same_id.m_userId = user.m_userId;
  if (FindUser(same_id) && same_id.Name() != user.Name()) Raise(VKR_DUPLICATE);
  CVKRUser other;
  if (cls == VKR_CLASS_SUPER && UserDatabase().FindSuperUser(other) && other.Name() != user.Name())
    Raise(VKR_DUPSUPER);
  if (cls == VKR_CLASS_PRIMARY && UserDatabase().FindPrimaryUser(other) && other.Name() != user.Name())
    Raise(VKR_DUPPRIMARY);
}

}  // namespace

void ComposeExportRecord(const CVKRUser& stored, bool private_key, uint8_t* out) {
  if (!out) Raise(VKR_BADAREA);
  CVKRUser user = stored;
  user.m_logonKeys.clear();
  if (!private_key) {
    user.W(9).clear();
    user.W(2).clear();
    user.W(3).clear();
  }
  const Bytes payload = user.EncodeRecord(true);
  if (kPayload + payload.size() + kSignature > kMaxRecord) Raise(VKR_BADAREA);
  std::memset(out, 0, kExportRecordSize);
  StoreLE16(out + kClass, kClassUserRecord);
  StoreLE16(out + kVersionMajor, kMajor);
  StoreLE16(out + kVersionMinor, kMinor);
  StoreLE32(out + kPayloadOffset, kPayloadStart);
  StoreLE32(out + kSignedLength, static_cast<uint32_t>(kPayloadStart + payload.size()));
  StoreLE16(out + kInUse, 1);
  std::memcpy(out + kPayload, payload.data(), payload.size());
  CVKRDB::SignRecord(out);
}

void ExportUser(const tdVKRTRANSFER& params, uint8_t* out) {
  AccountsHost& host = Accounts();
  RequireLogon(host);
  if (!out) Raise(VKR_BADAREA);
  CVKRUser user;
  try {
    user.SetName(FieldText(params.szName, sizeof params.szName));
    if (user.Name().empty() || !FindUser(user)) Raise(VKR_NOIANDA);
  } catch (const CVKRException&) {
    Raise(VKR_NOIANDA);
  }
  ComposeExportRecord(user, params.bPrivateKey != 0, out);
  AuditAccountEvent(kAuditUserExported, {user.Name()});
}

CVKRUser ImportUser(const ImportRequest& request, const uint8_t* record, size_t available) {
  AccountsHost& host = Accounts();
  RequireLogon(host);
  std::vector<uint8_t> slot = CheckedRecord(record, available, request.accept_unsigned);
  const uint16_t cls = request.user_class ? request.user_class : static_cast<uint16_t>(VKR_CLASS_SECONDARY);
  uint8_t* payload = slot.data() + kPayload;
  const size_t payload_length = LoadLE32(slot.data() + kSignedLength) - kPayloadStart;
  StoreLE16(payload + kPayloadClass, cls);
  StoreLE16(payload + kPayloadCreation, VKR_CREATED_IMPORTED);
  StoreLE32(payload + kPayloadRights, request.rights);
  CVKRUser user;
  user.DecodeRecord({payload, payload_length});
  if (user.Name().empty()) RaiseValidate(kClassUserName);
  if (IsDeletedUser(host.DeletedUsers(), user.m_userId.bytes)) Raise(VKR_NOIDENTIFIER);
  user.m_class.Set(cls);
  user.m_rights.Set(request.rights);
  CheckPlace(host, user);

  const bool bound_here = cls == VKR_CLASS_SUPER || cls == VKR_CLASS_PRIMARY || cls == VKR_CLASS_SECONDARY;
  if (request.require_private_key && !HasPrivateKey(user)) Raise(VKR_NOPRIVATE);
  if (bound_here && HasPrivateKey(user)) {
    BindImportedKeys(user, host);
  } else {
    if (bound_here) user.m_class.Set(VKR_CLASS_KEYLIST);
    DropKeyMaterial(user);
  }
  SaveUserAndMini(user);
  AuditAccountEvent(kAuditUserImported, {user.Name()});
  return user;
}

void ImportUserRecord(const tdVKRTRANSFER& params, const uint8_t* record) {
  ImportRequest request;
  request.user_class = params.iClass;
  request.accept_unsigned = params.bAcceptUnsigned != 0;
  request.rights = params.lRights;
  ImportUser(request, record, kExportRecordSize);
}

CVKRUser DecodeExportRecord(const uint8_t* record, size_t available) {
  std::vector<uint8_t> slot = CheckedRecord(record, available, true);
  CVKRUser user;
  user.DecodeRecord({slot.data() + kPayload, LoadLE32(slot.data() + kSignedLength) - kPayloadStart});
  return user;
}

ExportRecordSummary SummariseExportRecord(const uint8_t* record, size_t available) {
  if (!record) Raise(VKR_BADAREA);
  std::vector<uint8_t> slot(kExportRecordSize, 0);
  available = std::min(available, kExportRecordSize);
  std::memcpy(slot.data(), record, available);
  try {
    CheckFraming(slot.data(), available);
  } catch (const CVKRException&) {
    Raise(VKR_NOTFOUND);
  }
  if (!CurrentVersion(slot.data())) Raise(VKR_NOTFOUND);
  const uint8_t* p = slot.data() + kPayload;
  ExportRecordSummary summary;
  summary.name = LoadFixedText(p + kPayloadName, kNameSize);
  summary.user_class = LoadLE16(p + kPayloadClass);
  summary.rights = LoadLE32(p + kPayloadRights);
  return summary;
}

}  // namespace vkr
