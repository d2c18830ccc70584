// Several processes writing at once; the exported names.
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <set>

#include "orvaudit.h"
#include "tests/support/test_support.h"

namespace {

using namespace orvaudit;

class AuditProcesses : public orvtest::RootTest {};

// Four child processes each add 200 events with different buffer limits and extra WriteFile calls,
// so their batches land interleaved in the one shared log.
TEST_F(AuditProcesses, FourWritersNeverLoseOrMixRecords) {
  constexpr int kWriters = 4, kEvents = 200;
  std::vector<int> pids;
  for (int w = 0; w < kWriters; ++w) {
    pids.push_back(orvtest::StartChild([w] {
      Options o;
      o.syslog = false;
      // The limits are 300, 500, 700 and 900 bytes.
      o.buffer_limit = 300 + 200 * w;  // different batch sizes
      COrvaudit a(o);
      for (int i = 0; i < kEvents; ++i) {
        const std::string text = std::to_string(w) + ":" + std::to_string(i);
        // data1 holds the writer and data2 the event index, and the text repeats both, so a record
        // mixed from two writers fails the text check below.
        tagAuditEvent e{static_cast<uint16_t>(27 + w % 2), text.c_str(), static_cast<uint32_t>(w),
                        static_cast<uint32_t>(i)};
        if (!a.AddRecord(&e)) return 1;
        // Writes every 17th event in addition to the writes forced by the buffer limit.
        if (i % 17 == 0 && !a.WriteFile()) return 2;
      }
      // Exit codes name the step that failed: 1 for add, 2 for write, 3 for stop.
      return a.StopAudit() ? 0 : 3;
    }));
  }
  for (int pid : pids) EXPECT_EQ(orvtest::WaitChild(pid), 0);
  const auto v = VerifyLog(LogPath());
  EXPECT_EQ(v.result, Result::kOk);
  // All 800 records must form one unbroken chain.
  EXPECT_EQ(v.records, static_cast<uint64_t>(kWriters * kEvents));
  std::map<uint32_t, uint32_t> next;  // writer -> next event expected
  ASSERT_EQ(ReadLog(LogPath(), {}, [&](const Record& r) {
              EXPECT_EQ(r.text, std::to_string(r.data1) + ":" + std::to_string(r.data2));
              // Each writer's events must appear in order with no gaps, because next[w] counts up
              // from 0.
              EXPECT_EQ(r.data2, next[r.data1]++) << "writer " << r.data1;
              return true;
            }),
            Result::kOk);
  // All 200 events of every writer were seen.
  for (uint32_t w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], static_cast<uint32_t>(kEvents));
}

TEST_F(AuditProcesses, PurgeWhileOthersWriteKeepsOneValidChain) {
  std::vector<int> pids;
  for (int w = 0; w < 3; ++w) {
    pids.push_back(orvtest::StartChild([w] {
      Options o;
      o.syslog = false;
      // A limit of 0 writes each event at once, so purges and appends from the three writers
      // alternate on disk.
      o.buffer_limit = 0;
      COrvaudit a(o);
      for (int i = 0; i < 150; ++i) {
        tagAuditEvent e{12, "x", static_cast<uint32_t>(w), static_cast<uint32_t>(i)};
        if (!a.AddRecord(&e)) return 1;
        // Writer 0 purges at events 25, 75 and 125 while the others keep appending.
        if (w == 0 && i % 50 == 25 && !a.PurgeFile()) return 2;
      }
      return 0;
    }));
  }
  for (int pid : pids) EXPECT_EQ(orvtest::WaitChild(pid), 0);
  const auto v = VerifyLog(LogPath());
  EXPECT_EQ(v.result, Result::kOk) << ResultText(v.result) << " at record " << v.first_bad;
  uint64_t first_code = 0;
  ReadLog(LogPath(), {}, [&](const Record& r) {
    first_code = r.code;
    // Stops after the first record; the log must begin with a purge event.
    return false;
  });
  EXPECT_EQ(first_code, kEventLogPurged);
}

TEST(AuditExports, OnlyTheLibrarysOwnNames) {
  auto listed = orvtest::ExportedNames(ORVAUDIT_SO, true);
  // Skips the test when the exported names cannot be listed.
  if (!listed) GTEST_SKIP() << "nm is not available";
  const std::vector<std::string>& names = *listed;
  std::set<std::string> members;
  for (const auto& n : names) {
    // Every exported symbol must belong to COrvaudit or the orvaudit namespace, or be one of the
    // two path functions or COrvaudit's typeinfo.
    const bool ours = n.rfind("COrvaudit::", 0) == 0 || n.rfind("orvaudit::", 0) == 0 ||
                      n == "ReturnOrvauditPath(char*)" || n == "ReturnBootAuditPath(char*)" ||
                      n == "typeinfo for COrvaudit";
    EXPECT_TRUE(ours) << n;
    // substr(11, …) drops the 11-character "COrvaudit::" prefix and keeps the member name up to
    // its argument list.
    if (n.rfind("COrvaudit::", 0) == 0) members.insert(n.substr(11, n.find('(') - 11));
  }
  // The constructor and destructor appear as COrvaudit and ~COrvaudit.
  EXPECT_EQ(members, (std::set<std::string>{"COrvaudit", "~COrvaudit", "PrepareToAudit", "AddRecord",
                                            "WriteFile", "PurgeFile", "StopAudit"}));
}

TEST(AuditExports, LoadsByPathAndAnswersThroughTheSharedLibrary) {
  orvtest::TempDir dir;
  void* h = dlopen(ORVAUDIT_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  // dlsym needs the mangled symbol of ReturnOrvauditPath(char*).
  auto path = reinterpret_cast<int (*)(char*)>(dlsym(h, "_Z18ReturnOrvauditPathPc"));
  ASSERT_NE(path, nullptr);
  // The root is set after loading, and the call still returns a path under it, so the library
  // reads the variable when called, not when loaded.
  setenv("ORVESSA_ROOT", dir.path().c_str(), 1);
  char buf[kOrvauditPathSize];
  EXPECT_NE(path(buf), 0);
  EXPECT_EQ(std::string(buf), (dir.path() / "audit/__audit.olg").string());
  unsetenv("ORVESSA_ROOT");
  dlclose(h);
}

}  // namespace
