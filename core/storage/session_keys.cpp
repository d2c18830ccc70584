/*
 * Supplies the session's record signer and key lookup, each a function-local static created on
 * first call and shared by the whole process. The signer takes its identity and private key from
 * the installed host's logged-on user and signs the MD5 digest of the data. It verifies against
 * the signer's public key as the user cache holds it. The lookup answers from the same places, but
 * returns nullptr or false where the signer would raise.
 */
#include "core/storage/session_keys.h"

#include "core/crypto/der.h"
#include "core/crypto/md5.h"
#include "core/crypto/random.h"
#include "core/crypto/signature.h"
#include "core/base/exception.h"
#include "core/storage/databases.h"

namespace vkr {
namespace {

class Signer final : public RecordSigner {
 public:
  SignerIdentity Identity() override {
    const CVKRUser* user = Host().LoggedOnUser();
    if (!user) Raise(VKR_NOIANDA);
    SignerIdentity who;
    who.name = user->Name();
    who.id = user->m_userId.bytes;
    who.text = user->m_description.Get();
    return who;
  }

  std::vector<uint8_t> Sign(std::span<const uint8_t> data) override {
    const crypto::RsaKeyHandle* key = Host().LoggedOnPrivateKey();
    if (!key) Raise(VKR_NOIANDA);
    auto digest = crypto::Md5::Hash(data);
    return crypto::SignDigest(**key, digest.data(), crypto::SessionRandom());
  }

  void Verify(std::string_view signer, std::span<const uint8_t> data, std::span<const uint8_t> signature) override {
    // A signer who is no user here has no key: that fails like a bad signature.
    std::vector<uint8_t> ber = UserDatabase().PublicKeyForName(signer);
    if (ber.empty()) Raise(VKR_RSA);
    // A BER that does not decode gives a handle that tests false, and that is rejected with the
    // same RSA error as a failed check.
    crypto::RsaKeyHandle key = crypto::DecodePublicKeyBer(ber.data(), ber.size());
    auto digest = crypto::Md5::Hash(data);
    if (!key || !crypto::VerifyDigest(*key, digest.data(), signature.data(), signature.size())) Raise(VKR_RSA);
  }
};

class Lookup final : public crypto::KeyLookup {
 public:
  const crypto::RsaKeyHandle* CurrentUserPrivateKey() override {
    // The host is checked first because Host() would raise NotOpen; here, having no host just
    // means having no key.
    return HasStorageHost() ? Host().LoggedOnPrivateKey() : nullptr;
  }
  const crypto::RsaKeyHandle* CurrentUserPublicKey() override {
    return HasStorageHost() ? Host().LoggedOnPublicKey() : nullptr;
  }
  bool FindPublicKeyBer(const char* user_name, std::vector<uint8_t>* ber) override {
    *ber = UserDatabase().PublicKeyForName(user_name);
    return !ber->empty();
  }
};

}  // namespace

RecordSigner& SessionRecordSigner() {
  static Signer signer;
  return signer;
}

crypto::KeyLookup& SessionKeyLookup() {
  static Lookup lookup;
  return lookup;
}

}  // namespace vkr
