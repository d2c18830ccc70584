// Engines of the symmetric methods: block methods with their modes, padding
// and held-back data, the RC4 stream, and the export-strength variants.
#include <cstring>
#include <memory>
#include <type_traits>

#include "core/crypto/blowfish.h"
#include "core/crypto/cipher_engine.h"
#include "core/crypto/des.h"
#include "core/crypto/rc4.h"
#include "core/crypto/rc5.h"
#include "core/crypto/symmetric_engines.h"
#include "core/crypto/wipe.h"

namespace vkr::crypto {
namespace {

constexpr size_t kBlock = 8;

enum class Mode { kEcb, kCbc };
enum class Padding {
  kPkcs5,         // 1..8 bytes each equal to the pad length
  kBlowfishEcb,   // left-over bytes, zeros, byte 7 = their count
  kBlowfishCbc,   // left-over bytes, then 8 - n bytes of value n
};

// The block laid before the caller's data by the export-strength DES.
constexpr uint8_t kDesPrefix[kBlock] = {'P', 'r', 'o', 'd', 'u', 'c', 't', 0};

// Input and output buffers must not overlap (the entry points see to it):
// output may run ahead of input (the prefix block) or behind it (held-back
// data).
template <class C>
class BlockEngine final : public CipherEngine {
 public:
  using Modes = BlockModes<C>;

  template <class... KeyArgs>
  BlockEngine(bool encrypt, Mode mode, Padding padding, const uint8_t* iv, bool prefix, KeyArgs&&... key)
      : cipher_(std::forward<KeyArgs>(key)...),
        encrypt_(encrypt),
        mode_(mode),
        padding_(padding),
        prefix_pending_(prefix && encrypt),
        drop_(prefix && !encrypt ? kBlock : 0) {
    if (iv) Modes::Load(iv, chain_[0], chain_[1]);
  }

  // The engine holds key material and data.
  ~BlockEngine() override {
    static_assert(std::is_trivially_destructible_v<C>);
    Wipe(&cipher_, sizeof cipher_);
    Wipe(held_, sizeof held_);
    Wipe(chain_, sizeof chain_);
  }

  size_t Update(const uint8_t* in, size_t n, uint8_t* out, size_t capacity) override {
    size_t total = held_n_ + n + (prefix_pending_ ? kBlock : 0);
    // Encryption keeps only a partial block; decryption keeps the last
    // block (whole or not) for Final, where the padding is removed.
    size_t blocks = encrypt_ ? total / kBlock : (total > kBlock ? (total - 1) / kBlock : 0);
    size_t dropped = drop_ && blocks ? kBlock : 0;
    size_t produced = blocks * kBlock - dropped;
    if (produced > capacity) RaiseEngine(kErrOutputSpace);

    uint8_t* o = out;
    if (prefix_pending_) {
      Crypt(kDesPrefix, o, 1);
      o += kBlock;
      --blocks;
      prefix_pending_ = false;
    }
    if (held_n_ && blocks) {
      size_t take = kBlock - held_n_;
      std::memcpy(held_ + held_n_, in, take);
      in += take;
      n -= take;
      held_n_ = 0;
      o = Emit(held_, o);
      --blocks;
    }
    if (drop_ && blocks) {
      o = Emit(in, o);
      in += kBlock;
      n -= kBlock;
      --blocks;
    }
    if (blocks) {
      Crypt(in, o, blocks);
      in += blocks * kBlock;
      n -= blocks * kBlock;
      o += blocks * kBlock;
    }
    if (n) std::memcpy(held_ + held_n_, in, n);
    held_n_ += n;
    return static_cast<size_t>(o - out);
  }

  size_t Final(uint8_t* out, size_t capacity) override {
    return encrypt_ ? FinalEncrypt(out, capacity) : FinalDecrypt(out, capacity);
  }

  void* KeyState() override { return &cipher_; }
  bool PrefixPending() const override { return prefix_pending_ || drop_; }
  bool PaddingSound() const override { return padding_sound_; }

 private:
  size_t FinalEncrypt(uint8_t* out, size_t capacity) {
    size_t need = kBlock + (prefix_pending_ ? kBlock : 0);
    if (need > capacity) RaiseEngine(kErrOutputSpace);
    uint8_t* o = out;
    if (prefix_pending_) {
      Crypt(kDesPrefix, o, 1);
      o += kBlock;
      prefix_pending_ = false;
    }
    const size_t n = held_n_;
    uint8_t last[kBlock];
    std::memcpy(last, held_, n);
    switch (padding_) {
      case Padding::kPkcs5:
        std::memset(last + n, static_cast<int>(kBlock - n), kBlock - n);
        break;
      case Padding::kBlowfishEcb:
        std::memset(last + n, 0, kBlock - n);
        last[kBlock - 1] = static_cast<uint8_t>(n);
        break;
      case Padding::kBlowfishCbc:
        std::memset(last + n, static_cast<int>(n), kBlock - n);
        break;
    }
    Crypt(last, o, 1);
    held_n_ = 0;
    return need;
  }

