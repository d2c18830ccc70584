// The boot audit file: carried into the log, cleared, and never trusted
// beyond its own size.
#include "boot.h"
#include "log_format.h"
#include "orvaudit.h"
#include "tests/support/test_support.h"

namespace {

using namespace orvaudit;
using Bytes = std::vector<uint8_t>;

// Little-endian, low byte first: 0x01020304 becomes 04 03 02 01.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// An entry is a 16-bit code, a 16-bit text length and a 32-bit time, then the text. Entry(12,
// "/x", 1) is 10 bytes: 0C 00 02 00 01 00 00 00 '/' 'x'.
Bytes Entry(uint16_t code, const std::string& text, uint32_t time) {
  Bytes b = {uint8_t(code), uint8_t(code >> 8), uint8_t(text.size()), uint8_t(text.size() >> 8)};
  const Bytes t = Le32(time);
  b.insert(b.end(), t.begin(), t.end());
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// A 4-byte length n followed by the data, then slack bytes of 0x5A. n need not match the data
// size, which lets tests claim more bytes than exist.
Bytes BootFile(uint32_t length, const Bytes& data, size_t slack = 0) {
  Bytes b(4 + data.size() + slack, 0x5A);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(length >> (8 * i));
  std::copy(data.begin(), data.end(), b.begin() + 4);
  return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Collects every record ReadLog delivers; the callback returns true for each one.
std::vector<Record> LogRecords() {
  std::vector<Record> out;
  ReadLog(LogPath(), {}, [&](const Record& r) {
    out.push_back(r);
    return true;
  });
  return out;
}

class BootAudit : public orvtest::RootTest {
 protected:
  void Write(const Bytes& b) { orvtest::WriteFileBytes(BootAuditPath(), b); }
  Bytes Read() { return orvtest::ReadFileBytes(BootAuditPath()); }
  void SetUp() override {
    RootTest::SetUp();
    std::filesystem::create_directories(root() / "audit");
  }
};

// Two entries followed by 7 slack bytes. Times in seconds become microseconds, and each record is
// marked kFlagFromBoot. Clearing sets the first 4 + n bytes to 0xFF, so the length then reads
// 0xFFFFFFFF. A second move therefore carries nothing.
TEST_F(BootAudit, EntriesBecomeChainedRecordsMarkedAsFromBoot) {
  const Bytes data = Cat(Entry(12, "/etc/secret", 1700000000), Entry(48, "", 1700000005));
  Write(BootFile(static_cast<uint32_t>(data.size()), data, 7));  // bytes past n are not read
  const auto t = MoveBootAudit({}, {}, false);
  EXPECT_EQ(t.result, Result::kOk);
  EXPECT_EQ(t.records, 2u);
  const auto recs = LogRecords();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].code, 12);
  EXPECT_EQ(recs[0].text, "/etc/secret");
  EXPECT_EQ(recs[0].time_us, 1700000000LL * 1000000);
  EXPECT_EQ(recs[0].flags, kFlagFromBoot);
  EXPECT_EQ(recs[1].code, 48);
  EXPECT_EQ(VerifyLog(LogPath()).records, 2u);
  // Moving does not clear; clearing overwrites n + 4 bytes and keeps the rest.
  ASSERT_EQ(ClearBootAudit(), Result::kOk);
  const Bytes after = Read();
  ASSERT_EQ(after.size(), 4 + data.size() + 7);
  for (size_t i = 0; i < 4 + data.size(); ++i) ASSERT_EQ(after[i], 0xFF) << i;
  for (size_t i = 4 + data.size(); i < after.size(); ++i) ASSERT_EQ(after[i], 0x5A) << i;
  // Now empty: a second start-up adds nothing.
  EXPECT_EQ(MoveBootAudit({}, {}, false).records, 0u);
  EXPECT_EQ(LogRecords().size(), 2u);
}

// In every case the move succeeds with zero records and creates no log. A missing file stays
// missing, and an empty file, or one whose first byte is 0xFF, comes out of clearing byte for byte
// unchanged.
TEST_F(BootAudit, NothingToCarry) {
  struct Case {
    const char* what;
    std::optional<Bytes> file;
  } cases[] = {
      {"no file", std::nullopt},
      {"zero bytes", Bytes{}},
      {"length 0xFFFFFFFF", BootFile(0xFFFFFFFF, Bytes(20, 0xFF))},
      {"length 0xFFFFFFFF, no data", Le32(0xFFFFFFFF)},
      {"length 0", BootFile(0, {})},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(BootAuditPath());
    if (c.file) Write(*c.file);
    const auto t = MoveBootAudit({}, {}, false);
    EXPECT_EQ(t.result, Result::kOk) << c.what;
    EXPECT_EQ(t.records, 0u) << c.what;
    EXPECT_FALSE(std::filesystem::exists(LogPath())) << c.what;
    // Marks files whose length field begins with 0xFF, the same pattern clearing leaves behind.
    const bool had_ff = c.file && c.file->size() >= 4 && (*c.file)[0] == 0xFF;
    EXPECT_EQ(ClearBootAudit(), Result::kOk) << c.what;
    if (c.file && (c.file->empty() || had_ff)) {
      EXPECT_EQ(Read(), *c.file) << c.what;
    }
    EXPECT_EQ(std::filesystem::exists(BootAuditPath()), c.file.has_value()) << c.what;
  }
}

// A log record is written first, so that "unchanged" compares real bytes.
TEST_F(BootAudit, ALengthThatDoesNotFitLeavesFileAndLogUnchanged) {
  // An existing log, so that "unchanged" means something.
  {
    Options o;
    o.syslog = false;
    COrvaudit a(o);
    tagAuditEvent e{5, nullptr, 0, 0};
    a.AddRecord(&e);
  }
  const Bytes log_before = orvtest::ReadFileBytes(LogPath());
  const Bytes data = Entry(12, "/x", 1);
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"one byte past the end", BootFile(static_cast<uint32_t>(data.size() + 1), data)},
      {"huge", BootFile(0xFFFFFFFE, data)},
      {"0x80000000", BootFile(0x80000000, data)},
      {"shorter than the length field", Bytes{0x01, 0x00}},
  };
  // Both moving and clearing report kBadLength. Neither the boot file nor the log changes,
  // including when the file is too short to hold the length field.
  for (const auto& c : cases) {
    Write(c.file);
    EXPECT_EQ(MoveBootAudit({}, {}, false).result, Result::kBadLength) << c.what;
    EXPECT_EQ(ClearBootAudit(), Result::kBadLength) << c.what;
    EXPECT_EQ(Read(), c.file) << c.what;
    EXPECT_EQ(orvtest::ReadFileBytes(LogPath()), log_before) << c.what;
  }
}

