/*
 * Keeps one process-wide KeyLookup pointer and turns a missing lookup, null handle or empty handle
 * into the NoIandA raise.
 */
#include "core/crypto/key_lookup.h"

#include <atomic>

#include "core/base/exception.h"

namespace vkr::crypto {
namespace {

// The release store pairs with the acquire load, so a thread that sees the pointer also sees the
// installed object fully constructed.
std::atomic<KeyLookup*> g_lookup{nullptr};

const RsaKeyHandle* Require(const RsaKeyHandle* h) {
  // Raises both for a null pointer and for a handle that tests false.
  if (!h || !*h) Raise(VKR_NOIANDA);
  return h;
}

}  // namespace

void InstallKeyLookup(KeyLookup* lookup) { g_lookup.store(lookup, std::memory_order_release); }

KeyLookup* InstalledKeyLookup() { return g_lookup.load(std::memory_order_acquire); }

const RsaKeyHandle* RequireCurrentUserPrivateKey() {
  KeyLookup* l = InstalledKeyLookup();
  return Require(l ? l->CurrentUserPrivateKey() : nullptr);
}

const RsaKeyHandle* RequireCurrentUserPublicKey() {
  KeyLookup* l = InstalledKeyLookup();
  return Require(l ? l->CurrentUserPublicKey() : nullptr);
}

}  // namespace vkr::crypto
