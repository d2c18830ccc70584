/*
 * Provides the RSA cipher engine for the public-key and private-key methods. A static initializer
 * registers MakeRsaEngine for both method numbers. RsaBlockCrypt fills in the caller's block and
 * drives CryptoInit, CryptoUpdate and CryptoFinal. The engine collects all input in Update. Final
 * then either pads and applies the key (encryption), or applies the key and strips the padding
 * (decryption). The engine keeps its own share of the key handle for the whole operation.
 */
#include "core/crypto/rsa_cipher.h"

#include <cstring>
#include <vector>

#include "core/crypto/bignum.h"
#include "core/crypto/handle_registry.h"
#include "core/crypto/cipher_engine.h"
#include "core/crypto/crypt_stream.h"
#include "core/crypto/pkcs1.h"
#include "core/crypto/random.h"
#include "core/crypto/rsa_errors.h"

namespace vkr::crypto {
namespace {

// Method 1003 uses the public half of the key: block type 02 out, 01 in.
// Method 1004 uses the private half: block type 01 out, 02 in.
class RsaEngine final : public CipherEngine {
 public:
  RsaEngine(RsaKeyHandle key, bool private_key, bool encrypt)
      : key_(std::move(key)), private_(private_key), encrypt_(encrypt), k_(key_->ModulusBytes()) {
    // A modulus under 12 bytes could not fit the 11 padding bytes plus any data. A private method
    // requires a key with private parts.
    if (k_ < kMinModulusBytes) RaiseRsa(kRsaModulusTooSmall);
    if (private_ && !key_->IsPrivate()) RaiseRsa(kRsaKeyKind);
  }
  ~RsaEngine() override { SecureWipe(data_.data(), data_.size()); }

  size_t Update(const uint8_t* in, size_t n, uint8_t*, size_t) override {
    // PKCS#1 v1.5 padding needs at least 11 bytes. With a 128-byte modulus, encryption accepts at
    // most 117 bytes in total, across all Update calls. Decryption expects exactly one block of k_
    // bytes.
    const size_t limit = encrypt_ ? k_ - 11 : k_;
    // data_.size() never exceeds the limit, so this subtraction cannot wrap.
    if (n > limit - data_.size()) RaiseRsa(kRsaInputLength);
    if (n) data_.insert(data_.end(), in, in + n);
    return 0;
  }

  size_t Final(uint8_t* out, size_t capacity) override {
    std::vector<uint8_t> result;
    if (encrypt_) {
      // Encryption always produces k_ bytes, so the capacity is checked before any work is done.
      if (capacity < k_) RaiseRsa(kRsaOutputSmall);
      std::vector<uint8_t> block = private_ ? PadBlockType1(data_.data(), data_.size(), k_)
                                            : PadBlockType2(data_.data(), data_.size(), k_, SessionRandom());
      result = private_ ? key_->PrivateOp(block.data(), block.size(), SessionRandom())
                        : key_->PublicOp(block.data(), block.size());
      SecureWipe(block.data(), block.size());
    } else {
      if (data_.size() != k_) RaiseRsa(kRsaInputLength);
      std::vector<uint8_t> block = private_ ? key_->PrivateOp(data_.data(), k_, SessionRandom())
                                            : key_->PublicOp(data_.data(), k_);
      // The private key expects block type 2 when decrypting and the public key expects type 1,
      // mirroring the padding used when encrypting.
      const bool ok = UnpadBlock(block, private_ ? 2 : 1, &result);
      SecureWipe(block.data(), block.size());
      if (!ok) RaiseRsa(kRsaBadPadding);
      if (capacity < result.size()) {
        // The recovered plaintext is wiped before the raise, so it does not linger.
        SecureWipe(result.data(), result.size());
        RaiseRsa(kRsaOutputSmall);
      }
    }
    if (!result.empty()) std::memcpy(out, result.data(), result.size());
    SecureWipe(result.data(), result.size());
    return result.size();
  }

 private:
  RsaKeyHandle key_;  // held for the whole operation, whatever happens to the caller's handle
  bool private_;
  bool encrypt_;
  size_t k_;
  std::vector<uint8_t> data_;
};

std::unique_ptr<CipherEngine> MakeRsaEngine(tdVKRCRYPT& block) {
  // Any nonzero direction means encrypt.
  return std::make_unique<RsaEngine>(KeyHandleOf(block), block.iMethod == VKR_METHOD_RSA_PRIVATE,
                                     block.iDirection != 0);
}

// The comma expression registers both methods during static initialization. RsaBlockCrypt refers
// to this value.
const bool kRegistered = (RegisterCipherMethod(VKR_METHOD_RSA_PUBLIC, &MakeRsaEngine),
                          RegisterCipherMethod(VKR_METHOD_RSA_PRIVATE, &MakeRsaEngine), true);

}  // namespace

const RsaKeyHandle& KeyHandleOf(const tdVKRCRYPT& block) {
  if (!block.pKey) RaiseRsa(kRsaKeyKind);
  // The registry check rejects any pointer the library did not record as a live key handle. This
  // happens before it is cast and dereferenced.
  if (!IsLiveHandle(block.pKey, HandleKind::kKey)) RaiseRsa(kRsaNotAHandle);
  const auto* handle = static_cast<const RsaKeyHandle*>(block.pKey);
  if (!*handle) RaiseRsa(kRsaKeyKind);
  return *handle;
}

void RsaBlockCrypt(tdVKRCRYPT& block, uint16_t method, bool encrypt, const RsaKeyHandle* key) {
  (void)kRegistered;
  ScopedHandle live(key);
  block.iMethod = method;
  block.iDirection = encrypt ? 1 : 0;
  block.pKey = const_cast<RsaKeyHandle*>(key);
  // The length is cleared first, so a failed call never leaves a stale length behind.
  block.iOutputLength = 0;
  CryptoInit(block);
  // A null output pointer is treated as zero capacity. Encryption then reports that the output is
  // too small instead of writing through null.
  const size_t capacity = block.pOutput ? block.iOutputCapacity : 0;
  CryptoUpdate(block, capacity);
  CryptoFinal(block, capacity);
}

}  // namespace vkr::crypto
