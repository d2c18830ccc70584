// The record files across processes: cache publication, writers that do not
// lose each other's slots, and a writer killed half-way.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "core/base/coding.h"
#include "tests/storage/test_db.h"

namespace storagetest {
namespace {

class DbProcessTest : public StorageTest {
 protected:
  // Reads the 13-byte user cache name that the kernel publishes in its shared state. The tests use
  // it to watch a sequence number that moves with each change.
  std::string Published() {
    auto view = vkr::Kernel().MapSharedState();
    return vkr::LoadFixedText(view.data() + vkr::shared_state::kUserCacheName, 13);
  }
  // Overwrites the published name, which lets a test start the sequence wherever it needs to.
  void Publish(const std::string& name) {
    auto view = vkr::Kernel().MapSharedState();
    vkr::StoreFixedText(view.data() + vkr::shared_state::kUserCacheName, 13, name);
  }
};

std::string NameOf(const char* prefix, long a, long b = -1) {
  char text[64];
  if (b < 0) std::snprintf(text, sizeof text, "%s%ld", prefix, a);
  else std::snprintf(text, sizeof text, "%s%ld-%ld", prefix, a, b);
  return text;
}

// Published names look like VKR99998.USR, and characters 3 to 7 hold the five-digit sequence, so
// that name gives 99998.
int Sequence(const std::string& name) { return std::stoi(name.substr(3, 5)); }

TEST_F(DbProcessTest, AnotherProcessSeesAnAddAtItsNextLookup) {
  TestDb db("U.ORV", true);
  tdVKRVALIDATE v{};
  ASSERT_TRUE(db.Create(&v));
  db.Save("FIRST", 1);
  db.Close(&v);  // a created file denies other writers until it is reopened
  ASSERT_TRUE(db.Open(&v));
  uint32_t off;
  ASSERT_TRUE(db.FindByName("FIRST", &off));
  ASSERT_FALSE(db.FindByName("SECOND", &off));
  // The sequence is taken once the parent has its own cache, before the child starts.
  int before = Sequence(Published());

  int added[2], done[2];
  ASSERT_EQ(pipe(added), 0);
  ASSERT_EQ(pipe(done), 0);
  int pid = orvtest::StartChild([&] {
    TestDb mine("U.ORV", true);
    tdVKRVALIDATE s{};
    if (!mine.Open(&s)) return 1;
    mine.Save("SECOND", 2);
    char c = 'y';
    if (write(added[1], &c, 1) != 1) return 2;
    if (read(done[0], &c, 1) != 1) return 3;  // hold the new section until the parent looked
    return 0;
  });
  // The unused ends are closed so that a read returns end-of-file if the other process exits
  // without writing.
  close(added[1]);
  close(done[0]);
  char c;
  ASSERT_EQ(read(added[0], &c, 1), 1) << "the child could not add";
  // The child's open published a full image (never an empty one first, which
  // others starting up meanwhile would take for the user list), its add a
  // second.
  EXPECT_EQ(Sequence(Published()), before + 2);
  // The lower-case name still matches, and the parent finds the child's record without reopening
  // the file.
  ASSERT_TRUE(db.FindByName("second", &off));
  EXPECT_EQ(db.CountLive(), 2);
  ASSERT_EQ(write(done[1], "x", 1), 1);
  EXPECT_EQ(orvtest::WaitChild(pid), 0);

  // With the child gone its section is gone too; the next lookup rebuilds.
  db.Save("THIRD", 3);
  ASSERT_TRUE(db.FindByName("SECOND", &off));
  close(added[0]);
  close(done[1]);
}

TEST_F(DbProcessTest, SectionNumbersRiseByOnePerChangeAndWrap) {
  TestDb db("N.ORV", true);
  tdVKRVALIDATE v{};
  ASSERT_TRUE(db.Create(&v));
  int n = Sequence(Published());
  db.Save("A", 1);
  EXPECT_EQ(Sequence(Published()), n + 1);
  db.DeleteByName("A");
  EXPECT_EQ(Sequence(Published()), n + 2);
  // Starting at 99998, the rebuild publishes 99999 and the next save wraps to 00000, so the number
  // runs modulo 100000.
  Publish("VKR99998.USR");
  db.RebuildCache();
  EXPECT_EQ(Published(), "VKR99999.USR");
  db.Save("B", 2);
  EXPECT_EQ(Published(), "VKR00000.USR");
  db.Save("C", 3);
  EXPECT_EQ(Published(), "VKR00001.USR");
  uint32_t off;
  EXPECT_TRUE(db.FindByName("B", &off));
  EXPECT_TRUE(db.FindByName("C", &off));
}

TEST_F(DbProcessTest, ConcurrentWritersLoseNoSlot) {
  {
    TestDb db("P.ORV", false);
    tdVKRVALIDATE v{};
    ASSERT_TRUE(db.Create(&v));
    db.Close(&v);
  }
  // Four processes add 15 records each, giving 60. The ids p * 100 + i are all distinct because i
  // stays below 100.
  constexpr int kProcs = 4, kEach = 15;
  std::vector<int> pids;
  for (int p = 0; p < kProcs; ++p) {
    pids.push_back(orvtest::StartChild([p] {
      TestDb db("P.ORV", false);
      tdVKRVALIDATE v{};
      if (!db.Open(&v)) return 1;
      for (int i = 0; i < kEach; ++i) {
        db.Compose(NameOf("P", p, i), p * 100 + i, 7 * i, 0);
        db.AddRecord(db.Record());
      }
      return 0;
    }));
  }
  for (int pid : pids) EXPECT_EQ(orvtest::WaitChild(pid), 0);
  TestDb db("P.ORV", false);
  tdVKRVALIDATE v{};
  ASSERT_TRUE(db.Open(&v));
  // A live count of exactly 60, with every id findable, shows that no concurrent append overwrote
  // another writer's slot.
  EXPECT_EQ(db.CountLive(), kProcs * kEach);
  for (int p = 0; p < kProcs; ++p)
    for (int i = 0; i < kEach; ++i) {
      uint32_t off;
      EXPECT_TRUE(db.FindById(p * 100 + i, &off)) << p << "-" << i;
    }
}

TEST_F(DbProcessTest, AWriterKilledMidwayLeavesAnOpenableFile) {
  {
    TestDb db("K.ORV", false);
    tdVKRVALIDATE v{};
    ASSERT_TRUE(db.Create(&v));
    db.Close(&v);
  }
  int progress[2];
  ASSERT_EQ(pipe(progress), 0);
  int pid = orvtest::StartChild([&] {
    TestDb db("K.ORV", false);
    tdVKRVALIDATE v{};
    if (!db.Open(&v)) return 1;
    // The child keeps appending until it is killed. It reports each index only after AddRecord has
    // returned, so indexes 0 to last are finished records.
    for (uint32_t i = 0;; ++i) {
      db.Compose(NameOf("K", i), i, i % 300, 0x33);
      db.AddRecord(db.Record());
      if (write(progress[1], &i, sizeof i) != sizeof i) return 2;
    }
  });
  close(progress[1]);
  uint32_t last = 0;
  // The parent waits for 40 reports, so the kill lands while later appends are still running.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(read(progress[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
  kill(pid, SIGKILL);
  orvtest::WaitChild(pid);
  TestDb db("K.ORV", false);
  tdVKRVALIDATE v{};
  ASSERT_TRUE(db.Open(&v));
  // Every reported record must be found and must verify. The half-written slot after it is not
  // checked, but it must not stop Open.
  for (uint32_t i = 0; i <= last; ++i) {
    uint32_t off;
    ASSERT_TRUE(db.FindById(i, &off)) << i;
    db.ReadRecord(db.Record(), off);
    EXPECT_TRUE(db.VerifyRecord(db.Record(), false, &v)) << i;
  }
  close(progress[0]);
}

}  // namespace
}  // namespace storagetest
