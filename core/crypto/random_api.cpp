// Random numbers, keys, user identifiers and the text encoding calls.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/cipher_engine.h"
#include "core/crypto/identifiers.h"
#include "core/crypto/md5.h"
#include "core/crypto/random.h"
#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "platform/clock.h"
#include "vkr/vkr.h"

namespace vkr::crypto {
namespace {

constexpr size_t kUserNameField = 100;
constexpr size_t kUuidSize = 16;
constexpr size_t kIdentifierSize = 20;

// The tick count of the previous identifier: two identifiers made within one
// millisecond would otherwise be equal.
std::atomic<uint32_t> g_last_tick{0};
std::atomic<bool> g_have_tick{false};

// Returns the current tick, or one past the last value handed out when the clock has not moved
// beyond it. The signed difference keeps the comparison right across wraparound. Example: last =
// 100 and now = 100 give 101. On a failed exchange last is reloaded and the choice is made again.
uint32_t UniqueTick() {
  uint32_t now = orv::TickCount();
  uint32_t last = g_last_tick.load();
  for (;;) {
    uint32_t next = now;
    // Before the first identifier the stored value means nothing, so the raw tick is taken even
    // when it is not above it.
    if (g_have_tick.load() && static_cast<int32_t>(now - last) <= 0) next = last + 1;
    if (g_last_tick.compare_exchange_weak(last, next)) {
      g_have_tick.store(true);
      return next;
    }
  }
}

tdVKRCRYPT& Checked(tdVKRCRYPT* block) {
  if (!block) Raise(VKR_BADAREA);
  return *block;
}

}  // namespace

void MakeUserIdentifier(const char* name, uint8_t out[20]) {
  // The material is the name, at most 100 bytes and zero-filled after it, followed by the tick
  // stored little-endian at offset 100. The 16-byte MD5 fills the start of the 20-byte identifier,
  // and its last 4 bytes are zero.
  uint8_t material[kUserNameField + 4] = {};
  if (name) std::memcpy(material, name, strnlen(name, kUserNameField));
  StoreLE32(material + kUserNameField, UniqueTick());
  Md5::Hash(material, sizeof material, out);
  std::memset(out + kUuidSize, 0, kIdentifierSize - kUuidSize);
}

void Encode(tdVKRCRYPT& b) {
  size_t n = b.iInputLength;
  size_t need = Base64EncodedLength(n);
  // Twice the input is the documented minimum; short inputs need more than
  // that (one byte becomes four characters), and nothing may be written past
  // the capacity.
  if (b.iOutputCapacity < 2 * n || b.iOutputCapacity < need || (need && !b.pOutput)) Raise(VKR_BADAREA);
  // With n = 0 nothing is read, so pInput may be null, and pOutput is needed only when the encoded
  // length is nonzero.
  if (n && !b.pInput) Raise(VKR_BADAREA);
  if (n) Base64Encode(b.pInput, n, reinterpret_cast<char*>(b.pOutput));
  b.iOutputLength = static_cast<uint16_t>(need);
}

void Decode(tdVKRCRYPT& b) {
  if (!b.pInput) Raise(VKR_BADAREA);
  std::vector<uint8_t> bytes;
  // A malformed encoding raises kErrEncoding. A result too large for the output raises VKR_BADAREA
  // before anything is copied.
  if (!Base64Decode(reinterpret_cast<const char*>(b.pInput), bytes)) RaiseEngine(kErrEncoding);
  if (bytes.size() > b.iOutputCapacity || (!bytes.empty() && !b.pOutput)) Raise(VKR_BADAREA);
  if (!bytes.empty()) std::memcpy(b.pOutput, bytes.data(), bytes.size());
  b.iOutputLength = static_cast<uint16_t>(bytes.size());
}

}  // namespace vkr::crypto

extern "C" {

VKR_API uint32_t VKRRandom(uint32_t ulModulus) {
  return static_cast<uint32_t>(vkr::Guard(nullptr, vkr::kCatchStandard, [&]() -> uint32_t {
    uint32_t draw = vkr::crypto::SessionRandom().NextU32();
    // A modulus of 0 returns 0 instead of dividing. Otherwise the result lies in 0..ulModulus-1.
    return ulModulus ? draw % ulModulus : 0;
  }));
}

VKR_API VKRBOOL VKRCreateRandomKey(uint8_t* pBuffer, uint16_t iLength, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    // A zero length succeeds without touching pBuffer, so it may then be null.
    if (!iLength) return;
    if (!pBuffer) vkr::Raise(VKR_BADAREA);
    vkr::crypto::SessionRandom().Fill(pBuffer, iLength);
  });
}

VKR_API VKRBOOL VKRGenerateUUID(const char* pszUserName, uint8_t* pUuid, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    if (!pUuid) vkr::Raise(VKR_BADAREA);
    vkr::crypto::MakeUserIdentifier(pszUserName, pUuid);
  });
}

VKR_API VKRBOOL VKREncode(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::crypto::Encode(vkr::crypto::Checked(pCrypt)); });
}

VKR_API VKRBOOL VKRDecode(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::crypto::Decode(vkr::crypto::Checked(pCrypt)); });
}

}  // extern "C"
