#include "convert/src/record_convert.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/base/coding.h"

namespace orvconv {

using vkr::LoadLE16;
using vkr::LoadLE32;
using vkr::StoreLE16;
using vkr::StoreLE32;

namespace {

uint16_t ClassOf(RecordKind kind) {
  switch (kind) {
    case RecordKind::kUser: return kClassUser;
    case RecordKind::kMini: return kClassMini;
    default: return kClassOther;
  }
}

// Moves the fixed part and the variable fields of a user or mini-user record
// to their new places; `order` names the payload offsets of the lengths. The fields are copied one after the other in both
// areas at once, so the copy is one run of the summed lengths.
template <size_t N>
bool MoveFields(const uint8_t* source, size_t source_size, uint8_t* target, size_t old_fixed, size_t new_fixed,
                const std::array<size_t, N>& order) {
  const size_t source_area = slot::kPayload + old_fixed;
  const size_t target_area = slot::kPayload + new_fixed;
  if (source_size < source_area) return false;
  size_t run = 0;
  for (size_t word : order) run += LoadLE16(source + slot::kPayload + word);
  if (run > source_size - source_area || run > slot::kMaxRecord - target_area) return false;
  std::memcpy(target + slot::kPayload, source + slot::kPayload, old_fixed);
  std::memcpy(target + target_area, source + source_area, run);
  return true;
}

uint32_t SumWords(const uint8_t* record, size_t lengths_at, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += LoadLE16(record + slot::kPayload + lengths_at + 2 * i);
  return sum;
}

}  // namespace

orv::HRESULT ConvertRecord(RecordKind kind, uint16_t source_size, const uint8_t* source, uint16_t* target_size,
                           uint8_t* target) {
  if (!source || !target || !target_size) return orv::E_POINTER;
  const size_t in = std::min<size_t>(source_size, slot::kMaxRecord);
  const size_t capacity = std::min<size_t>(*target_size, slot::kMaxRecord);
  if (in < slot::kPayload) return vkr::VKRCONV_E_BADLENGTH;

  // The checks, in the order callers see their errors.
  if (LoadLE16(source + slot::kClass) != ClassOf(kind)) return vkr::VKRCONV_E_WRONGCLASS;
  if (LoadLE16(source + slot::kInUse) == 0) return vkr::VKRCONV_E_NOTINUSE;
  if (LoadLE16(source + slot::kMajor) != 1) return vkr::VKRCONV_E_WRONGMAJOR;

  const uint16_t minor = LoadLE16(source + slot::kMinor);
  if (minor == 7) {
    // Already current: handed back as it is.
    const uint32_t data = LoadLE32(source + slot::kDataLength);
    if (data < slot::kPayload || data > in || data > capacity) return vkr::VKRCONV_E_BADLENGTH;
    std::memmove(target, source, data);
    std::memset(target + data, 0, capacity - data);
    // The record is handed on in a slot of its own size (a reused slot may
    // have been larger); the slot length lies outside the signed body.
    StoreLE32(target + slot::kSlotLength, data);
    *target_size = static_cast<uint16_t>(data);
    return orv::S_OK;
  }
  if (minor != 6) return vkr::VKRCONV_E_WRONGMINOR;
  // Every size of the fixed parts counts from a payload at body offset 16.
  if (LoadLE32(source + slot::kPayloadOffset) != slot::kPayloadStart) return vkr::VKRCONV_E_BADLENGTH;

  // Composed aside, so that a record refused half-way leaves the target as it was.
  std::array<uint8_t, slot::kMaxRecord> out{};
  uint64_t signed_length = 0;
  switch (kind) {
    case RecordKind::kUser:
    case RecordKind::kMini: {
      StoreLE16(out.data() + slot::kClass, LoadLE16(source + slot::kClass));
      StoreLE16(out.data() + slot::kMajor, 1);
      StoreLE16(out.data() + slot::kMinor, 7);
      StoreLE32(out.data() + slot::kPayloadOffset, LoadLE32(source + slot::kPayloadOffset));
      StoreLE16(out.data() + slot::kInUse, 1);
      StoreLE32(out.data() + slot::kOwnOffset, LoadLE32(source + slot::kOwnOffset));
      bool fits;
      if (kind == RecordKind::kUser) {
        // The length at 320 serves two fields.
        static constexpr std::array<size_t, 9> kOrder = {320, 322, 324, 320, 326, 328, 330, 332, 334};
        fits = MoveFields(source, in, out.data(), user::kOldFixed, user::kNewFixed, kOrder);
        signed_length = uint64_t{user::kSignedBase} + SumWords(out.data(), user::kLengths, user::kSignedWords);
      } else {
        static constexpr std::array<size_t, 7> kOrder = {126, 128, 130, 132, 134, 138, 136};
        fits = MoveFields(source, in, out.data(), mini::kOldFixed, mini::kNewFixed, kOrder);
        signed_length = uint64_t{mini::kSignedBase} + SumWords(out.data(), mini::kLengths, mini::kSignedWords);
      }
      if (!fits) return vkr::VKRCONV_E_BADLENGTH;
      break;
    }
    case RecordKind::kConfig:
    case RecordKind::kDeleteList:
    case RecordKind::kHistory:
      std::memcpy(out.data(), source, in);
      StoreLE16(out.data() + slot::kMinor, 7);
      if (kind == RecordKind::kConfig) {
        signed_length = kConfigSigned;
      } else if (kind == RecordKind::kDeleteList) {
        signed_length = kDeleteListSigned;
      } else {
        signed_length = uint64_t{LoadLE32(out.data() + slot::kPayload + kHistoryLength)} + slot::kPayloadStart;
        // The length field itself lies inside the payload it measures.
        if (signed_length < slot::kPayloadStart + kHistoryLength + 4) return vkr::VKRCONV_E_BADLENGTH;
      }
      break;
  }

  // The signature length word must lie inside the record, and so must the
  // signature it announces.
  if (slot::kBody + signed_length + slot::kSignatureLength + 2 > slot::kMaxRecord) return vkr::VKRCONV_E_BADLENGTH;
  const uint16_t signature = LoadLE16(out.data() + slot::kBody + signed_length + slot::kSignatureLength);
  const uint64_t data = signed_length + slot::kFraming + signature;
  if (data > slot::kMaxRecord || data > capacity) return vkr::VKRCONV_E_BADLENGTH;
  // A record copied whole must be whole in the source.
  const bool copied_whole = kind != RecordKind::kUser && kind != RecordKind::kMini;
  if (copied_whole && data > in) return vkr::VKRCONV_E_BADLENGTH;

  StoreLE32(out.data() + slot::kSignedLength, static_cast<uint32_t>(signed_length));
  StoreLE32(out.data() + slot::kSlotLength, static_cast<uint32_t>(data));
  StoreLE32(out.data() + slot::kDataLength, static_cast<uint32_t>(data));
  std::memcpy(target, out.data(), capacity);
  *target_size = static_cast<uint16_t>(data);
  return orv::S_OK;
}

}  // namespace orvconv
