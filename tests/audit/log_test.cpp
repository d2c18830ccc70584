// COrvaudit writing, reading back, verifying, purging; the path calls.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <set>

#include "log_format.h"
#include "orvaudit.h"
#include "syslog_out.h"
#include "tests/support/test_support.h"

namespace {

using namespace orvaudit;

// Turns off syslog output, so the tests write only to the log file.
Options Quiet() {
  Options o;
  o.syslog = false;
  return o;
}

// Collects every record that f lets through. The callback returns true to keep ReadLog going, and
// the test fails if ReadLog does not end with kOk.
std::vector<Record> ReadAll(const Filter& f = {}) {
  std::vector<Record> out;
  EXPECT_EQ(ReadLog(LogPath(), f, [&](const Record& r) {
              out.push_back(r);
              return true;
            }),
            Result::kOk);
  return out;
}

// Wraps an event and asserts that AddRecord accepts it, meaning it returns nonzero.
void Add(COrvaudit& a, uint16_t code, const char* text, uint32_t d1 = 0, uint32_t d2 = 0) {
  tagAuditEvent e{code, text, d1, d2};
  ASSERT_NE(a.AddRecord(&e), 0);
}

class AuditLog : public orvtest::RootTest {};

TEST_F(AuditLog, EventsAreBufferedUntilWriteFileAndKeptInOrder) {
  COrvaudit a(Quiet());
  ASSERT_NE(a.PrepareToAudit(), 0);
  Add(a, 12, "/home/al/secret.doc");
  Add(a, 64, "On", 5, 6);
  Add(a, 48, nullptr);
  // Nothing reaches the file before WriteFile; the three events are still in the object's buffer.
  EXPECT_TRUE(ReadAll().empty());
  ASSERT_NE(a.WriteFile(), 0);
  const auto recs = ReadAll();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].code, 12);
  EXPECT_EQ(recs[0].text, "/home/al/secret.doc");
  EXPECT_EQ(recs[1].text, "On");
  EXPECT_EQ(recs[1].data1, 5u);
  EXPECT_EQ(recs[1].data2, 6u);
  // An event added with a null text reads back as an empty string.
  EXPECT_EQ(recs[2].text, "");
  for (size_t i = 0; i < recs.size(); ++i) {
    // Sequence numbers start at 1 and rise by one per record.
    EXPECT_EQ(recs[i].number, i + 1);
    EXPECT_EQ(recs[i].pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(recs[i].uid, static_cast<uint32_t>(getuid()));
    // Events added by a running process carry no flags; kFlagFromBoot is a separate mark.
    EXPECT_EQ(recs[i].flags, 0);
  }
  EXPECT_LE(recs[0].time_us, recs[2].time_us);
  // VerifyLog walks the chain again using the key file and counts the records that pass.
  EXPECT_EQ(VerifyLog(LogPath()).records, 3u);
}

TEST_F(AuditLog, DestructionAndStopWriteWhatIsBuffered) {
  {
    COrvaudit a(Quiet());
    Add(a, 5, nullptr);
  }
  COrvaudit b(Quiet());
  Add(b, 21, "bob");
  // StopAudit writes what is buffered. Afterwards AddRecord refuses both a real event and a null
  // one, so exactly two records are stored.
  ASSERT_NE(b.StopAudit(), 0);
  tagAuditEvent e{22, "late", 0, 0};
  EXPECT_EQ(b.AddRecord(&e), 0);
  EXPECT_EQ(b.AddRecord(nullptr), 0);
  EXPECT_EQ(ReadAll().size(), 2u);
  const auto v = VerifyLog(LogPath());
  EXPECT_EQ(v.result, Result::kOk);
  EXPECT_EQ(v.records, 2u);
}

