// HMAC (RFC 2104) over any digest with Init/Update/Final and the block and
// digest sizes as constants: SHA-256 for the log's chain; the tests run the
// same code over MD5 against the published vectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvaudit {

template <class Hash>
class Hmac {
 public:
  static constexpr size_t kDigestSize = Hash::kDigestSize;
  using Digest = std::array<uint8_t, kDigestSize>;

  Hmac(const void* key, size_t key_len) {
    uint8_t block[Hash::kBlockSize] = {};
    if (key_len > Hash::kBlockSize) {
      // Keys longer than a block are replaced by their digest.
      Hash h;
      h.Update(key, key_len);
      h.Final(block);
    } else if (key_len) {
      std::memcpy(block, key, key_len);
    }
    for (size_t i = 0; i < Hash::kBlockSize; ++i) {
      ipad_[i] = block[i] ^ 0x36;
      opad_[i] = block[i] ^ 0x5c;
    }
    std::memset(block, 0, sizeof block);
    Reset();
  }
  ~Hmac() {
    std::memset(ipad_, 0, sizeof ipad_);
    std::memset(opad_, 0, sizeof opad_);
  }

  void Reset() {
    inner_.Init();
    inner_.Update(ipad_, sizeof ipad_);
  }
  void Update(const void* data, size_t n) { inner_.Update(data, n); }
  // Writes the tag and starts a new message under the same key.
  void Final(uint8_t out[kDigestSize]) {
    uint8_t inner[kDigestSize];
    inner_.Final(inner);
    Hash outer;
    outer.Update(opad_, sizeof opad_);
    outer.Update(inner, sizeof inner);
    outer.Final(out);
    Reset();
  }
  Digest Final() {
    Digest d;
    Final(d.data());
    return d;
  }

 private:
  uint8_t ipad_[Hash::kBlockSize];
  uint8_t opad_[Hash::kBlockSize];
  Hash inner_;
};

}  // namespace orvaudit
