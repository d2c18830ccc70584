// The objects the library has handed out through a caller's parameter
// block: cipher and signature states behind hCipher, key handles behind
// pKey, label objects behind a file record. A field that points anywhere
// else, or at an object of another kind, is refused before it is
// dereferenced, so a stale, copied, mixed-up or made-up pointer gives a
// status, not a crash or a use of freed memory.
#pragma once

#include <cstdint>

namespace vkr::crypto {

enum class HandleKind : uint8_t { kKey, kCipherState, kSignatureState, kLabel };

void RegisterHandle(const void* object, HandleKind kind);
void UnregisterHandle(const void* object, HandleKind kind);
bool IsLiveHandle(const void* object, HandleKind kind);

// Registers an object for the lifetime of this guard.
class ScopedHandle {
 public:
  explicit ScopedHandle(const void* object, HandleKind kind = HandleKind::kKey) : object_(object), kind_(kind) {
    RegisterHandle(object_, kind_);
  }
  ~ScopedHandle() { UnregisterHandle(object_, kind_); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

 private:
  const void* object_;
  HandleKind kind_;
};

}  // namespace vkr::crypto
