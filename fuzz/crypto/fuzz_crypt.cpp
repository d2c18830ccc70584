// Fuzz target: the Base64 decoder and the streaming cipher calls in the
// decrypt direction. Every output buffer is followed by guard bytes that
// must come back untouched; leaks and sanitizer reports are faults.
//
// Input: byte 0 % 3 selects the call (0: VKRDecode, 1: the cipher calls,
// 2: any public call with random field values).
//   Decode: u16 capacity, then the text (NUL-terminated copy).
//   Cipher: method (1000 + b % 15), key length, that many key bytes, 8 IV
//   bytes, then pieces of [u8 input length][u16 capacity][input], each one
//   Update; Final gets the capacity of the last piece header.
//   Fields: a call number, then the fields of its block. Every buffer is
//   exactly as long as the length field that describes it says; handle
//   fields point at a live handle, at a finished one, or at plain bytes.
//
// Run: build/fuzz/fuzz/fuzz_crypt CORPUS_DIR -max_total_time=480 -rss_limit_mb=2048
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/crypto/handle_registry.h"
#include "core/crypto/rsa_keygen.h"
#include "vkr/vkr.h"

namespace {

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint8_t U8() { return pos_ < n_ ? d_[pos_++] : 0; }
  uint16_t U16() {
    uint16_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  // Up to n bytes (fewer at the end of the input), in their own allocation.
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, n_ - pos_);
    std::vector<uint8_t> v(d_ + pos_, d_ + pos_ + n);
    pos_ += n;
    return v;
  }
  size_t Left() const { return n_ - pos_; }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

// An output buffer of `capacity` bytes and guard bytes behind it.
struct Output {
  explicit Output(size_t capacity) : capacity(capacity), bytes(capacity + kGuard, kGuardByte) {}
  uint8_t* data() { return bytes.data(); }
  void Check(size_t reported) const {
    for (size_t i = capacity; i < bytes.size(); ++i)
      if (bytes[i] != kGuardByte) std::abort();  // written past the capacity
    if (reported > capacity) std::abort();       // claims more than fits
  }
  size_t capacity;
  std::vector<uint8_t> bytes;
};

void FuzzDecode(Reader& in) {
  uint16_t capacity = in.U16();
  std::vector<uint8_t> text = in.Bytes(in.Left());
  text.push_back(0);
  Output out(capacity);
  tdVKRCRYPT b{};
  b.pInput = text.data();
  b.iInputLength = static_cast<uint16_t>(text.size() - 1);
  b.pOutput = out.data();
  b.iOutputCapacity = capacity;
  tdVKRVALIDATE status{};
  VKRDecode(&b, &status);
  out.Check(b.iOutputLength);
}

class FixedRandom : public vkr::crypto::RandomSource {
 public:
  void Fill(uint8_t* out, size_t n) override {
    for (size_t i = 0; i < n; ++i) {
      s_ ^= s_ << 13, s_ ^= s_ >> 7, s_ ^= s_ << 17;
      out[i] = static_cast<uint8_t>(s_ >> 24);
    }
  }

 private:
  uint64_t s_ = 0x9E3779B97F4A7C15ull;
};

vkr::crypto::RsaKeyHandle& RsaKey() {
  static vkr::crypto::RsaKeyHandle key = [] {
    FixedRandom rng;
    return vkr::crypto::GenerateRsaKey(512, rng);
  }();
  return key;
}

void FuzzCipher(Reader& in) {
  uint16_t method = static_cast<uint16_t>(1000 + in.U8() % 15);
  uint8_t key_length = in.U8();
  // Exactly as many key bytes as the length says: a read past them is a report.
  std::vector<uint8_t> key = in.Bytes(key_length);
  key.resize(key_length);
  std::vector<uint8_t> iv = in.Bytes(8);
  iv.resize(8);

  tdVKRCRYPT b{};
  b.iMethod = method;
  b.iDirection = 0;
  bool rsa = method == VKR_METHOD_RSA_PUBLIC || method == VKR_METHOD_RSA_PRIVATE;
  vkr::crypto::ScopedHandle live(&RsaKey());
  b.pKey = rsa ? static_cast<void*>(&RsaKey()) : static_cast<void*>(key.data());
  b.iKeyLength = key_length;
  b.pIV = iv.data();
  tdVKRVALIDATE status{};
  if (!VKRCryptoInit(&b, &status)) return;

  uint16_t capacity = 0;
  while (in.Left() > 0) {
    uint8_t length = in.U8();
    capacity = in.U16() % 1024;
    std::vector<uint8_t> piece = in.Bytes(length);
    Output out(capacity);
    b.pInput = piece.empty() ? nullptr : piece.data();
    b.iInputLength = static_cast<uint16_t>(piece.size());
    b.pOutput = out.data();
    b.iOutputCapacity = capacity;
    tdVKRVALIDATE st{};
    bool ok = VKRCryptoUpdate(&b, &st);
    out.Check(b.iOutputLength);
    if (!ok) break;
  }
  Output out(capacity);
  b.pOutput = out.data();
  b.iOutputCapacity = capacity;
  tdVKRVALIDATE st{};
  VKRCryptoFinal(&b, &st);
  out.Check(b.iOutputLength);
  // Final ends the state, whatever happened before it.
  if (b.hCipher) std::abort();
}