// The entry is followed by three stray bytes. All n bytes then become a single
// kEventBootDataUnreadable record instead of one parsed entry.
TEST_F(BootAudit, DataThatIsNotWholeEntriesIsKeptAsItStands) {
  const Bytes data = Cat(Entry(12, "/ok", 5), Bytes{0x01, 0x02, 0x03});
  Write(BootFile(static_cast<uint32_t>(data.size()), data));
  const auto t = MoveBootAudit({}, {}, false);
  EXPECT_EQ(t.result, Result::kOk);
  const auto recs = LogRecords();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].code, kEventBootDataUnreadable);
  EXPECT_EQ(recs[0].text, std::string(data.begin(), data.end()));
}

// A null pointer with length 0 yields nothing. 0x1FFFF bytes of junk split into three chunks of
// 65535, 65535 and 1 bytes, and the third chunk's data1 is 131070, the offset at which it starts.
TEST(BootData, ParsesEntriesAndSplitsLargeUnreadableData) {
  EXPECT_TRUE(ParseBootData(nullptr, 0).empty());
  const Bytes two = Cat(Entry(27, "a", 1), Entry(28, "bc", 2));
  const auto recs = ParseBootData(two.data(), two.size());
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].text, "bc");
  EXPECT_EQ(recs[1].time_us, 2000000);
  Bytes junk(0x1FFFF, 0xEE);  // the first entry claims 0xEEEE bytes of text that do not fit
  junk[2] = 0xFF;
  junk[3] = 0xFF;
  const auto chunks = ParseBootData(junk.data(), junk.size());
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].text.size() + chunks[1].text.size() + chunks[2].text.size(), junk.size());
  EXPECT_EQ(chunks[2].data1, 2u * 0xFFFF);
}

}  // namespace
