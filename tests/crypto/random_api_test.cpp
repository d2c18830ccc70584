#include <gtest/gtest.h>

#include <time.h>

#include <cstring>
#include <set>
#include <string>

#include "core/crypto/md5.h"
#include "core/crypto/random.h"
#include "tests/support/test_support.h"
#include "vkr/vkr.h"

namespace {

TEST(RandomApi, RandomStaysBelowTheModulusAndZeroIsSafe) {
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(VKRRandom(1), 0u);
    EXPECT_LT(VKRRandom(6), 6u);
  }
  EXPECT_EQ(VKRRandom(0), 0u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 600; ++i) seen.insert(VKRRandom(6));
  EXPECT_EQ(seen.size(), 6u);
}

TEST(RandomApi, RandomKeysComeFromTheSessionGenerator) {
  uint8_t a[40] = {}, b[40] = {};
  tdVKRVALIDATE st{};
  ASSERT_TRUE(VKRCreateRandomKey(a, sizeof a, &st));
  ASSERT_TRUE(VKRCreateRandomKey(b, sizeof b, &st));
  EXPECT_NE(0, std::memcmp(a, b, sizeof a));

  // With a generator of known state installed, the key is its output.
  auto clock = [] { return 5u; };
  vkr::crypto::Random mine(vkr::crypto::Random::Unstirred{}, clock), twin(vkr::crypto::Random::Unstirred{}, clock);
  vkr::crypto::InstallSessionRandom(&mine);
  ASSERT_TRUE(VKRCreateRandomKey(a, 24, &st));
  vkr::crypto::InstallSessionRandom(nullptr);
  twin.Fill(b, 24);
  EXPECT_EQ(0, std::memcmp(a, b, 24));
}

TEST(RandomApi, UuidIsMd5OfNameFieldAndTick) {
  uint8_t id1[20], id2[20];
  std::memset(id1, 0xCC, sizeof id1);
  tdVKRVALIDATE st{};
  ASSERT_TRUE(VKRGenerateUUID("alice", id1, &st));
  ASSERT_TRUE(VKRGenerateUUID("alice", id2, &st));
  EXPECT_NE(0, std::memcmp(id1, id2, 16)) << "same name, consecutive calls";
  for (int i = 16; i < 20; ++i) EXPECT_EQ(id1[i], 0);

  // The identifier is MD5 of the 100-byte name field and some 4-byte tick:
  // find the tick near now that reproduces it.
  uint8_t field[104] = {};
  std::memcpy(field, "alice", 5);
  // The tick of id2 lies within a few milliseconds of the monotonic clock.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint32_t now = static_cast<uint32_t>((static_cast<uint64_t>(ts.tv_sec) * 1000000000u + ts.tv_nsec) / 1000000u);
  bool found = false;
  for (uint32_t t = now - 5000; t != now + 5000 && !found; ++t) {
    for (int i = 0; i < 4; ++i) field[100 + i] = static_cast<uint8_t>(t >> (8 * i));
    uint8_t d[16];
    vkr::crypto::Md5::Hash(field, sizeof field, d);
    found = std::memcmp(d, id2, 16) == 0;
  }
  EXPECT_TRUE(found);
}

}  // namespace
