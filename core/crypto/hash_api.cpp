// The digest calls: an MD5 whose whole running state lives in the caller's
// block between calls.
#include <cstddef>
#include <cstring>

#include "core/crypto/md5.h"
#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "vkr/vkr.h"

namespace vkr::crypto {
namespace {

// Raises VKR_BADAREA for a null block, so the helpers below can work on a reference.
tdVKRHASH& Checked(tdVKRHASH* block) {
  if (!block) Raise(VKR_BADAREA);
  return *block;
}

Md5 Load(const tdVKRHASH& b) {
  Md5::State s;
  // The running state is copied by byte offset with memcpy, not read through the member, so the
  // copy does not depend on how the field is aligned inside the caller's block.
  std::memcpy(s.abcd, reinterpret_cast<const uint8_t*>(&b) + offsetof(tdVKRHASH, aulState), sizeof s.abcd);
  uint32_t count[2];
  std::memcpy(count, reinterpret_cast<const uint8_t*>(&b) + offsetof(tdVKRHASH, aulCount), sizeof count);
  // The block keeps the bit count as two 32-bit words, low word first. For example, 1000 bytes
  // hashed is 8000 bits, giving count[0] = 8000 and count[1] = 0.
  s.bit_count = static_cast<uint64_t>(count[1]) << 32 | count[0];
  std::memcpy(s.pending, b.abBuffer, sizeof s.pending);
  Md5 md;
  md.set_state(s);
  return md;
}

void Store(const Md5& md, tdVKRHASH& b) {
  const Md5::State& s = md.state();
  std::memcpy(reinterpret_cast<uint8_t*>(&b) + offsetof(tdVKRHASH, aulState), s.abcd, sizeof s.abcd);
  uint32_t count[2] = {static_cast<uint32_t>(s.bit_count), static_cast<uint32_t>(s.bit_count >> 32)};
  std::memcpy(reinterpret_cast<uint8_t*>(&b) + offsetof(tdVKRHASH, aulCount), count, sizeof count);
  std::memcpy(b.abBuffer, s.pending, sizeof s.pending);
}

// State, count and partial block: the 88 bytes from offset 14 to the end.
constexpr size_t kStateOffset = offsetof(tdVKRHASH, aulState);
constexpr size_t kStateBytes = sizeof(tdVKRHASH) - kStateOffset;
static_assert(kStateBytes == 88);

// Storing a freshly constructed Md5 puts the standard starting words, a zero count and a zeroed
// partial block into the caller's block.
void HashInit(tdVKRHASH& b) { Store(Md5(), b); }

void HashUpdate(tdVKRHASH& b) {
  // A zero length returns before the pointer check, so a null pInput with no input is accepted.
  if (!b.iInputLength) return;
  if (!b.pInput) Raise(VKR_BADAREA);
  Md5 md = Load(b);
  md.Update(b.pInput, b.iInputLength);
  Store(md, b);
}

void HashFinal(tdVKRHASH& b) {
  if (!b.pOutput) Raise(VKR_BADAREA);
  Md5 md = Load(b);
  uint8_t digest[Md5::kDigestSize];
  md.Final(digest);
  std::memcpy(b.pOutput, digest, sizeof digest);
  // After the digest is written, the whole running state is zeroed. A later HashUpdate would then
  // start from all-zero chaining words, so HashInit must run again before the block is reused.
  std::memset(reinterpret_cast<uint8_t*>(&b) + kStateOffset, 0, kStateBytes);
}

}  // namespace
}  // namespace vkr::crypto

extern "C" {

VKR_API VKRBOOL VKRHashInit(tdVKRHASH* pHash, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::crypto::HashInit(vkr::crypto::Checked(pHash)); });
}

VKR_API VKRBOOL VKRHashUpdate(tdVKRHASH* pHash, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::crypto::HashUpdate(vkr::crypto::Checked(pHash)); });
}

VKR_API VKRBOOL VKRHashFinal(tdVKRHASH* pHash, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::crypto::HashFinal(vkr::crypto::Checked(pHash)); });
}

VKR_API VKRBOOL VKRGenerateHash(tdVKRHASH* pHash) {
  // No validate block is passed, so the three steps run on the one block in order.
  return vkr::Guard(nullptr, vkr::kCatchStandard, [&] {
    tdVKRHASH& b = vkr::crypto::Checked(pHash);
    vkr::crypto::HashInit(b);
    vkr::crypto::HashUpdate(b);
    vkr::crypto::HashFinal(b);
  });
}

}  // extern "C"
