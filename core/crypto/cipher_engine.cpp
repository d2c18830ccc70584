/*
 * Keeps one table of factory pointers under a mutex, one slot per method number from 1000 up.
 * Registration fills a slot. CreateCipherEngine reads the slot under the lock and calls the
 * factory after releasing it.
 */
#include "core/crypto/cipher_engine.h"

#include <array>
#include <mutex>

#include "core/base/exception.h"

namespace vkr::crypto {
namespace {

constexpr uint16_t kFirstMethod = 1000;
// Slot i serves method 1000 + i, so 1000 to 1031 fit. Registration ignores any other number, and
// creation raises BadMethod for it.
constexpr size_t kMethodSlots = 32;

struct Registry {
  std::mutex mu;
  std::array<CipherFactory, kMethodSlots> factories{};
};

// Built on first use so that registrations from static initialisers of any
// file find it ready.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RaiseEngine(uint16_t error) { Raise(VKR_RSA, error); }

void RegisterCipherMethod(uint16_t method, CipherFactory factory) {
  if (method < kFirstMethod || static_cast<size_t>(method - kFirstMethod) >= kMethodSlots) return;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.factories[method - kFirstMethod] = factory;
}

std::unique_ptr<CipherEngine> CreateCipherEngine(tdVKRCRYPT& block) {
  CipherFactory factory = nullptr;
  uint16_t method = block.iMethod;
  if (method >= kFirstMethod && static_cast<size_t>(method - kFirstMethod) < kMethodSlots) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    factory = r.factories[method - kFirstMethod];
  }
  if (!factory) Raise(VKR_BADMETHOD);
  return factory(block);
}

}  // namespace vkr::crypto
