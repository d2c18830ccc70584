// The library's random generator: an MD5-based deterministic generator whose
// 128-bit state absorbs everything stirred into it; output blocks are digests
// of the state, which moves on after every 16 bytes so that earlier output
// cannot be recomputed from a later state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/crypto/random_source.h"

namespace vkr::crypto {

class Random final : public RandomSource {
 public:
  using ClockFn = uint32_t (*)();

  // Ready for use: stirred with the kernel's random bytes, the local date
  // and time, the clocks and the process identity.
  Random();

  // Starts from an all-zero state with nothing stirred in; clock supplies
  // the seconds mixed into every stir (the C runtime clock when null).
  struct Unstirred {};
  explicit Random(Unstirred, ClockFn clock = nullptr);

  ~Random() override;
  Random(const Random&) = delete;
  Random& operator=(const Random&) = delete;

  // Mixes the current time (4 bytes) and then the given bytes into the state.
  void Stir(const uint8_t* data, size_t n);

  void Fill(uint8_t* out, size_t n) override;
  uint32_t NextU32();

 private:
  void StirLocked(const uint8_t* data, size_t n);
  void NextBlockLocked();

  std::mutex mu_;
  ClockFn clock_;
  uint8_t state_[16] = {};
  uint8_t block_[16] = {};
  size_t block_left_ = 0;
  uint64_t counter_ = 0;
  uint32_t pid_ = 0;
  bool watch_fork_ = false;
};

// The process-wide generator behind VKRRandom, VKRCreateRandomKey and the
// key and padding material of the library. The session installs the one it
// owns for its lifetime; until then (and after it uninstalls) a generator of
// the library's own, created on first use, answers.
Random& SessionRandom();
// Installs r as the process-wide generator; nullptr goes back to the
// library's own. r must outlive its installation.
void InstallSessionRandom(Random* r);

}  // namespace vkr::crypto