// A handle field as a confused caller fills it: a live handle, one that
// has been finished, or bytes that are no handle at all.
void* HandleField(Reader& in, void* live, std::vector<uint8_t>& junk) {
  static tdVKRCRYPT finished = [] {
    tdVKRCRYPT b{};
    uint8_t key[8] = {1};
    b.iMethod = VKR_METHOD_RC4;
    b.pKey = key;
    b.iKeyLength = sizeof key;
    tdVKRVALIDATE st{};
    VKRCryptoInit(&b, &st);
    void* state = b.hCipher;
    VKRCryptoFinal(&b, &st);
    b.hCipher = state;  // the pointer a careless caller keeps
    return b;
  }();
  switch (in.U8() % 4) {
    case 0: return live;
    case 1: return finished.hCipher;
    case 2: return junk.empty() ? nullptr : junk.data();
    default: return nullptr;
  }
}

void FuzzFields(Reader& in) {
  uint8_t call = in.U8();
  tdVKRCRYPT b{};
  b.iMethod = in.U16();
  if (in.U8() & 1) b.iMethod = static_cast<uint16_t>(1000 + b.iMethod % 16);
  b.iDirection = in.U8() & 1;
  std::vector<uint8_t> key = in.Bytes(in.U8());
  std::vector<uint8_t> iv = in.Bytes(8);
  std::vector<uint8_t> input = in.Bytes(in.U16() % 4096);
  uint16_t capacity = in.U16() % 4096;
  std::vector<uint8_t> junk = in.Bytes(64);
  Output out(capacity);
  b.pKey = key.empty() ? nullptr : key.data();
  b.iKeyLength = static_cast<uint16_t>(key.size());
  b.pIV = iv.size() == 8 ? iv.data() : nullptr;
  b.pInput = input.empty() ? nullptr : input.data();
  b.iInputLength = static_cast<uint16_t>(input.size());
  b.pOutput = out.data();
  b.iOutputCapacity = capacity;
  vkr::crypto::ScopedHandle live(&RsaKey());
  tdVKRVALIDATE st{};
  switch (call % 12) {
    case 0:
      if (VKRCryptoInit(&b, &st)) {
        VKRCryptoUpdate(&b, &st);
        out.Check(b.iOutputLength);
        VKRCryptoFinal(&b, &st);
      }
      break;
    case 1:
      b.hCipher = HandleField(in, nullptr, junk);
      VKRCryptoUpdate(&b, &st);
      break;
    case 2:
      b.hCipher = HandleField(in, nullptr, junk);
      VKRCryptoFinal(&b, &st);
      break;
    case 3:
      b.iMethod = in.U8() & 1 ? VKR_METHOD_RSA_PUBLIC : VKR_METHOD_RSA_PRIVATE;
      b.pKey = HandleField(in, &RsaKey(), junk);
      if (VKRCryptoInit(&b, &st)) {
        VKRCryptoUpdate(&b, &st);
        VKRCryptoFinal(&b, &st);
      }
      break;
    case 4:
      b.pKey = HandleField(in, &RsaKey(), junk);
      if (in.U8() & 1) VKRSignatureCreate(&b, &st);
      else VKRSignatureVerify(&b, &st);
      break;
    case 5:
      b.hCipher = HandleField(in, nullptr, junk);
      if (in.U8() & 1) VKRSignatureUpdate(&b, &st), VKRSignatureFinal(&b, &st);
      else VKRVerifyUpdate(&b, &st), VKRVerifyFinal(&b, &st);
      break;
    case 6:
      if (in.U8() & 1) VKRSignatureCreateBER(&b, &st);
      else VKRSignatureVerifyBER(&b, &st);
      break;
    case 7:
      if (in.U8() & 1) VKREncryptPublicKey(&b, &st);
      else VKRDecryptPrivateKey(&b, &st);
      break;
    case 8:
      if (in.U8() & 1) {
        VKREncode(&b, &st);
      } else {
        // The text to decode is a C string; its length field is not used.
        input.push_back(0);
        b.pInput = input.data();
        VKRDecode(&b, &st);
      }
      break;
    case 9: {
      bool rc4 = in.U8() & 1;
      if (b.iDirection) rc4 ? VKREncryptRC4(&b, &st) : VKREncryptBlowfish(&b, &st);
      else rc4 ? VKRDecryptRC4(&b, &st) : VKRDecryptBlowfish(&b, &st);
      break;
    }
    case 10: {
      tdVKRHASH h{};
      h.pInput = b.pInput;
      h.iInputLength = b.iInputLength;
      Output digest(16);
      h.pOutput = digest.data();
      // A state carried over from the caller's own bytes.
      constexpr size_t kState = offsetof(tdVKRHASH, aulState);
      if (!junk.empty())
        std::memcpy(reinterpret_cast<uint8_t*>(&h) + kState, junk.data(), std::min(junk.size(), sizeof h - kState));
      VKRHashUpdate(&h, &st);
      VKRHashFinal(&h, &st);
      digest.Check(16);
      break;
    }
    default: {
      std::vector<uint8_t> list(capacity);
      VKRMethodList(list.empty() ? nullptr : list.data(), capacity, &st);
      VKRCreateRandomKey(out.data(), capacity, &st);
      tdVKRMETHODINFO info;
      VKRMethodInfo(&info, b.iMethod);
      break;
    }
  }
  out.Check(0);
  // A state the call made and did not finish is the caller's to end.
  if (b.hCipher && (vkr::crypto::IsLiveHandle(b.hCipher, vkr::crypto::HandleKind::kCipherState) ||
                    vkr::crypto::IsLiveHandle(b.hCipher, vkr::crypto::HandleKind::kSignatureState))) {
    b.pOutput = out.data();
    b.iOutputCapacity = capacity;
    if (call % 12 == 5 || call % 12 == 4) VKRSignatureFinal(&b, &st);
    else VKRCryptoFinal(&b, &st);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  Reader in(data, size);
  switch (in.U8() % 3) {
    case 0: FuzzDecode(in); break;
    case 1: FuzzCipher(in); break;
    default: FuzzFields(in); break;
  }
  return 0;
}
