// The shared-state layout, and a view shared by two processes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "core/session/exception.h"
#include "core/session/shared_state.h"
#include "core/users/user.h"
#include "tests/support/test_support.h"

namespace {

namespace ss = vkr::shared_state;

TEST(SharedState, InitialContent) {
  std::array<uint8_t, ss::kSize> view;
  view.fill(0xEE);
  ss::Initialise(view);
  std::array<uint8_t, ss::kSize> expect{};
  std::memcpy(expect.data() + 116, "VKR00000.USR", 12);
  std::memcpy(expect.data() + 129, "VKR00000.MIN", 12);
  EXPECT_EQ(orvtest::ToHex(view.data(), view.size()), orvtest::ToHex(expect.data(), expect.size()));
  EXPECT_EQ(ss::GetCacheName(view, ss::Cache::kUser), "VKR00000.USR");
  EXPECT_EQ(ss::GetCacheName(view, ss::Cache::kMini), "VKR00000.MIN");
  vkr::CVKRUser user;
  user.SetName("keep");
  EXPECT_FALSE(ss::GetLoggedOnUser(view, user));
  EXPECT_EQ(user.Name(), "KEEP");
}

TEST(SharedState, LoggedOnUserLayout) {
  std::array<uint8_t, ss::kSize> view;
  ss::Initialise(view);
  vkr::CVKRUser user;
  user.SetName("alice");
  for (int i = 0; i < 16; ++i) user.m_passwordHash[i] = static_cast<uint8_t>(0xF0 + i);
  ss::SetLoggedOnUser(view, user);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(view.data()), 6), std::string("ALICE\0", 6));
  EXPECT_EQ(view[99], 0);
  EXPECT_EQ(orvtest::ToHex(view.data() + 100, 16), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  EXPECT_EQ(ss::GetCacheName(view, ss::Cache::kUser), "VKR00000.USR") << "the cache names are not touched";

  // A shorter name later leaves no trace of the longer one.
  user.SetName("bo");
  ss::SetLoggedOnUser(view, user);
  vkr::CVKRUser back;
  ASSERT_TRUE(ss::GetLoggedOnUser(view, back));
  EXPECT_EQ(back.Name(), "BO");
  EXPECT_EQ(back.m_passwordHash, user.m_passwordHash);
}

TEST(SharedState, HundredCharacterNameStopsBeforeTheHash) {
  std::array<uint8_t, ss::kSize> view;
  ss::Initialise(view);
  vkr::CVKRUser user;
  user.SetName(std::string(100, 'x'));
  user.m_passwordHash.fill(0x41);  // letters: a name reader that overran would take them
  ss::SetLoggedOnUser(view, user);
  EXPECT_EQ(view[99], 'X');
  vkr::CVKRUser back;
  ASSERT_TRUE(ss::GetLoggedOnUser(view, back));
  EXPECT_EQ(back.Name(), std::string(100, 'X'));
  EXPECT_EQ(back.m_passwordHash, user.m_passwordHash);
}

TEST(SharedState, CacheNames) {
  std::array<uint8_t, ss::kSize> view;
  ss::Initialise(view);
  ss::SetCacheName(view, ss::Cache::kUser, "VKR00042.USR");
  ss::SetCacheName(view, ss::Cache::kMini, "VKR65535.MIN");
  EXPECT_EQ(ss::GetCacheName(view, ss::Cache::kUser), "VKR00042.USR");
  EXPECT_EQ(ss::GetCacheName(view, ss::Cache::kMini), "VKR65535.MIN");
  EXPECT_EQ(view[128], 0);
  EXPECT_EQ(view[141], 0);
  EXPECT_THROW(ss::SetCacheName(view, ss::Cache::kMini, "VKR123456.MIN"), CVKRException);
  EXPECT_EQ(ss::GetCacheName(view, ss::Cache::kMini), "VKR65535.MIN");
}

}  // namespace
