// The user database and its cache of names, identifiers and public keys.
#include <algorithm>
#include <cstring>

#include "core/crypto/random.h"
#include "core/base/exception.h"
#include "core/storage/databases.h"
#include "platform/text_case.h"

namespace vkr {

using namespace dbfmt;

namespace {
// Offsets in the user payload, the same as rec::kName, rec::kUserId and rec::kClass in user.cpp;
// kFirstFieldLength is the first entry of the length table (rec::kLengths), which holds the public
// key's length.
constexpr size_t kUserName = 0;
constexpr size_t kUserId = 200;
constexpr size_t kUserClass = 222;
constexpr size_t kFirstFieldLength = 320;  // u16: length of the public key
// The cache copies the public key from this payload offset.
constexpr size_t kVariableArea = 362;
}  // namespace

std::string CVKRDBUser::GetFilePath() const { return Host().DatabasePath(DatabaseKind::kUser, "QDUSER.ORV"); }

std::string CVKRDBUser::KeyName(const uint8_t* slot) const { return LoadFixedText(slot + kPayload + kUserName, kNameSize); }

UserIdentifier CVKRDBUser::KeyUuid(const uint8_t* slot) const {
  UserIdentifier id;
  std::memcpy(id.data(), slot + kPayload + kUserId, kIdSize);
  return id;
}

// For example, a signed length S of 500 leaves 500 − 16 = 484 payload bytes, 122 of them past
// offset 362, so a key length up to 122 is kept and 123 is cut to 0; an S for which 28 + S passes
// 8192 also gives 0.
std::vector<uint8_t> CVKRDBUser::MakeCacheEntry(const uint8_t* slot) {
  const uint8_t* p = slot + kPayload;
  uint32_t s = LoadLE32(slot + kSignedLength);
  size_t payload = s >= kPayloadStart ? s - kPayloadStart : 0;
  uint16_t key_length = LoadLE16(p + kFirstFieldLength);
  // A record whose key runs past its payload contributes no key.
  if (payload < kVariableArea || key_length > payload - kVariableArea || kPayload + s > kMaxRecord) key_length = 0;
  std::vector<uint8_t> entry(kNameSize + kIdSize + 2 + key_length);
  std::memcpy(entry.data(), p + kUserName, kNameSize);
  std::memcpy(entry.data() + kNameSize, p + kUserId, kIdSize);
  StoreLE16(entry.data() + kNameSize + kIdSize, key_length);
  std::memcpy(entry.data() + kNameSize + kIdSize + 2, p + kVariableArea, key_length);
  return entry;
}

void CVKRDBUser::ReadUser(CVKRUser& user, bool verify) {
  uint32_t offset = 0;
  // When no name is set, the user is looked up by its identifier instead.
  bool found = user.Name().empty() ? FindByUuid(user.m_userId.bytes, &offset) : FindByName(user.Name(), &offset);
  if (!found) Raise(VKR_NOTFOUND);
  // The raw record is read and fed whole to the random generator before CheckAndConvert, so the
  // stirring has already happened even when the check then raises.
  ReadRecord(Record(), offset);
  // Every user record read feeds the random generator.
  crypto::SessionRandom().Stir(Record(), kMaxRecord);
  CheckAndConvert(verify);
  user.DecodeRecord({Payload(), PayloadLength()});
}

void CVKRDBUser::SaveUser(const CVKRUser& user) {
  Bytes payload = user.EncodeRecord();
  std::memcpy(BeginRecord(payload.size()), payload.data(), payload.size());
  uint32_t offset = 0;
  bool found = FindByName(user.Name(), &offset);
  SignAndStore(found, offset);
}

// Walks the file from First and returns the first record whose class is the user record class and
// whose payload user class matches; it decodes with the check flag false, and returns false when
// the walk ends with no match.
bool CVKRDBUser::FindOfClass(uint16_t user_class, CVKRUser& user) {
  for (bool more = First(); more; more = Next()) {
    if (LoadLE16(Record() + kClass) != kClassUserRecord) continue;
    if (LoadLE16(Payload() + kUserClass) != user_class) continue;
    CheckAndConvert(false);
    user.DecodeRecord({Payload(), PayloadLength()});
    return true;
  }
  return false;
}

std::string CVKRDBUser::NameForIdentifier(const UserIdentifier& id) {
  // Lookups by identifier and by name go through the shared cache, not through the file.
  CacheView cache = GetCache();
  const uint8_t* e = CachedEntryById(cache, id);
  if (!e) Raise(VKR_NOTFOUND);
  return LoadFixedText(e + kEntryName, kNameSize);
}

UserIdentifier CVKRDBUser::IdentifierForName(std::string_view name) {
  UserIdentifier id{};
  CacheView cache = GetCache();
  const uint8_t* e = CachedEntryByName(cache, name);
  if (!e) Raise(VKR_NOTFOUND);
  std::memcpy(id.data(), e + kEntryId, kIdSize);
  return id;
}

// An unknown name gives an empty key rather than NotFound; Verify in session_keys.cpp treats an
// empty key as a failed signature.
std::vector<uint8_t> CVKRDBUser::PublicKeyForName(std::string_view name) {
  std::vector<uint8_t> key;
  CacheView cache = GetCache();
  if (const uint8_t* e = CachedEntryByName(cache, name))
    key.assign(e + kEntryKey, e + kEntryKey + LoadLE16(e + kEntryKeyLength));
  return key;
}

// Needs a logged-on user, a non-zero count and a buffer of count × 100 bytes, which is zeroed
// first. For example, count 3 with five cached users copies three names and stops the walk; with
// two users the third 100-byte slot stays zero.
void CVKRDBUser::ListUsers(uint8_t* buffer, uint16_t count) {
  if (!Host().LoggedOnUser()) Raise(VKR_NOIANDA);
  if (count == 0) Raise(VKR_BADCOUNT);
  if (!buffer) Raise(VKR_BADAREA);
  std::memset(buffer, 0, size_t{count} * kNameSize);
  uint16_t copied = 0;
  GetCache().ForEachEntry([&](const uint8_t* e, uint32_t) {
    if (copied == count) return false;
    std::memcpy(buffer + size_t{copied} * kNameSize, e + kEntryName, kNameSize);
    ++copied;
    return true;
  });
}

}  // namespace vkr
