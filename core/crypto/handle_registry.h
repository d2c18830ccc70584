// The objects the library has handed out through a caller's parameter
// block: cipher and signature states behind hCipher, key handles behind
// pKey. A field that points anywhere else is refused before it is
// dereferenced, so a stale, copied or made-up pointer gives a status, not
// a crash or a use of freed memory.
#pragma once

namespace vkr::crypto {

void RegisterHandle(const void* object);
void UnregisterHandle(const void* object);
bool IsLiveHandle(const void* object);

// Registers an object for the lifetime of this guard.
class ScopedHandle {
 public:
  explicit ScopedHandle(const void* object) : object_(object) { RegisterHandle(object_); }
  ~ScopedHandle() { UnregisterHandle(object_); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

 private:
  const void* object_;
};

}  // namespace vkr::crypto
