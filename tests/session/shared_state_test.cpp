// The logged-on user and the cache names in the shared state, within one
// view and across processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "core/base/exception.h"
#include "core/session/kernel.h"
#include "core/session/shared_state.h"
#include "core/users/user.h"
#include "tests/support/test_support.h"
#include "vkr/vkr.h"

namespace {

namespace ss = vkr::shared_state;
using View = std::array<uint8_t, ss::kSize>;

// Zero everywhere except the two cache names, each 12 characters at 116 and 129 with a zero byte
// after it.
View Initial() {
  View v{};
  std::memcpy(v.data() + 116, "VKR00000.USR", 12);
  std::memcpy(v.data() + 129, "VKR00000.MIN", 12);
  return v;
}

TEST(SharedStateView, LoggedOnUserLayout) {
  View view = Initial();
  vkr::CVKRUser user;
  // A view whose first byte is 0 reads as nobody logged on.
  EXPECT_FALSE(ss::ReadLoggedOnUser(view.data(), user)) << "first byte 0: nobody logged on";

  user.SetName("alice");
  for (int i = 0; i < 16; ++i) user.m_passwordHash[i] = static_cast<uint8_t>(0xF0 + i);
  ss::WriteLoggedOnUser(view.data(), user);
  View expect = Initial();
  std::memcpy(expect.data(), "ALICE", 5);
  for (int i = 0; i < 16; ++i) expect[100 + i] = static_cast<uint8_t>(0xF0 + i);
  // The name is stored upper-cased from byte 0, and the 16 hash bytes go to 100 to 115. Every
  // other byte must equal the initial view.
  EXPECT_EQ(orvtest::ToHex(view.data(), view.size()), orvtest::ToHex(expect.data(), expect.size()));

  // A shorter name later leaves no trace of the longer one.
  user.SetName("bo");
  ss::WriteLoggedOnUser(view.data(), user);
  vkr::CVKRUser back;
  ASSERT_TRUE(ss::ReadLoggedOnUser(view.data(), back));
  // Reading back "BO" means the write cleared the rest of the earlier "ALICE".
  EXPECT_EQ(back.Name(), "BO");
  EXPECT_EQ(back.m_passwordHash, user.m_passwordHash);
}

TEST(SharedStateView, HundredCharacterNameStopsBeforeTheHash) {
  View view = Initial();
  vkr::CVKRUser user;
  user.SetName(std::string(100, 'x'));
  user.m_passwordHash.fill(0x41);  // letters: a reader that overran would take them into the name
  ss::WriteLoggedOnUser(view.data(), user);
  // The 100-character name fills bytes 0 to 99 with no terminator before the hash at 100, so the
  // reader must stop after 100 characters.
  EXPECT_EQ(view[99], 'X');
  vkr::CVKRUser back;
  ASSERT_TRUE(ss::ReadLoggedOnUser(view.data(), back));
  EXPECT_EQ(back.Name(), std::string(100, 'X'));
  EXPECT_EQ(back.m_passwordHash, user.m_passwordHash);
}

TEST(SharedStateView, CacheNames) {
  View view = Initial();
  EXPECT_EQ(ss::ReadCacheName(view.data(), ss::Cache::kUser), "VKR00000.USR");
  EXPECT_EQ(ss::ReadCacheName(view.data(), ss::Cache::kMini), "VKR00000.MIN");
  ss::WriteCacheName(view.data(), ss::Cache::kUser, "VKR00042.USR");
  ss::WriteCacheName(view.data(), ss::Cache::kMini, "VKR65535.MIN");
  EXPECT_EQ(ss::ReadCacheName(view.data(), ss::Cache::kUser), "VKR00042.USR");
  EXPECT_EQ(ss::ReadCacheName(view.data(), ss::Cache::kMini), "VKR65535.MIN");
  // The byte after each 12-character slot stays zero.
  EXPECT_EQ(view[128], 0);
  EXPECT_EQ(view[141], 0);
  // A 13-character name throws and leaves the previous name in place.
  EXPECT_THROW(ss::WriteCacheName(view.data(), ss::Cache::kMini, "VKR123456.MIN"), CVKRException);
  EXPECT_EQ(ss::ReadCacheName(view.data(), ss::Cache::kMini), "VKR65535.MIN");
}

class SharedStateTest : public orvtest::RootTest {
 protected:
  void TearDown() override {
    tdVKRVALIDATE v{};
    VKRTerm(&v);
    orvtest::RootTest::TearDown();
  }
};

TEST_F(SharedStateTest, WithoutASectionNothingIsReadAndWritingStillSucceeds) {
  vkr::CVKRKernel kernel;  // never started: no shared state
  vkr::CVKRUser user;
  user.SetName("zed");
  // Without a section, reading returns false and leaves the passed user as it was: still "ZED",
  // upper-cased by SetName.
  EXPECT_FALSE(vkr::GetLoggedOnUser(kernel, user));
  EXPECT_EQ(user.Name(), "ZED");
  // Writing the logged-on user reports success even though there is nothing to write to, while
  // both cache-name calls throw.
  EXPECT_TRUE(vkr::SetLoggedOnUser(kernel, user));
  try {
    vkr::GetCacheName(kernel, ss::Cache::kUser);
    FAIL();
  } catch (const CVKRException& e) {
    // FAIL() is reached only if no exception is thrown. The catch then checks that the code is
    // VKR_BADAREA.
    EXPECT_EQ(e.Code(), VKR_BADAREA);
  }
  EXPECT_THROW(vkr::SetCacheName(kernel, ss::Cache::kMini, "VKR00001.MIN"), CVKRException);
}

TEST_F(SharedStateTest, SessionReadsWhatItWrote) {
  tdVKRVALIDATE v{};
  VKRInit(&v);  // no databases here; the shared state opens regardless
  ASSERT_TRUE(vkr::Kernel().HasSharedState());
  vkr::CVKRUser user;
  EXPECT_FALSE(vkr::GetLoggedOnUser(vkr::Kernel(), user));
  EXPECT_EQ(vkr::GetCacheName(vkr::Kernel(), ss::Cache::kUser), "VKR00000.USR");
  EXPECT_EQ(vkr::GetCacheName(vkr::Kernel(), ss::Cache::kMini), "VKR00000.MIN");
  user.SetName("carol");
  user.m_passwordHash.fill(7);
  EXPECT_TRUE(vkr::SetLoggedOnUser(vkr::Kernel(), user));
  vkr::SetCacheName(vkr::Kernel(), ss::Cache::kUser, "VKR00003.USR");
  vkr::CVKRUser back;
  ASSERT_TRUE(vkr::GetLoggedOnUser(vkr::Kernel(), back));
  EXPECT_EQ(back.Name(), "CAROL");
  EXPECT_EQ(back.m_passwordHash, user.m_passwordHash);
  EXPECT_EQ(vkr::GetCacheName(vkr::Kernel(), ss::Cache::kUser), "VKR00003.USR");
  // Writing the user cache name leaves the mini cache name at its initial value.
  EXPECT_EQ(vkr::GetCacheName(vkr::Kernel(), ss::Cache::kMini), "VKR00000.MIN");
}

// Pipes to step two processes through the scenario.
struct Pipe {
  int fd[2];
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  // Both processes inherit the descriptors across the fork, and each closes its own copies.
  ~Pipe() { close(fd[0]), close(fd[1]); }
  // (void)! discards write's result. Wait returns false when the read fails or reaches end of
  // file.
  void Signal() { (void)!write(fd[1], "x", 1); }
  bool Wait() {
    char c;
    return read(fd[0], &c, 1) == 1;
  }
};

TEST_F(SharedStateTest, AnotherProcessReadsTheLoggedOnUser) {
  Pipe written, done;
  // Process A starts a session, publishes its user and holds the section
  // until B has looked.
  int a = orvtest::StartChild([&] {
    tdVKRVALIDATE v{};
    VKRInit(&v);
    vkr::CVKRUser user;
    // A mixed-case name is stored upper-cased, which B checks as "ALICE". The hash bytes i × 17
    // run from 0 to 255.
    user.SetName("Alice");
    for (int i = 0; i < 16; ++i) user.m_passwordHash[i] = static_cast<uint8_t>(i * 17);
    if (!vkr::SetLoggedOnUser(vkr::Kernel(), user)) return 1;
    written.Signal();
    done.Wait();
    VKRTerm(&v);
    return 0;
  });
  ASSERT_TRUE(written.Wait());
  int b = orvtest::RunInChild([] {
    tdVKRVALIDATE v{};
    VKRInit(&v);
    vkr::CVKRUser user;
    if (!vkr::GetLoggedOnUser(vkr::Kernel(), user)) return 1;
    if (user.Name() != "ALICE") return 2;
    for (int i = 0; i < 16; ++i)
      if (user.m_passwordHash[i] != static_cast<uint8_t>(i * 17)) return 3;
    VKRTerm(&v);
    return 0;
  });
  // done is signalled only after B's run has ended, so A holds the section for all of B's reading.
  done.Signal();
  EXPECT_EQ(b, 0);
  EXPECT_EQ(orvtest::WaitChild(a), 0);

  // Every holder has gone: the next session starts from an empty section.
  int c = orvtest::RunInChild([] {
    tdVKRVALIDATE v{};
    VKRInit(&v);
    vkr::CVKRUser user;
    if (vkr::GetLoggedOnUser(vkr::Kernel(), user)) return 1;
    if (vkr::GetCacheName(vkr::Kernel(), ss::Cache::kUser) != "VKR00000.USR") return 2;
    if (vkr::GetCacheName(vkr::Kernel(), ss::Cache::kMini) != "VKR00000.MIN") return 3;
    VKRTerm(&v);
    return 0;
  });
  EXPECT_EQ(c, 0);
}

}  // namespace
