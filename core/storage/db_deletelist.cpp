// The list of users deleted from this workstation.
#include <algorithm>
#include <cstring>

#include "core/base/exception.h"
#include "core/storage/databases.h"
#include "core/users/date.h"

namespace vkr {

using namespace dbfmt;

namespace {
// Payload layout: name in bytes 0 to 99, identifier in 100 to 119, creation date in 120 to 127,
// deletion time in 128 to 135, for 136 bytes in all.
constexpr size_t kEntryPayload = 136;
constexpr size_t kDeletedName = 0;
constexpr size_t kDeletedId = 100;
constexpr size_t kDeletedCreated = 120;
constexpr size_t kDeletedAt = 128;
}  // namespace

std::string CVKRDBDeleteList::GetFilePath() const {
  return Host().DatabasePath(DatabaseKind::kDeleteList, "QDDELLST.ORV");
}

std::string CVKRDBDeleteList::KeyName(const uint8_t* slot) const {
  return LoadFixedText(slot + kPayload + kDeletedName, kNameSize);
}

UserIdentifier CVKRDBDeleteList::KeyUuid(const uint8_t* slot) const {
  UserIdentifier id;
  std::memcpy(id.data(), slot + kPayload + kDeletedId, kIdSize);
  return id;
}

void CVKRDBDeleteList::AddEntry(const CVKRUser& user) {
  if (user.m_creation.Get() != VKR_CREATED_HERE) return;  // imported users are not recorded
  uint8_t* p = BeginRecord(kEntryPayload);
  StoreFixedText(p + kDeletedName, kNameSize, user.Name());
  std::memcpy(p + kDeletedId, user.m_userId.bytes.data(), kIdSize);
  user.m_created.GetBytes(std::span<uint8_t, 8>(p + kDeletedCreated, 8));
  CVKRDate::Now().GetBytes(std::span<uint8_t, 8>(p + kDeletedAt, 8));
  uint32_t offset = 0;
  // Entries are keyed by identifier, so deleting the same user again overwrites the entry and its
  // deletion time rather than adding a second one.
  bool found = FindByUuid(user.m_userId.bytes, &offset);
  SignAndStore(found, offset);
}

std::vector<UserIdentifier> CVKRDBDeleteList::LoadIdentifiers() {
  std::vector<UserIdentifier> ids;
  // The cursor visits only live records. Identifiers are taken straight from the slot bytes,
  // without checking the signature.
  for (bool more = First(); more; more = Next()) ids.push_back(KeyUuid(Record()));
  // The sort is what lets IsDeletedUser use a binary search.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Precondition: `sorted` must be in ascending order, as LoadIdentifiers returns it; an unsorted
// list gives unreliable answers.
bool IsDeletedUser(const std::vector<UserIdentifier>& sorted, const UserIdentifier& id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

}  // namespace vkr
