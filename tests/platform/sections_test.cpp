/*
 * Tests SharedSection, a named shared-memory region backed by the file that PathOf names, used
 * across child processes. Create either makes the section and runs the initialiser, or joins a
 * live one and reports created as false. Open joins only a live section. When the last holder lets
 * go the file is removed. A section left by a killed holder counts as dead and is made again from
 * fresh.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "platform/sections.h"
#include "tests/support/test_support.h"

namespace {

using orv::SharedSection;

class SectionsTest : public orvtest::RootTest {};

// The initialiser zeroes the whole region and writes a marker at the start, so readers can tell a
// fresh section from reused bytes.
void Stamp(uint8_t* p, size_t n) {
  std::memset(p, 0, n);
  std::memcpy(p, "fresh", 5);
}

bool FileExists(const std::string& name) { return access(SharedSection::PathOf(name).c_str(), F_OK) == 0; }

TEST_F(SectionsTest, CreateInitialisesOnceAndOpenSharesTheBytes) {
  bool created = false;
  auto a = SharedSection::Create("S.001", 142, Stamp, &created);
  ASSERT_TRUE(a);
  EXPECT_TRUE(created);
  // size() reports the requested 142 bytes, not a size rounded up for mapping.
  EXPECT_EQ(a->size(), 142u);
  EXPECT_TRUE(FileExists("S.001"));
  {
    auto view = a->Map();
    ASSERT_TRUE(view);
    EXPECT_EQ(std::memcmp(view.data(), "fresh", 5), 0);
    // This write goes through a view that ends at the closing brace, so the later reads show the
    // bytes outlast any one mapping.
    view.data()[100] = 0x5A;
  }
  // A second create while held opens the existing section without re-initialising.
  auto b = SharedSection::Create("S.001", 142, [](uint8_t* p, size_t) { p[100] = 0; }, &created);
  ASSERT_TRUE(b);
  EXPECT_FALSE(created);
  EXPECT_EQ(b->Map().data()[100], 0x5A);
  // Another process sees and changes the same bytes.
  EXPECT_EQ(orvtest::RunInChild([] {
              auto s = SharedSection::Open("S.001");
              if (!s) return 1;
              auto v = s->Map();
              if (v.data()[100] != 0x5A) return 2;
              v.data()[101] = 0x77;
              return 0;
            }),
            0);
  EXPECT_EQ(a->Map().data()[101], 0x77);
}

TEST_F(SectionsTest, LastHolderRemovesIt) {
  auto a = SharedSection::Create("S.002", 16, Stamp);
  ASSERT_TRUE(a);
  auto b = SharedSection::Open("S.002");
  ASSERT_TRUE(b);
  // Dropping the creator while another holder remains must not remove the file.
  a.reset();
  EXPECT_TRUE(FileExists("S.002")) << "still held by b";
  EXPECT_TRUE(SharedSection::Exists("S.002"));
  b.reset();
  // The last holder's release deletes the backing file, and Open fails after that.
  EXPECT_FALSE(FileExists("S.002"));
  EXPECT_FALSE(SharedSection::Open("S.002"));
}

TEST_F(SectionsTest, AHolderInAnotherProcessKeepsItAlive) {
  // ready lets the child report that Create has finished; go keeps the child holding until the
  // parent has done its checks.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  int pid = orvtest::StartChild([&] {
    auto s = SharedSection::Create("S.003", 32, Stamp);
    char c = s ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) return 3;
    if (read(go[0], &c, 1) != 1) return 4;
    // s lives until this return, so the child keeps its hold until the go byte arrives.
    return s ? 0 : 1;
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  {
    // The parent's own hold ends at the closing brace, which leaves the child as the only holder.
    auto mine = SharedSection::Open("S.003");
    ASSERT_TRUE(mine);
    EXPECT_EQ(std::memcmp(mine->Map().data(), "fresh", 5), 0);
  }
  EXPECT_TRUE(FileExists("S.003")) << "the child still holds it";
  ASSERT_EQ(write(go[1], "x", 1), 1);
  EXPECT_EQ(orvtest::WaitChild(pid), 0);
  // When the child exits its hold is released, and nothing is left to open.
  EXPECT_FALSE(SharedSection::Open("S.003"));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST_F(SectionsTest, AKilledHolderLeavesNothingLive) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  int pid = orvtest::StartChild([&] {
    auto s = SharedSection::Create("S.004", 32, Stamp);
    if (!s) return 1;
    // Overwriting the marker means any reuse of these old bytes would show up as stale.
    std::memcpy(s->Map().data(), "stale", 5);
    if (write(ready[1], "y", 1) != 1) return 2;
    for (;;) pause();
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_TRUE(FileExists("S.004"));
  // SIGKILL skips destructors, so the child never releases its hold. WaitChild reports a death by
  // signal as 128 plus the signal number.
  kill(pid, SIGKILL);
  EXPECT_EQ(orvtest::WaitChild(pid), 128 + SIGKILL);
  // The file is still there, but nobody holds it: it is not live.
  EXPECT_FALSE(SharedSection::Open("S.004"));
  // The failed Open also removed the leftover file.
  EXPECT_FALSE(FileExists("S.004"));
  bool created = false;
  auto s = SharedSection::Create("S.004", 32, Stamp, &created);
  ASSERT_TRUE(s);
  EXPECT_TRUE(created);
  // created is true and the marker reads fresh, so the dead section was made again rather than
  // joined.
  EXPECT_EQ(std::memcmp(s->Map().data(), "fresh", 5), 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(SectionsTest, RacingCreatorsAgreeOnOneSection) {
  constexpr int kProcs = 6;
  int go[2], release[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(release), 0);
  int holders[2];  // children report their view, then wait so all overlap
  ASSERT_EQ(pipe(holders), 0);
  std::vector<int> pids;
  for (int i = 0; i < kProcs; ++i) {
    pids.push_back(orvtest::StartChild([&, i] {
      char c;
      // Every child blocks here, so all six reach Create at almost the same moment once the go
      // bytes are written.
      if (read(go[0], &c, 1) != 1) return 9;
      bool created = false;
      // Each initialiser writes its own i+1 into byte 0, which shows which child made the section;
      // for example, child 3 would leave 4.
      auto s = SharedSection::Create("S.005", 8, [i](uint8_t* p, size_t) { p[0] = static_cast<uint8_t>(i + 1); },
                                     &created);
      if (!s) return 8;
      uint8_t owner = s->Map().data()[0];
      uint8_t report[2] = {owner, static_cast<uint8_t>(created)};
      // A two-byte write to a pipe is atomic, so reports from different children do not
      // interleave.
      if (write(holders[1], report, 2) != 2) return 7;
      // Holding until release keeps every child attached at once, so no child can see the section
      // disappear and create a second one.
      if (read(release[0], &c, 1) != 1) return 6;
      return 0;
    }));
  }
  ASSERT_EQ(write(go[1], std::string(kProcs, 'g').data(), kProcs), kProcs);
  std::set<int> owners;
  int creators = 0;
  for (int i = 0; i < kProcs; ++i) {
    uint8_t report[2];
    ASSERT_EQ(read(holders[0], report, 2), 2);
    owners.insert(report[0]);
    creators += report[1];
  }
  ASSERT_EQ(write(release[1], std::string(kProcs, 'r').data(), kProcs), kProcs);
  for (int pid : pids) EXPECT_EQ(orvtest::WaitChild(pid), 0);
  EXPECT_EQ(owners.size(), 1u) << "every process saw the same section";
  EXPECT_EQ(creators, 1);
  // After every child exits, the last release has removed the file.
  EXPECT_FALSE(FileExists("S.005"));
  for (int fd : {go[0], go[1], release[0], release[1], holders[0], holders[1]}) close(fd);
}

TEST_F(SectionsTest, RefusesNamesThatLeaveTheDirectory) {
  for (const char* bad : {"", ".", "..", "../x", "a/b"}) {
    // The names are empty, a dot entry, a climb out through .., or a subfolder path. A null
    // initialiser is enough here because creation has to fail.
    EXPECT_FALSE(SharedSection::Create(bad, 8, nullptr)) << bad;
    EXPECT_FALSE(SharedSection::Open(bad)) << bad;
  }
}

}  // namespace

namespace {

TEST_F(SectionsTest, AForkedChildLettingGoDoesNotEndTheParentsHold) {
  auto held = SharedSection::Create("S.006", 8, Stamp);
  ASSERT_TRUE(held);
  // The forked child gets a copy of the hold. Releasing that copy must leave the parent's hold and
  // the file in place.
  int rc = orvtest::RunInChild([&] {
    held.reset();  // the child's copy of the hold goes
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(FileExists("S.006"));
  EXPECT_TRUE(SharedSection::Exists("S.006"));
}

}  // namespace
