/*
 * Builds and opens each user's key chain by wrapping and unwrapping 16-byte keys with Blowfish,
 * RC4 and RSA through the crypto engine's init, update and final calls. At a logon,
 * UnwrapPrivateKey runs first and recovers K1, the private key and K2 from the password digest.
 * UnwrapSessionKeys then needs that private key and K2 to reach the kernel user's key, K3 and K4.
 * WrapKeys and WrapFourthKey write the W slots back from the unwrapped keys, and BindImportedKeys
 * sets up the administrator-reset state for an imported user. The host holds the shared state: the
 * kernel user, the workstation key, the one-time password holder and the random source.
 */
#include "core/accounts/keychain.h"

#include <algorithm>
#include <cstring>

#include "core/base/exception.h"
#include "core/crypto/cipher_engine.h"
#include "core/crypto/crypt_stream.h"
#include "core/crypto/der.h"
#include "core/crypto/handle_registry.h"
#include "core/crypto/rsa_keygen.h"
#include "core/crypto/wipe.h"

namespace vkr {
namespace {

// Encrypted under K1 into W2 as its 7 characters, without the terminating zero.
constexpr char kDosCheck[] = "DOSMINI";  // the DOS logon's check value
constexpr uint16_t kMaxKeyBits = 2048;

// Runs one engine pass: init, update into the buffer, then final into the space left after the
// update's output, and trims the buffer to the two counts together. The 16 spare bytes leave room
// for block padding, and the 0xFFF0 limit keeps the input length within the engine's 16-bit field.
Bytes SymCrypt(uint16_t method, bool encrypt, const uint8_t* key, size_t key_length, const uint8_t* in, size_t n) {
  if (n > 0xFFF0) Raise(VKR_BADAREA);
  tdVKRCRYPT b{};
  b.iMethod = method;
  b.iDirection = encrypt ? 1 : 0;
  b.pKey = const_cast<uint8_t*>(key);
  b.iKeyLength = static_cast<uint16_t>(key_length);
  Bytes out(n + 16);
  b.pInput = const_cast<uint8_t*>(in);
  b.iInputLength = static_cast<uint16_t>(n);
  b.pOutput = out.data();
  b.iOutputCapacity = static_cast<uint16_t>(out.size());
  crypto::CryptoInit(b);
  size_t first = crypto::CryptoUpdate(b, out.size());
  b.pOutput = out.data() + first;
  size_t last = crypto::CryptoFinal(b, out.size() - first);
  out.resize(first + last);
  return out;
}

Bytes Blowfish(bool encrypt, const Bytes& data, const Key16& key) {
  return SymCrypt(VKR_METHOD_BLOWFISH, encrypt, key.data(), key.size(), data.data(), data.size());
}

Bytes RsaCrypt(uint16_t method, bool encrypt, const uint8_t* in, size_t n, const crypto::RsaKeyHandle& key,
               size_t allot) {
  if (!key) Raise(VKR_NOPRIVATE);
  // The key field takes only handles the library handed out.
  struct Registered {
    // Registers the handle's address as a key for exactly the length of the call; the destructor
    // unregisters it on return and also when the engine throws.
    explicit Registered(const void* h) : h_(h) { crypto::RegisterHandle(h_, crypto::HandleKind::kKey); }
    ~Registered() { crypto::UnregisterHandle(h_, crypto::HandleKind::kKey); }
    const void* h_;
  } registered(&key);
  tdVKRCRYPT b{};
  // Allots at least one modulus of output, so a 2048-bit key gets 256 bytes even with an allot of
  // 0; the capacity below is clamped to 16 bits.
  Bytes out(std::max(allot, key->ModulusBytes()));
  b.iMethod = method;
  b.iDirection = encrypt ? 1 : 0;
  b.pKey = const_cast<crypto::RsaKeyHandle*>(&key);
  b.pInput = const_cast<uint8_t*>(in);
  b.iInputLength = static_cast<uint16_t>(n);
  b.pOutput = out.data();
  b.iOutputCapacity = static_cast<uint16_t>(std::min<size_t>(out.size(), 0xFFFF));
  crypto::CryptoInit(b);
  size_t first = crypto::CryptoUpdate(b, b.iOutputCapacity);
  b.pOutput = out.data() + first;
  size_t last = crypto::CryptoFinal(b, b.iOutputCapacity - first);
  out.resize(first + last);
  return out;
}

Bytes RsaPublicEncrypt(const uint8_t* in, size_t n, const crypto::RsaKeyHandle& key, size_t allot) {
  return RsaCrypt(VKR_METHOD_RSA_PUBLIC, true, in, n, key, allot);
}

Key16 ToKey(const Bytes& b) {
  // A key that unwraps to the wrong length came from a wrong key: it is
  // reported like any padding that does not check.
  if (b.size() != 16) Raise(VKR_RSA, crypto::kErrPadding);
  Key16 k;
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// Returns the slot unchanged; an empty slot means that key was never wrapped for this user.
const Bytes& NonEmpty(const Bytes& w) {
  if (w.empty()) Raise(VKR_NOPRIVATE);
  return w;
}

bool Administers(const CVKRUser& user) {
  uint16_t c = user.m_class.Get();
  return c == VKR_CLASS_SUPER || c == VKR_CLASS_PRIMARY;
}

}  // namespace

// Gives an empty handle when the user holds no private key or holds one of another CVKRPrivateKey
// type.
crypto::RsaKeyHandle PrivateKeyOf(const CVKRUser& user) {
  auto* held = dynamic_cast<const UserPrivateKey*>(user.m_privateKey.get());
  return held ? held->key : crypto::RsaKeyHandle();
}

void SetPrivateKey(CVKRUser& user, crypto::RsaKeyHandle key) {
  if (key) user.m_privateKey = std::make_shared<UserPrivateKey>(std::move(key));
  else user.m_privateKey.reset();
}

crypto::RsaKeyHandle PublicKeyOf(const CVKRUser& user) {
  if (user.m_publicKey.empty()) Raise(VKR_NOPRIVATE);
  return crypto::DecodePublicKeyBer(user.m_publicKey.data(), user.m_publicKey.size());
}

void MakeKeyPair(CVKRUser& user, uint16_t bits, crypto::RandomSource& rng) {
  // For example, a request for 4096 gives a 2048-bit key, and m_keySize records the capped value.
  bits = std::min(bits, kMaxKeyBits);
  crypto::RsaKeyHandle key = crypto::GenerateRsaKey(bits, rng);
  user.m_publicKey = crypto::EncodePublicKeyBer(*key);
  SetPrivateKey(user, key);
  user.m_keyPairDate = CVKRDate::Now();
  user.m_keySize = bits;
}

Bytes Rc4Crypt(const Bytes& data, const uint8_t* key, size_t key_length) {
  return SymCrypt(VKR_METHOD_RC4, true, key, key_length, data.data(), data.size());
}

Bytes RsaPrivateDecrypt(const Bytes& data, const crypto::RsaKeyHandle& key) {
  return RsaCrypt(VKR_METHOD_RSA_PRIVATE, false, data.data(), data.size(), key, 0);
}

void UnwrapPrivateKey(CVKRUser& user) {
  const bool reset = user.m_adminReset.Get() != 0;
  // Outside reset state K1 equals K2 (NewK1 makes them equal), so W7 alone yields both. In reset
  // state W3 yields K1, and K2 comes from W8 once the private key is open.
  if (!reset) {
    user.m_k2 = ToKey(Blowfish(false, NonEmpty(user.W(7)), user.m_passwordHash));
    user.m_k1 = user.m_k2;
  } else {
    user.m_k1 = ToKey(Blowfish(false, NonEmpty(user.W(3)), user.m_passwordHash));
  }
  Bytes ber = Rc4Crypt(NonEmpty(user.W(9)), user.m_k1.data(), user.m_k1.size());
  crypto::RsaKeyHandle key = crypto::DecodePrivateKeyBer(ber.data(), ber.size());
  // The decoded BER is cleared from memory as soon as the handle holds the key.
  crypto::Wipe(ber.data(), ber.size());
  SetPrivateKey(user, key);
  if (reset) user.m_k2 = ToKey(RsaPrivateDecrypt(NonEmpty(user.W(8)), key));
}

bool UnwrapSessionKeys(CVKRUser& user, AccountsHost& host, bool make_k4) {
  crypto::RsaKeyHandle key = PrivateKeyOf(user);
  if (!key) Raise(VKR_NOPRIVATE);
  // Only super and primary users carry W6. For the others the kernel user's key is released, so no
  // earlier session's key stays with the kernel user.
  if (Administers(user)) {
    Bytes ber = Rc4Crypt(NonEmpty(user.W(6)), user.m_k2.data(), user.m_k2.size());
    crypto::RsaKeyHandle kernel_key = crypto::DecodePrivateKeyBer(ber.data(), ber.size());
    crypto::Wipe(ber.data(), ber.size());
    SetPrivateKey(host.KernelUser(), kernel_key);
  } else {
    SetPrivateKey(host.KernelUser(), nullptr);
  }
  const Bytes& w5 = NonEmpty(user.W(5));
  // In reset state W5 holds K3 in the clear, as BindImportedKeys and WrapKeys store it; only its
  // first 16 bytes are taken.
  if (user.m_adminReset.Get()) {
    if (w5.size() < 16) Raise(VKR_NOPRIVATE);
    std::copy(w5.begin(), w5.begin() + 16, user.m_k3.begin());
  } else {
    user.m_k3 = ToKey(Blowfish(false, w5, user.m_k2));
  }
  host.WorkstationKey() = user.m_k3;
  // When make_k4 is set and the record has no W12, the user gets a random K4 and true is returned
  // so the caller wraps and saves it; otherwise W12 must decrypt to 16 bytes.
  if (make_k4 && user.W(12).empty()) {
    host.Random().Fill(user.m_k4.data(), user.m_k4.size());
    return true;
  }
  user.m_k4 = ToKey(RsaPrivateDecrypt(NonEmpty(user.W(12)), key));
  return false;
}

void WrapKeys(CVKRUser& user, AccountsHost& host) {
  crypto::RsaKeyHandle key = PrivateKeyOf(user);
  if (!key) Raise(VKR_NOPRIVATE);
  crypto::RsaKeyHandle pub = PublicKeyOf(user);
  const Key16& digest = user.m_passwordHash;
  const bool reset = user.m_adminReset.Get() != 0;

  // Byte copies of the keys for the wrap calls, which take Bytes.
  Bytes k1(user.m_k1.begin(), user.m_k1.end());
  Bytes k2(user.m_k2.begin(), user.m_k2.end());
  Bytes k3(user.m_k3.begin(), user.m_k3.end());

  user.W(2) = Blowfish(true, Bytes(kDosCheck, kDosCheck + 7), user.m_k1);
  user.W(3) = Blowfish(true, k1, digest);
  Bytes ber = crypto::EncodePrivateKeyBer(*key);
  user.W(9) = Rc4Crypt(ber, user.m_k1.data(), user.m_k1.size());
  crypto::Wipe(ber.data(), ber.size());
  user.W(7) = Blowfish(true, k2, digest);
  // Only users created here get W10, which holds K1 under the kernel user's public key;
  // SetUserPassword opens it with the kernel private key to reset the password.
  if (user.m_creation.Get() == VKR_CREATED_HERE) {
    CVKRUser& kernel = host.KernelUser();
    if (kernel.m_publicKey.empty()) Raise(VKR_NOPRIVATE);
    user.W(10) = RsaPublicEncrypt(k1.data(), k1.size(), PublicKeyOf(kernel), 8192);
  }
  // Runs before W6 and W5 are written and needs K1 and K4 already set.
  WrapFourthKey(user, host);
  if (Administers(user)) {
    crypto::RsaKeyHandle kernel_key = PrivateKeyOf(host.KernelUser());
    if (!kernel_key) Raise(VKR_NOPRIVATE);
    Bytes kernel_ber = crypto::EncodePrivateKeyBer(*kernel_key);
    user.W(6) = Rc4Crypt(kernel_ber, user.m_k2.data(), user.m_k2.size());
    crypto::Wipe(kernel_ber.data(), kernel_ber.size());
  }
  // In reset state K3 stays in the clear, matching UnwrapSessionKeys; W8 lets the reset path
  // recover K2 with the private key.
  user.W(5) = reset ? k3 : Blowfish(true, k3, user.m_k2);
  user.W(8) = RsaPublicEncrypt(k2.data(), k2.size(), pub, 256);
}

void WrapFourthKey(CVKRUser& user, AccountsHost& host) {
  Bytes k1(user.m_k1.begin(), user.m_k1.end());
  Bytes k4(user.m_k4.begin(), user.m_k4.end());
  // W11 holds K1 encrypted with K4 as the RC4 key. W13 is emptied when no holder key is loaded, so
  // an earlier wrap is not kept.
  user.W(11) = Rc4Crypt(k1, user.m_k4.data(), user.m_k4.size());
  user.W(12) = RsaPublicEncrypt(k4.data(), k4.size(), PublicKeyOf(user), 256);
  CVKRUser& otp = host.OtpHolder();
  if (host.HolderLoaded() && !otp.m_publicKey.empty())
    user.W(13) = RsaPublicEncrypt(k4.data(), k4.size(), PublicKeyOf(otp), 256);
  else
    user.W(13).clear();
  crypto::Wipe(k1.data(), k1.size());
  crypto::Wipe(k4.data(), k4.size());
}

void BindImportedKeys(CVKRUser& user, AccountsHost& host) {
  crypto::RsaKeyHandle pub = PublicKeyOf(user);
  // Reset state makes the next logon open W3 for K1 and W8 for K2, which is why K2 can be fresh
  // and random here.
  user.m_adminReset.Set(1);
  host.Random().Fill(user.m_k2.data(), user.m_k2.size());
  user.m_k3 = host.WorkstationKey();
  user.W(5).assign(user.m_k3.begin(), user.m_k3.end());
  user.W(8) = RsaPublicEncrypt(user.m_k2.data(), user.m_k2.size(), pub, 256);
  user.W(7).clear();
  user.W(10).clear();
  user.W(13).clear();
  user.W(6).clear();
  if (Administers(user)) {
    crypto::RsaKeyHandle kernel_key = PrivateKeyOf(host.KernelUser());
    if (!kernel_key) Raise(VKR_NOPRIVATE);
    Bytes kernel_ber = crypto::EncodePrivateKeyBer(*kernel_key);
    user.W(6) = Rc4Crypt(kernel_ber, user.m_k2.data(), user.m_k2.size());
    crypto::Wipe(kernel_ber.data(), kernel_ber.size());
  }
  user.m_logonKeys.clear();
}

}  // namespace vkr