TEST_F(AuditLog, KeyAndLogAreForTheOwnerOnly) {
  COrvaudit a(Quiet());
  ASSERT_NE(a.PrepareToAudit(), 0);
  struct stat st;
  // PrepareToAudit creates the key file beside the log, holding the 32-byte HMAC key.
  ASSERT_EQ(stat(KeyPath(LogPath()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(stat(LogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 64);  // the header
}

TEST_F(AuditLog, FiltersBySinceAndCode) {
  COrvaudit a(Quiet());
  // Codes alternate 28, 27, 28, 27, 28, 27, so three of the records have code 27.
  for (int i = 0; i < 6; ++i) Add(a, i % 2 ? 27 : 28, std::to_string(i).c_str());
  ASSERT_NE(a.WriteFile(), 0);
  const auto all = ReadAll();
  ASSERT_EQ(all.size(), 6u);
  Filter by_code;
  by_code.code = 27;
  EXPECT_EQ(ReadAll(by_code).size(), 3u);
  Filter since;
  since.since_us = all[3].time_us;
  // The since filter keeps records at or after since_us; one microsecond past the last record
  // leaves none.
  for (const auto& r : ReadAll(since)) EXPECT_GE(r.time_us, all[3].time_us);
  since.since_us = all.back().time_us + 1;
  EXPECT_TRUE(ReadAll(since).empty());
  int seen = 0;
  // Returning false stops ReadLog. The first call returns true (1 < 2) and the second returns
  // false, so the callback runs exactly twice.
  ReadLog(LogPath(), {}, [&](const Record&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

// Writes five records and returns the log's bytes and the offsets of the records.
std::vector<uint8_t> FiveRecords(std::vector<size_t>* offsets) {
  {
    // The destructor writes all five records.
    COrvaudit a(Quiet());
    for (int i = 0; i < 5; ++i) Add(a, 12, ("/file" + std::to_string(i)).c_str());
  }
  auto bytes = orvtest::ReadFileBytes(LogPath());
  // Records start right after the fixed-size header. Each record's first four bytes hold its total
  // length, so adding that length steps to the next record.
  size_t at = fmt::header::kSize;
  while (at < bytes.size()) {
    offsets->push_back(at);
    at += fmt::Load32(bytes.data() + at);
  }
  // The last offset is the end of the file, so record i (0-based) spans off[i] up to off[i+1].
  offsets->push_back(at);
  return bytes;
}

// Each case builds a damaged copy. VerifyLogBytes must report the result and the 1-based number of
// the first bad record, and the records field counts the valid records before it.
TEST_F(AuditLog, VerifyFindsTheFirstTamperedRecord) {
  std::vector<size_t> off;
  const auto good = FiveRecords(&off);
  // Five record starts plus the end of the file.
  ASSERT_EQ(off.size(), 6u);
  fmt::Key key;
  const auto kb = orvtest::ReadFileBytes(KeyPath(LogPath()));
  std::copy(kb.begin(), kb.end(), key.begin());
  // Returns the bytes of 0-based record i.
  auto span = [&](size_t i) { return std::vector<uint8_t>(good.begin() + off[i], good.begin() + off[i + 1]); };

  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    Result result;
    uint64_t first_bad;
  } cases[] = {
      {"untouched", [&] { return good; }, Result::kOk, 0},
      {"text changed", [&] { auto b = good; b[off[2] + fmt::record::kVariable + 3] ^= 1; return b; },
       Result::kBadDigest, 3},
      {"code changed", [&] { auto b = good; b[off[0] + fmt::record::kCode] = 13; return b; },
       Result::kBadDigest, 1},
      {"record removed", [&] {
         auto b = good;
         // Record 3 now stands where record 2 is expected, with its old sequence number, and this
         // shows as kBadRecord. The renumbered case below shows that the chain alone also catches
         // the gap.
         b.erase(b.begin() + off[1], b.begin() + off[2]);
         return b;
       }, Result::kBadRecord, 2},
      {"two records swapped", [&] {
         // Keeps the header and record 1, then puts record 3 before record 2, then the rest.
         std::vector<uint8_t> b(good.begin(), good.begin() + off[1]);
         auto r2 = span(2), r1 = span(1);
         b.insert(b.end(), r2.begin(), r2.end());
         b.insert(b.end(), r1.begin(), r1.end());
         b.insert(b.end(), good.begin() + off[3], good.end());
         return b;
       }, Result::kBadRecord, 2},
      {"removed and renumbered", [&] {
         // A forger who fixes the sequence numbers still cannot fix the chain.
         auto b = good;
         b.erase(b.begin() + off[1], b.begin() + off[2]);
         // The records after the removed one move back by its length.
         const size_t shift = off[2] - off[1];
         // Renumbers the old records 3 to 5 as 2 to 4. Old record 3's digest was taken over record
         // 2's digest, not record 1's, so the chain still fails at position 2.
         for (size_t i = 2; i < 5; ++i) fmt::Store64(b.data() + off[i] - shift + fmt::record::kSequence, i);
         return b;
       }, Result::kBadDigest, 2},
      {"cut inside a record", [&] {
         auto b = good;
         // Removes the end of record 4 and the start of record 5, so record 4's length now points
         // into the wrong bytes.
         b.erase(b.begin() + off[3] + 10, b.begin() + off[4] + 5);
         return b;
       }, Result::kBadRecord, 4},
      {"end cut inside the last record", [&] { auto b = good; b.resize(off[4] + 40); return b; },
       Result::kTruncated, 5},
      {"header changed", [&] { auto b = good; b[fmt::header::kCreated] ^= 1; return b; },
       Result::kBadHeader, 0},
      {"not a log", [&] { return std::vector<uint8_t>(100, 'x'); }, Result::kBadHeader, 0},
  };
  for (const auto& c : cases) {
    const auto bytes = c.make();
    // VerifyLogBytes takes the key directly, while VerifyLog below reads the key file that sits
    // beside the log.
    const auto v = VerifyLogBytes(bytes.data(), bytes.size(), key.data());
    EXPECT_EQ(v.result, c.result) << c.what;
    EXPECT_EQ(v.first_bad, c.first_bad) << c.what;
    // When first_bad is 0, meaning the log is fine or the header is bad, no record count is
    // checked.
    if (c.first_bad) {
      EXPECT_EQ(v.records, c.first_bad - 1) << c.what;
    }
    // The same through the file.
    orvtest::WriteFileBytes(LogPath(), bytes);
    EXPECT_EQ(VerifyLog(LogPath()).result, c.result) << c.what;
  }
  // Another key: the header already fails.
  key[0] ^= 1;
  // The header carries its own HMAC, so a wrong key fails there before any record is read.
  EXPECT_EQ(VerifyLogBytes(good.data(), good.size(), key.data()).result, Result::kBadHeader);
}

TEST_F(AuditLog, WriterCutsATornLastRecordAndContinuesTheChain) {
  // What a writer killed inside its write leaves: the start of record 5.
  std::vector<size_t> off;
  auto bytes = FiveRecords(&off);
  // The cuts leave 4 bytes (only the length), 40 bytes, and all of record 5 except its last byte.
  for (size_t cut : {size_t{4}, size_t{40}, off[5] - off[4] - 1}) {
    auto torn = bytes;
    torn.resize(off[4] + cut);
    orvtest::WriteFileBytes(LogPath(), torn);
    EXPECT_EQ(VerifyLog(LogPath()).first_bad, 5u) << cut;
    {
      // Opening a writer cuts the torn tail and chains the new event onto record 4's digest, so
      // the new event becomes record 5.
      COrvaudit a(Quiet());
      Add(a, 77, "after");
    }
    const auto v = VerifyLog(LogPath());
    EXPECT_EQ(v.result, Result::kOk) << cut;
    EXPECT_EQ(v.records, 5u) << cut;
    const auto records = ReadAll();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[4].code, 77);
    EXPECT_EQ(records[4].number, 5u);
  }
}

TEST_F(AuditLog, WritersChainOntoOtherDamageAndVerifyStillStopsThere) {
  std::vector<size_t> off;
  auto bytes = FiveRecords(&off);
  // A changed length inside the log is no torn end: nothing is cut.
  bytes[off[2]] ^= 0x01;
  orvtest::WriteFileBytes(LogPath(), bytes);
  {
    COrvaudit a(Quiet());
    Add(a, 5, nullptr);
  }
  EXPECT_GT(orvtest::ReadFileBytes(LogPath()).size(), bytes.size());
  const auto v = VerifyLog(LogPath());
  EXPECT_NE(v.result, Result::kOk);
  // Verification still stops at record 3, the first damaged one, whatever was appended after it.
  EXPECT_EQ(v.first_bad, 3u);
}

TEST_F(AuditLog, MissingOrDamagedKeyIsReportedAndNeverReplaced) {
  {
    COrvaudit a(Quiet());
    Add(a, 5, nullptr);
  }
  const std::string key = KeyPath(LogPath());
  // Without the key file the log can still be read but not verified.
  std::remove(key.c_str());
  EXPECT_EQ(VerifyLog(LogPath()).result, Result::kNoKey);
  EXPECT_EQ(ReadAll().size(), 1u);  // reading needs no key
  {
    // A new key for an old log would hide what the old one can show.
    COrvaudit a(Quiet());
    // With the key missing, PrepareToAudit and WriteFile both fail, and no new key file appears.
    EXPECT_EQ(a.PrepareToAudit(), 0);
    tagAuditEvent e{5, nullptr, 0, 0};
    a.AddRecord(&e);
    EXPECT_EQ(a.WriteFile(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(key));
  // A 31-byte key file is one byte short of 32, so it counts as no key, and PrepareToAudit leaves
  // it as it is.
  orvtest::WriteFileBytes(key, std::vector<uint8_t>(31, 1));
  EXPECT_EQ(VerifyLog(LogPath()).result, Result::kNoKey);
  COrvaudit b(Quiet());
  EXPECT_EQ(b.PrepareToAudit(), 0);
  EXPECT_EQ(orvtest::ReadFileBytes(key).size(), 31u);
}

TEST_F(AuditLog, NoLogIsReported) {
  // With no log file, ReadLog returns kNoLog rather than an empty kOk.
  EXPECT_EQ(ReadLog(LogPath(), {}, [](const Record&) { return true; }), Result::kNoLog);
  COrvaudit a(Quiet());
  ASSERT_NE(a.PrepareToAudit(), 0);
  std::remove(LogPath().c_str());
  EXPECT_EQ(VerifyLog(LogPath()).result, Result::kNoLog);
}

TEST_F(AuditLog, PurgeStartsAFreshChainWithThePurgeEvent) {
  std::vector<size_t> off;
  const auto old = FiveRecords(&off);
  COrvaudit a(Quiet());
  // The buffered event goes to the old log first, so the purge removes 5 + 1 = 6 records, reported
  // both in data1 and in the text.
  Add(a, 27, "/buffered");  // written to the old log before it goes
  ASSERT_NE(a.PurgeFile(), 0);
  const auto recs = ReadAll();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].code, kEventLogPurged);
  EXPECT_EQ(recs[0].number, 1u);
  EXPECT_EQ(recs[0].data1, 6u);
  // rfind with position 0 returns 0 only if the text starts with this prefix.
  EXPECT_EQ(recs[0].text.rfind("6 records removed; last digest ", 0), 0u) << recs[0].text;
  Add(a, 28, "/after");
  ASSERT_NE(a.WriteFile(), 0);
  const auto v = VerifyLog(LogPath());
  EXPECT_EQ(v.result, Result::kOk);
  // The purge record plus the one record written after it.
  EXPECT_EQ(v.records, 2u);
  // A new log identifier: the old header does not fit the new chain.
  const auto now = orvtest::ReadFileBytes(LogPath());
  // Compares header bytes 24 to 31 of the old and new logs.
  EXPECT_NE(std::vector<uint8_t>(old.begin() + 24, old.begin() + 32),
            std::vector<uint8_t>(now.begin() + 24, now.begin() + 32));
  // No temporary files are left beside the log.
  int files = 0;
  // Only two files should remain in the folder: the log and its key.
  for (const auto& e : std::filesystem::directory_iterator(root() / "audit")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2);
}

TEST_F(AuditLog, BufferLimitWritesEarly) {
  Options o = Quiet();
  o.buffer_limit = 0;  // every event at once
  COrvaudit a(o);
  // With a limit of 0, the event is on disk before AddRecord returns.
  Add(a, 5, nullptr);
  EXPECT_EQ(ReadAll().size(), 1u);
  Options small = Quiet();
  small.buffer_limit = 200;
  COrvaudit b(small);
  for (int i = 0; i < 10; ++i) Add(b, 12, "/some/long/enough/path/name");
  // With a 200-byte buffer, the ten events are written as the limit is crossed; at most the last
  // two may still be in b's buffer.
  EXPECT_GE(ReadAll().size(), 8u);
}

TEST_F(AuditLog, PathCallsAreBoundedByTheBuffer) {
  // kOrvauditPathSize is the buffer size that both path calls write into.
  char buf[kOrvauditPathSize];
  ASSERT_NE(ReturnOrvauditPath(buf), 0);
  EXPECT_EQ(std::string(buf), (root() / "audit/__audit.olg").string());
  ASSERT_NE(ReturnBootAuditPath(buf), 0);
  EXPECT_EQ(std::string(buf), (root() / "audit/__boot.olg").string());
  // A null buffer is refused.
  EXPECT_EQ(ReturnOrvauditPath(nullptr), 0);
  // A root so long that the paths do not fit: refused, nothing past the buffer.
  const std::string long_root = "/tmp/" + std::string(250, 'r');
  setenv("ORVESSA_ROOT", long_root.c_str(), 1);
  char guarded[kOrvauditPathSize + 8];
  std::memset(guarded, 'G', sizeof guarded);
  EXPECT_EQ(ReturnOrvauditPath(guarded), 0);
  // On refusal, the first byte becomes a terminator, and the loop checks that the eight guard
  // bytes past the buffer still hold 'G'.
  EXPECT_EQ(guarded[0], '\0');
  EXPECT_EQ(ReturnBootAuditPath(guarded), 0);
  for (size_t i = kOrvauditPathSize; i < sizeof guarded; ++i) EXPECT_EQ(guarded[i], 'G');
}

TEST(AuditPaths, KeyPathReplacesTheExtension) {
  // Only an extension on the file name itself is replaced. A dot in a folder name, or a name that
  // starts with a dot, gets ".key" appended instead.
  EXPECT_EQ(KeyPath("/r/audit/__audit.olg"), "/r/audit/__audit.key");
  EXPECT_EQ(KeyPath("/r/a.d/log"), "/r/a.d/log.key");
  EXPECT_EQ(KeyPath("/r/.log"), "/r/.log.key");
}

TEST(AuditEvents, EveryCodeTheCallersRaiseHasWords) {
  const uint16_t codes[] = {5,  12, 20, 21, 22, 23, 24, 27, 28, 31, 33, 34, 35, 48, 49, 50,
                            52, 53, 55, 56, 57, 60, 61, 62, 64, 65, 73, 74, 75, 76,
                            kEventLogPurged, kEventBootDataUnreadable};
  // Every code needs text of its own; the set catches two codes that share the same words.
  std::set<std::string> seen;
  for (uint16_t c : codes) {
    const char* t = EventText(c);
    ASSERT_NE(t, nullptr) << c;
    EXPECT_TRUE(seen.insert(t).second) << "duplicate words for " << c;
  }
  // Codes without words return nullptr.
  EXPECT_EQ(EventText(0), nullptr);
  EXPECT_EQ(EventText(999), nullptr);
  EXPECT_STREQ(EventText(12), "Access to an encrypted file refused: the user is not on its label");
}

}  // namespace

namespace {

TEST(AuditSyslog, OneLineWithWordsAndControlBytesEscaped) {
  orvaudit::Record r;
  r.code = 12;
  // The text holds a newline, a control byte and a backslash. Each is written as \xNN, so a record
  // cannot start a second syslog line.
  r.text = "/tmp/a\nforged line\x01\\";
  r.uid = 1000;
  r.user = "al";
  EXPECT_EQ(orvaudit::SyslogLine(r),
            "audit event 12 (Access to an encrypted file refused: the user is not on its label): "
            "/tmp/a\\x0aforged line\\x01\\x5c [uid 1000 al]");
  r.code = 999;
  r.text.clear();
  r.flags = orvaudit::kFlagFromBoot;
  // With no text or user, the line is only the code plus the boot note; the unknown code 999 has
  // no words in parentheses.
  EXPECT_EQ(orvaudit::SyslogLine(r), "audit event 999 [recorded at boot]");
}

}  // namespace
