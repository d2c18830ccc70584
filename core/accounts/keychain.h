// A user's key chain: the private key under K1, K1 and K2 under the
// password digest, the workstation key K3 under K2, K4 under the user's
// public key, and the kernel user's private key under K2 for the users
// who administer the workstation. Unwrapping proves the password: a wrong
// digest yields keys that do not decode.
#pragma once

#include <cstdint>

#include "core/accounts/accounts_host.h"
#include "core/crypto/rsa_key.h"
#include "core/users/user.h"

namespace vkr {

// The engine's private key as a user holds it.
struct UserPrivateKey final : CVKRPrivateKey {
  explicit UserPrivateKey(crypto::RsaKeyHandle k) : key(std::move(k)) {}
  crypto::RsaKeyHandle key;
};

// The user's unwrapped private key, or an empty handle.
crypto::RsaKeyHandle PrivateKeyOf(const CVKRUser& user);
void SetPrivateKey(CVKRUser& user, crypto::RsaKeyHandle key);
// The user's public key from its BER; RSA (3) when it does not decode,
// NoPrivate (26) when the user has none.
crypto::RsaKeyHandle PublicKeyOf(const CVKRUser& user);

// Gives the user a new key pair of `bits` bits (capped at 2048).
void MakeKeyPair(CVKRUser& user, uint16_t bits, crypto::RandomSource& rng);

// K1, the private key and (administrator-reset state) K2, with the user's
// password digest. An empty wrapped value raises NoPrivate (26); a wrong
// digest raises RSA (3).
void UnwrapPrivateKey(CVKRUser& user);
// The kernel user's private key (super and primary users; released for the
// others), K3 into the session's workstation key, and K4. With `make_k4`, a
// record without K4 (one converted from the previous version, which had
// none) gets a new random one instead of NoPrivate (26); the caller wraps
// it with WrapFourthKey and saves the record. Returns whether it did.
bool UnwrapSessionKeys(CVKRUser& user, AccountsHost& host, bool make_k4 = false);

// Wraps every key of the user again under its password digest and K1/K2.
void WrapKeys(CVKRUser& user, AccountsHost& host);
// Only K4's slots: under K1 (W11), the user's own key (W12) and the one-time
// password holder's key (W13, when that holder is loaded).
void WrapFourthKey(CVKRUser& user, AccountsHost& host);

// Prepares an imported user's keys for this workstation without its
// password: the administrator-reset state, a new K2 under the user's public
// key, the workstation key as K3 (W5 in the clear, as that state keeps it)
// and, for super and primary users, the kernel user's private key under K2.
// W1-W4, W9, W11 and W12 come with the user; what was wrapped for the other
// workstation's built-in users (W10, W13) and W7 are dropped. The password
// the user brings opens W3 at the next logon.
void BindImportedKeys(CVKRUser& user, AccountsHost& host);

// Wrapping primitives, exposed for the one-time passwords.
Bytes Rc4Crypt(const Bytes& data, const uint8_t* key, size_t key_length);
Bytes RsaPrivateDecrypt(const Bytes& data, const crypto::RsaKeyHandle& key);

}  // namespace vkr