  size_t FinalDecrypt(uint8_t* out, size_t capacity) {
    const bool blowfish = padding_ != Padding::kPkcs5;
    // Nothing at all came in: Blowfish has nothing to deliver; the other
    // methods always end in a padding block, so its absence is an error.
    if (held_n_ == 0 && blowfish && !drop_) return 0;
    if (held_n_ != kBlock || drop_) RaiseEngine(kErrInputLength);
    uint8_t last[kBlock];
    Crypt(held_, last, 1);
    held_n_ = 0;
    size_t deliver;
    if (blowfish) {
      deliver = last[kBlock - 1];
      // The encrypting side writes a count below a block and fills the rest
      // with the count (CBC) or zeros (ECB); anything else is noted for the
      // callers that must not pass it over.
      if (deliver >= kBlock) {
        padding_sound_ = false;
      } else {
        const uint8_t fill = padding_ == Padding::kBlowfishCbc ? static_cast<uint8_t>(deliver) : 0;
        for (size_t i = deliver; i < kBlock - 1; ++i)
          if (last[i] != fill) padding_sound_ = false;
      }
      // An impossible count delivers nothing from this block.
      if (deliver > kBlock) return 0;
    } else {
      size_t pad = last[kBlock - 1];
      if (pad < 1 || pad > kBlock) RaiseEngine(kErrPadding);
      for (size_t i = kBlock - pad; i < kBlock; ++i)
        if (last[i] != pad) RaiseEngine(kErrPadding);
      deliver = kBlock - pad;
    }
    if (deliver > capacity) RaiseEngine(kErrOutputSpace);
    std::memcpy(out, last, deliver);
    std::memset(last, 0, sizeof last);
    return deliver;
  }

  // One block through the cipher; into the void while the decrypted prefix
  // is still to be dropped.
  uint8_t* Emit(const uint8_t* in, uint8_t* o) {
    if (drop_) {
      uint8_t scratch[kBlock];
      Crypt(in, scratch, 1);
      drop_ = 0;
      return o;
    }
    Crypt(in, o, 1);
    return o + kBlock;
  }

  void Crypt(const uint8_t* in, uint8_t* out, size_t blocks) {
    if (mode_ == Mode::kCbc) {
      encrypt_ ? Modes::CbcEncrypt(cipher_, in, out, blocks, chain_)
               : Modes::CbcDecrypt(cipher_, in, out, blocks, chain_);
    } else {
      encrypt_ ? Modes::EcbEncrypt(cipher_, in, out, blocks) : Modes::EcbDecrypt(cipher_, in, out, blocks);
    }
  }

  C cipher_;
  bool encrypt_;
  Mode mode_;
  Padding padding_;
  bool padding_sound_ = true;
  bool prefix_pending_;
  size_t drop_;
  uint32_t chain_[2] = {0, 0};
  uint8_t held_[kBlock] = {};
  size_t held_n_ = 0;
};

class Rc4Engine final : public CipherEngine {
 public:
  Rc4Engine(const uint8_t* key, size_t len, size_t skip) : rc4_(key, len) { rc4_.Skip(skip); }
  ~Rc4Engine() override { Wipe(&rc4_, sizeof rc4_); }

  size_t Update(const uint8_t* in, size_t n, uint8_t* out, size_t capacity) override {
    if (n > capacity) RaiseEngine(kErrOutputSpace);
    rc4_.Process(in, out, n);
    return n;
  }
  size_t Final(uint8_t*, size_t) override { return 0; }
  void* KeyState() override { return &rc4_; }

