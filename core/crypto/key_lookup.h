// What the public-key calls need from the session and the user cache: the
// logged-on user's key handles and the public keys of the workstation's
// users by name. The session implements this and installs it for its
// lifetime; tests install their own.
#pragma once

#include <cstdint>
#include <vector>

#include "core/crypto/rsa_key.h"

namespace vkr::crypto {

class KeyLookup {
 public:
  virtual ~KeyLookup() = default;

  // The logged-on user's key handles. The handles belong to the session and
  // stay valid while that user is logged on; nullptr (or a pointer to an
  // empty handle) when nobody is logged on or the key is not loaded.
  virtual const RsaKeyHandle* CurrentUserPrivateKey() = 0;
  virtual const RsaKeyHandle* CurrentUserPublicKey() = 0;

  // The public key BER of the user with this name, from the user cache.
  // False when the name is not a user of the workstation.
  virtual bool FindPublicKeyBer(const char* user_name, std::vector<uint8_t>* ber) = 0;
};

// Installs the lookup (nullptr removes it). The object must outlive its
// installation.
void InstallKeyLookup(KeyLookup* lookup);
KeyLookup* InstalledKeyLookup();

// The logged-on user's key handle; raises NoIandA (19) when there is none.
const RsaKeyHandle* RequireCurrentUserPrivateKey();
const RsaKeyHandle* RequireCurrentUserPublicKey();

}  // namespace vkr::crypto
