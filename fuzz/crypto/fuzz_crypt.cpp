// Fuzz target: the Base64 decoder and the streaming cipher calls in the
// decrypt direction. Every output buffer is followed by guard bytes that
// must come back untouched; leaks and sanitizer reports are faults.
//
// Input: byte 0 selects the call (even: VKRDecode, odd: the cipher calls).
//   Decode: u16 capacity, then the text (NUL-terminated copy).
//   Cipher: method (1000 + b % 15), key length, 16 key bytes, 8 IV bytes,
//   then pieces of [u8 input length][u16 capacity][input], each one Update;
//   Final gets the capacity of the last piece header.
//
// Run: build/fuzz/fuzz/fuzz_crypt CORPUS_DIR -max_total_time=480 -rss_limit_mb=2048
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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
  // DES and triple DES read 8 and 16 key bytes whatever the length says.
  std::vector<uint8_t> key = in.Bytes(std::max<size_t>(key_length, 16));
  key.resize(std::max<size_t>(key_length, 16));
  std::vector<uint8_t> iv = in.Bytes(8);
  iv.resize(8);

  tdVKRCRYPT b{};
  b.iMethod = method;
  b.iDirection = 0;
  bool rsa = method == VKR_METHOD_RSA_PUBLIC || method == VKR_METHOD_RSA_PRIVATE;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  Reader in(data, size);
  if (in.U8() & 1) FuzzCipher(in);
  else FuzzDecode(in);
  return 0;
}
