// SHA-256 (FIPS 180-4): the digest under the audit log's chain.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvaudit {

class Sha256 {
 public:
  static constexpr size_t kDigestSize = 32;
  static constexpr size_t kBlockSize = 64;
  using Digest = std::array<uint8_t, kDigestSize>;

  Sha256() { Init(); }
  void Init();
  void Update(const void* data, size_t n);
  // Pads, writes the digest and leaves the object re-initialised.
  void Final(uint8_t out[kDigestSize]);

  static Digest Hash(const void* data, size_t n) {
    Sha256 h;
    h.Update(data, n);
    Digest d;
    h.Final(d.data());
    return d;
  }

 private:
  uint32_t h_[8];
  uint64_t length_;  // bytes hashed so far
  uint8_t pending_[kBlockSize];
};

}  // namespace orvaudit
