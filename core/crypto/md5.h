// MD5 message digest (RFC 1321). A plain value object: the session keeps one,
// signatures and the hash entry points make their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vkr::crypto {

class Md5 {
 public:
  static constexpr size_t kDigestSize = 16;
  static constexpr size_t kBlockSize = 64;
  using Digest = std::array<uint8_t, kDigestSize>;

  Md5() { Init(); }

  void Init();
  void Update(const void* data, size_t n);
  void Update(std::span<const uint8_t> data) { Update(data.data(), data.size()); }
  // Pads, writes the 16-byte digest and leaves the object re-initialised.
  void Final(uint8_t out[kDigestSize]);
  Digest Final() {
    Digest d;
    Final(d.data());
    return d;
  }

  // One-shot digest.
  static void Hash(const void* data, size_t n, uint8_t out[kDigestSize]);
  static Digest Hash(std::span<const uint8_t> data) {
    Digest d;
    Hash(data.data(), data.size(), d.data());
    return d;
  }

  // The running state, for callers that keep it in records of their own:
  // chaining words A..D, the message length in bits and the pending bytes
  // (bit_count / 8 % 64 of them are meaningful).
  struct State {
    uint32_t abcd[4];
    uint64_t bit_count;
    uint8_t pending[kBlockSize];
  };
  const State& state() const { return state_; }
  void set_state(const State& s) { state_ = s; }

 private:
  State state_;
};

// Runs the compression function over whole 64-byte blocks.
void Md5Blocks(uint32_t abcd[4], const uint8_t* data, size_t blocks);

}  // namespace vkr::crypto