 private:
  Rc4 rc4_;
};

bool Encrypting(const tdVKRCRYPT& b) { return b.iDirection != 0; }

// The key, after checking that the block says it holds the bytes the method
// reads: a shorter key is refused before any byte of it is read.
const uint8_t* KeyBytes(const tdVKRCRYPT& b, size_t needed) {
  if (needed && (!b.pKey || b.iKeyLength < needed)) RaiseEngine(kErrKeyLength);
  return static_cast<const uint8_t*>(b.pKey);
}

const uint8_t* Iv(const tdVKRCRYPT& b) {
  if (!b.pIV) RaiseEngine(kErrNoIv);
  return b.pIV;
}

std::unique_ptr<CipherEngine> MakeDes(tdVKRCRYPT& b) {
  // DES keys are 8 bytes; a longer key field is used for its first 8.
  const uint8_t* key = KeyBytes(b, 8);
  return std::make_unique<BlockEngine<Des>>(Encrypting(b), Mode::kCbc, Padding::kPkcs5, Iv(b), false, key);
}

std::unique_ptr<CipherEngine> MakeExportDes(tdVKRCRYPT& b) {
  KeyBytes(b, 8);  // before the reduction writes the caller's key
  auto* key = static_cast<uint8_t*>(b.pKey);
  const uint8_t* iv = Iv(b);
  ReduceExportKey(key);
  return std::make_unique<BlockEngine<Des>>(Encrypting(b), Mode::kCbc, Padding::kPkcs5, iv, true, key);
}

std::unique_ptr<CipherEngine> MakeTripleDes(tdVKRCRYPT& b) {
  const uint8_t* key = KeyBytes(b, 16);
  return std::make_unique<BlockEngine<TripleDes>>(Encrypting(b), Mode::kCbc, Padding::kPkcs5, Iv(b), false,
                                                  key, key + 8, key);
}

std::unique_ptr<CipherEngine> MakeRc5(tdVKRCRYPT& b) {
  if (b.iKeyLength > Rc5::kMaxKeyBytes) RaiseEngine(kErrKeyLength);
  const uint8_t* key = KeyBytes(b, b.iKeyLength);
  return std::make_unique<BlockEngine<Rc5>>(Encrypting(b), Mode::kCbc, Padding::kPkcs5, Iv(b), false, key,
                                            static_cast<size_t>(b.iKeyLength), 16);
}

std::unique_ptr<CipherEngine> MakeBlowfish(tdVKRCRYPT& b, Mode mode) {
  if (b.iKeyLength == 0) RaiseEngine(kErrKeyLength);
  const uint8_t* key = KeyBytes(b, b.iKeyLength);
  const uint8_t* iv = mode == Mode::kCbc ? Iv(b) : nullptr;
  Padding padding = mode == Mode::kCbc ? Padding::kBlowfishCbc : Padding::kBlowfishEcb;
  return std::make_unique<BlockEngine<Blowfish>>(Encrypting(b), mode, padding, iv, false, key,
                                                 static_cast<size_t>(b.iKeyLength));
}

std::unique_ptr<CipherEngine> MakeBlowfishEcb(tdVKRCRYPT& b) { return MakeBlowfish(b, Mode::kEcb); }
std::unique_ptr<CipherEngine> MakeBlowfishCbc(tdVKRCRYPT& b) { return MakeBlowfish(b, Mode::kCbc); }

std::unique_ptr<CipherEngine> MakeRc4(tdVKRCRYPT& b) {
  if (b.iKeyLength == 0) RaiseEngine(kErrKeyLength);
  return std::make_unique<Rc4Engine>(KeyBytes(b, b.iKeyLength), b.iKeyLength, kRc4Discard);
}

std::unique_ptr<CipherEngine> MakeExportRc4(tdVKRCRYPT& b) {
  KeyBytes(b, 8);  // before the reduction writes the caller's key
  auto* key = static_cast<uint8_t*>(b.pKey);
  ReduceExportKey(key);
  return std::make_unique<Rc4Engine>(key, 8, 0);
}

bool RegisterSymmetricMethods() {
  RegisterCipherMethod(VKR_METHOD_DES_CBC, &MakeDes);
  RegisterCipherMethod(VKR_METHOD_RC4, &MakeRc4);
  RegisterCipherMethod(VKR_METHOD_RC5, &MakeRc5);
  RegisterCipherMethod(VKR_METHOD_BLOWFISH, &MakeBlowfishEcb);
  RegisterCipherMethod(VKR_METHOD_TRIPLE_DES, &MakeTripleDes);
  RegisterCipherMethod(VKR_METHOD_INTL_RC4, &MakeExportRc4);
  RegisterCipherMethod(VKR_METHOD_INTL_DES, &MakeExportDes);
  RegisterCipherMethod(VKR_METHOD_BLOWFISH_CBC, &MakeBlowfishCbc);
  return true;
}

const bool registered = RegisterSymmetricMethods();

}  // namespace

void ReduceExportKey(uint8_t key[8]) {
  for (int i = 0; i < 8; i += 2) {
    key[i] &= 0x0e;
    key[i + 1] &= 0xfe;
  }
}

}  // namespace vkr::crypto
