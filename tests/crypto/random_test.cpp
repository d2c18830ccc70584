/*
 * Exercises the Random generator with an injected clock. Generators built with the Unstirred tag
 * and the same clock give the same stream after the same Stir calls, so any difference can be
 * pinned on a stir, the clock or fresh seeding. The tests also require that Fill output does not
 * depend on how draws are split and that a forked child does not repeat its parent. Finally, the
 * session generator must be replaceable and restorable.
 */
#include "core/crypto/random.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using vkr::crypto::Random;

// A constant tick, so that two generators differ only in what is stirred into them.
uint32_t FixedClock() { return 0x12345678; }

std::vector<uint8_t> Draw(Random& r, size_t n) {
  std::vector<uint8_t> v(n);
  r.Fill(v.data(), n);
  return v;
}

TEST(Random, SameStirsGiveSameStreamWhateverTheDrawSizes) {
  Random a(Random::Unstirred{}, &FixedClock), b(Random::Unstirred{}, &FixedClock);
  const uint8_t key[] = "material";
  a.Stir(key, sizeof key);
  b.Stir(key, sizeof key);
  auto whole = Draw(a, 100);
  std::vector<uint8_t> pieces;
  // The pieces add up to 100 bytes, and sizes on either side of 16 split the stream at different
  // points than the single draw.
  for (size_t n : {1, 15, 16, 3, 33, 32}) {
    auto part = Draw(b, n);
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(whole, pieces);
}

TEST(Random, EveryStirChangesTheStream) {
  Random a(Random::Unstirred{}, &FixedClock), b(Random::Unstirred{}, &FixedClock);
  const uint8_t x[] = {1}, y[] = {2};
  a.Stir(x, 1);
  b.Stir(y, 1);
  EXPECT_NE(Draw(a, 16), Draw(b, 16));
  // A stir between draws also discards output buffered from the old state.
  Random c(Random::Unstirred{}, &FixedClock), d(Random::Unstirred{}, &FixedClock);
  // Both generators draw 4 bytes first, so only the stir separates their next 12.
  Draw(c, 4);
  Draw(d, 4);
  c.Stir(x, 1);
  EXPECT_NE(Draw(c, 12), Draw(d, 12));
}

TEST(Random, TheClockIsPartOfEveryStir) {
  Random a(Random::Unstirred{}, &FixedClock);
  Random b(Random::Unstirred{}, [] { return 0x12345679u; });
  a.Stir(nullptr, 0);
  b.Stir(nullptr, 0);
  EXPECT_NE(Draw(a, 16), Draw(b, 16));
}

TEST(Random, FreshGeneratorsDifferAndLookUniform) {
  Random a, b;
  auto x = Draw(a, 4096), y = Draw(b, 4096);
  EXPECT_NE(x, y);
  size_t ones = 0;
  for (uint8_t v : x) ones += std::popcount(v);
  // 32768 bits: the count of ones lies far inside +-1% for a sound source.
  EXPECT_NEAR(static_cast<double>(ones), 16384.0, 330.0);
  // The output never repeats a 16-byte block.
  for (size_t i = 16; i < x.size(); i += 16)
    EXPECT_NE(0, std::memcmp(x.data() + i - 16, x.data() + i, 16));
}

TEST(Random, ForkedChildDoesNotRepeatItsParent) {
  Random r;
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  int status = orvtest::RunInChild([&] {
    uint8_t buf[16];
    r.Fill(buf, sizeof buf);
    // The child's bytes come back over the pipe, and a short write makes its status 1.
    return write(fds[1], buf, sizeof buf) == 16 ? 0 : 1;
  });
  ASSERT_EQ(status, 0);
  uint8_t child[16];
  ASSERT_EQ(16, read(fds[0], child, sizeof child));
  close(fds[0]);
  close(fds[1]);
  uint8_t parent[16];
  r.Fill(parent, sizeof parent);
  EXPECT_NE(0, std::memcmp(child, parent, 16));
}

TEST(Random, SessionGeneratorCanBeInstalledAndRemoved) {
  Random& own = vkr::crypto::SessionRandom();
  Random mine(Random::Unstirred{}, &FixedClock);
  vkr::crypto::InstallSessionRandom(&mine);
  EXPECT_EQ(&vkr::crypto::SessionRandom(), &mine);
  vkr::crypto::InstallSessionRandom(nullptr);
  // Installing nullptr puts back the generator that SessionRandom returned at first.
  EXPECT_EQ(&vkr::crypto::SessionRandom(), &own);
}

}  // namespace
