#include "core/crypto/random.h"

#include <cstring>

#include "core/crypto/md5.h"
#include "core/crypto/wipe.h"
#include "core/base/coding.h"
#include "platform/clock.h"
#include "platform/entropy.h"

namespace vkr::crypto {
namespace {

// Domain bytes keep the stir, output and advance digests apart.
constexpr uint8_t kStirTag = 0x53;
constexpr uint8_t kOutputTag = 0x4f;
constexpr uint8_t kAdvanceTag = 0x41;

uint32_t RuntimeClock() { return orv::ClockSeconds(); }

// The local date and time in the stored 8-byte date form.
void LocalDate(uint8_t out[8]) {
  orv::LocalTime t = orv::CurrentLocalTime();
  StoreLE16(out, static_cast<uint16_t>(t.year));
  out[2] = static_cast<uint8_t>(t.month);
  out[3] = static_cast<uint8_t>(t.day);
  out[4] = static_cast<uint8_t>(t.hour);
  out[5] = static_cast<uint8_t>(t.minute);
  out[6] = static_cast<uint8_t>(t.second);
  out[7] = static_cast<uint8_t>(t.milliseconds / 10);
}

}  // namespace

Random::Random() : clock_(&RuntimeClock) {
  std::lock_guard lock(mu_);
  // Kernel randomness carries the strength; the rest makes two generators
  // differ even if the kernel source were to fail.
  uint8_t material[64 + 8 + 8 + 4 + 4];
  std::memset(material, 0, sizeof material);
  bool have_system = orv::SystemRandomBytes(material, 64);
  LocalDate(material + 64);
  StoreLE64(material + 72, orv::MonotonicNanoseconds());
  pid_ = orv::ProcessId();
  StoreLE32(material + 80, pid_);
  StoreLE32(material + 84, have_system ? 1u : 0u);
  StirLocked(material, sizeof material);
  std::memset(material, 0, sizeof material);
  watch_fork_ = true;
}

Random::~Random() {
  Wipe(state_, sizeof state_);
  Wipe(block_, sizeof block_);
}

Random::Random(Unstirred, ClockFn clock) : clock_(clock ? clock : &RuntimeClock) {}

void Random::Stir(const uint8_t* data, size_t n) {
  std::lock_guard lock(mu_);
  StirLocked(data, n);
}

void Random::StirLocked(const uint8_t* data, size_t n) {
  uint8_t now[4];
  StoreLE32(now, clock_());
  Md5 md;
  md.Update(&kStirTag, 1);
  md.Update(state_, sizeof state_);
  md.Update(now, sizeof now);
  if (n) md.Update(data, n);
  md.Final(state_);
  // Output buffered from the old state must not outlive the stir.
  std::memset(block_, 0, sizeof block_);
  block_left_ = 0;
}

void Random::NextBlockLocked() {
  if (watch_fork_) {
    // A forked child starts with its parent's state; it must not repeat
    // the parent's output.
    uint32_t pid = orv::ProcessId();
    if (pid != pid_) {
      pid_ = pid;
      uint8_t material[36];
      std::memset(material, 0, sizeof material);
      orv::SystemRandomBytes(material, 32);
      StoreLE32(material + 32, pid);
      StirLocked(material, sizeof material);
      std::memset(material, 0, sizeof material);
    }
  }
  uint8_t count[8];
  StoreLE64(count, counter_++);
  Md5 md;
  md.Update(&kOutputTag, 1);
  md.Update(state_, sizeof state_);
  md.Update(count, sizeof count);
  md.Final(block_);
  md.Update(&kAdvanceTag, 1);
  md.Update(state_, sizeof state_);
  md.Update(count, sizeof count);
  md.Final(state_);
  block_left_ = sizeof block_;
}

void Random::Fill(uint8_t* out, size_t n) {
  std::lock_guard lock(mu_);
  while (n) {
    if (!block_left_) NextBlockLocked();
    size_t take = n < block_left_ ? n : block_left_;
    uint8_t* from = block_ + (sizeof block_ - block_left_);
    std::memcpy(out, from, take);
    std::memset(from, 0, take);
    block_left_ -= take;
    out += take;
    n -= take;
  }
}

uint32_t Random::NextU32() {
  uint8_t b[4];
  Fill(b, sizeof b);
  return LoadLE32(b);
}

namespace {
std::atomic<Random*> g_installed{nullptr};
}  // namespace

Random& SessionRandom() {
  if (Random* r = g_installed.load(std::memory_order_acquire)) return *r;
  static Random own;
  return own;
}

void InstallSessionRandom(Random* r) { g_installed.store(r, std::memory_order_release); }

}  // namespace vkr::crypto
