// The streaming cipher calls and the one-shot RC4 and Blowfish calls. The
// engine of a method lives behind the block's cipher handle from Init to
// Final; any failure after Init destroys it.
#include <cstring>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/crypto/cipher_engine.h"
#include "core/crypto/crypt_stream.h"
#include "core/crypto/handle_registry.h"
#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "vkr/vkr.h"

namespace vkr::crypto {
namespace {

// Methods that leave data as it is and keep no state.
bool PassThrough(uint16_t method) { return method == VKR_METHOD_FILELOCKING || method == VKR_METHOD_FASTCRYPT; }

tdVKRCRYPT& Checked(tdVKRCRYPT* block) {
  if (!block) Raise(VKR_BADAREA);
  return *block;
}

// The block's engine, or nullptr when its handle is not a live engine of
// ours (never initialised, already finished, or not ours at all).
CipherEngine* EngineOf(const tdVKRCRYPT& b) {
  return IsLiveHandle(b.hCipher, HandleKind::kCipherState) ? static_cast<CipherEngine*>(b.hCipher) : nullptr;
}

void DestroyState(tdVKRCRYPT& b) {
  if (CipherEngine* engine = EngineOf(b)) {
    UnregisterHandle(engine, HandleKind::kCipherState);
    delete engine;
  }
  b.hCipher = nullptr;
  b.hKey = nullptr;
  b.iPrefixPending = 0;
}

// Destroys the block's state unless the operation got through.
class StateGuard {
 public:
  explicit StateGuard(tdVKRCRYPT& b) : b_(b) {}
  ~StateGuard() {
    if (armed_) DestroyState(b_);
  }
  void Release() { armed_ = false; }

 private:
  tdVKRCRYPT& b_;
  bool armed_ = true;
};

void CheckBuffers(const tdVKRCRYPT& b) {
  if (!b.pInput && b.iInputLength) RaiseEngine(kErrInputLength);
}

size_t Capacity(const tdVKRCRYPT& b) { return b.pOutput ? b.iOutputCapacity : 0; }

bool Overlap(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return an && bn && x < y + bn && y < x + an;
}

}  // namespace

void CryptoInit(tdVKRCRYPT& b) {
  b.iReturn = 0;
  b.hCipher = nullptr;
  b.hKey = nullptr;
  b.iPrefixPending = 0;
  if (PassThrough(b.iMethod)) return;
  std::unique_ptr<CipherEngine> engine = CreateCipherEngine(b);
  b.hKey = engine->KeyState();
  b.iPrefixPending = engine->PrefixPending() ? 1 : 0;
  b.hCipher = engine.release();
  RegisterHandle(b.hCipher, HandleKind::kCipherState);
}

size_t CryptoUpdate(tdVKRCRYPT& b, size_t capacity) {
  b.iReturn = 0;
  b.iOutputLength = 0;
  if (PassThrough(b.iMethod)) {
    CheckBuffers(b);
    if (b.iInputLength > capacity) RaiseEngine(kErrOutputSpace);
    if (b.iInputLength) std::memmove(b.pOutput, b.pInput, b.iInputLength);
    b.iOutputLength = b.iInputLength;
    return b.iOutputLength;
  }
  CipherEngine* engine = EngineOf(b);
  if (!engine) RaiseEngine(kErrNoState);
  StateGuard guard(b);
  CheckBuffers(b);
  // Engines read input and write output in different places (held-back
  // blocks, the prefix block); a caller working in place gets a private copy
  // of the input.
  const uint8_t* in = b.pInput;
  std::vector<uint8_t> copy;
  if (Overlap(in, b.iInputLength, b.pOutput, capacity)) {
    copy.assign(in, in + b.iInputLength);
    in = copy.data();
  }
  size_t produced = engine->Update(in, b.iInputLength, b.pOutput, capacity);
  b.iOutputLength = static_cast<uint16_t>(produced);
  b.iPrefixPending = engine->PrefixPending() ? 1 : 0;
  guard.Release();
  return produced;
}

size_t CryptoFinal(tdVKRCRYPT& b, size_t capacity) {
  b.iOutputLength = 0;
  if (PassThrough(b.iMethod)) return 0;
  CipherEngine* engine = EngineOf(b);
  if (!engine) RaiseEngine(kErrNoState);
  StateGuard guard(b);  // Final ends the state whatever happens
  size_t produced = engine->Final(b.pOutput, capacity);
  b.iOutputLength = static_cast<uint16_t>(produced);
  return produced;
}

size_t CryptoFinalStrict(tdVKRCRYPT& b, size_t capacity) {
  b.iOutputLength = 0;
  if (PassThrough(b.iMethod)) return 0;
  CipherEngine* engine = EngineOf(b);
  if (!engine) RaiseEngine(kErrNoState);
  StateGuard guard(b);
  size_t produced = engine->Final(b.pOutput, capacity);
  if (!engine->PaddingSound()) RaiseEngine(kErrPadding);
  b.iOutputLength = static_cast<uint16_t>(produced);
  return produced;
}

namespace {

void OneShotRc4(tdVKRCRYPT& b, uint16_t direction) {
  b.iMethod = VKR_METHOD_RC4;
  b.iDirection = direction;
  CryptoInit(b);
  size_t produced = CryptoUpdate(b, Capacity(b));
  CryptoFinal(b, Capacity(b) - produced);
  b.iOutputLength = static_cast<uint16_t>(produced);
}

void OneShotBlowfish(tdVKRCRYPT& b, uint16_t direction) {
  b.iMethod = VKR_METHOD_BLOWFISH;
  b.iDirection = direction;
  CryptoInit(b);
  size_t capacity = Capacity(b);
  size_t first = CryptoUpdate(b, capacity);
  if (first) b.pOutput += first;
  // Final gets what is left of the caller's buffer, not all of it again.
  size_t last = CryptoFinal(b, capacity - first);
  b.iOutputLength = static_cast<uint16_t>(first + last);
}

}  // namespace
}  // namespace vkr::crypto

using vkr::crypto::Capacity;
using vkr::crypto::Checked;

extern "C" {

VKR_API VKRBOOL VKRCryptoInit(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::crypto::CryptoInit(Checked(pCrypt)); });
}

VKR_API VKRBOOL VKRCryptoUpdate(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    tdVKRCRYPT& b = Checked(pCrypt);
    vkr::crypto::CryptoUpdate(b, Capacity(b));
  });
}

VKR_API VKRBOOL VKRCryptoFinal(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] {
    tdVKRCRYPT& b = Checked(pCrypt);
    vkr::crypto::CryptoFinal(b, Capacity(b));
  });
}

VKR_API VKRBOOL VKREncryptRC4(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::crypto::OneShotRc4(Checked(pCrypt), 1); });
}

VKR_API VKRBOOL VKRDecryptRC4(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::crypto::OneShotRc4(Checked(pCrypt), 0); });
}

VKR_API VKRBOOL VKREncryptBlowfish(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::crypto::OneShotBlowfish(Checked(pCrypt), 1); });
}

VKR_API VKRBOOL VKRDecryptBlowfish(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStandard, [&] { vkr::crypto::OneShotBlowfish(Checked(pCrypt), 0); });
}

}  // extern "C"
