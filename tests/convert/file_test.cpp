/*
 * Tests the file and set conversion of orvconv on database files built from old records in the
 * test's root folder. Each test writes old files, runs ConvertFile or ConvertSet, and then checks
 * the bytes of the converted .ORV file, the .V16 backup and the absence of temporary files.
 * Expected records come from ConvertRecord, so these tests check how files are walked, packed and
 * committed rather than how each record is converted. Failures must leave every file byte for byte
 * as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "convert/src/file_convert.h"
#include "tests/convert/old_records.h"
#include "tests/support/test_support.h"

namespace convtest {
namespace {

namespace fs = std::filesystem;
using orvconv::ConvertFile;
using orvconv::ConvertSet;
using orvconv::RecordKind;

class ConvertFileTest : public orvtest::RootTest {
 protected:
  // The root with a trailing separator, in the form ConvertFile and ConvertSet take their folders.
  std::string Dir() const { return root().string() + "/"; }
  void Write(const std::string& name, const Bytes& bytes) { orvtest::WriteFileBytes(root() / name, bytes); }
  Bytes Read(const std::string& name) { return orvtest::ReadFileBytes(root() / name); }

  // The converted form of one record, as the record method gives it.
  static Bytes Converted(RecordKind kind, const Bytes& old, uint32_t own_offset) {
    // Copies the old record into a zeroed 8192-byte buffer and converts it. size goes in as the
    // buffer's capacity and comes back as the length of the converted record. Bytes 8..11 are then
    // set to the offset the record will have in the file, which ConvertRecord cannot know.
    Bytes in(8192, 0), out(8192, 0);
    std::copy(old.begin(), old.end(), in.begin());
    uint16_t size = 8192;
    EXPECT_EQ(orvconv::ConvertRecord(kind, 8192, in.data(), &size, out.data()), orv::S_OK);
    out.resize(size);
    Put32(out, 8, own_offset);
    return out;
  }

  // A whole old set in one folder.
  void WriteOldSet() {
    // Writes all five files of a set at version 6, each with a record or two, so ConvertSet has
    // work in every file.
    Write("QDUSER.ORV", DatabaseFile(6, {OldUser("ANN"), OldUser("BEN", 40)}));
    Write("QDMINI.ORV", DatabaseFile(6, {OldMini("ANN")}, 1892));
    Write("QDCFG.ORV", DatabaseFile(6, {OldConfig(1, "one"), OldConfig(1001, "hello", 8)}));
    Write("QDDELLST.ORV", DatabaseFile(6, {OldDeleteEntry("GONE")}));
    Write("QDHIST.ORV", DatabaseFile(6, {OldHistory(0x41, 60)}));
  }
  // Reads the set's files in kSetFiles order, so two calls can be compared to show that nothing
  // changed.
  std::vector<Bytes> SetBytes() {
    std::vector<Bytes> all;
    for (const auto& f : orvconv::kSetFiles) all.push_back(Read(f.name));
    return all;
  }
};

TEST_F(ConvertFileTest, DeletedRecordsAreLeftOutAndTheRestPacked) {
  Bytes deleted = OldUser("OLD");
  // Zeroing the 16-bit word at offset 26 makes the record count as deleted, as the dropped count
  // of 1 shows.
  Put16(deleted, 26, 0);
  const Bytes a = OldUser("ANN"), c = OldUser("CAT", 12);
  const Bytes old = DatabaseFile(6, {a, deleted, c});
  Write("QDUSER.ORV", old);

  orvconv::SetReport report;
  ASSERT_EQ(ConvertFile(RecordKind::kUser, Dir(), "QDUSER.ORV", "QDUSER.V16", &report), orv::S_OK);
  EXPECT_EQ(report.converted, 2u);
  EXPECT_EQ(report.dropped, 1u);
  // The backup is the original file, unchanged, and no temporary file is left.
  EXPECT_EQ(Read("QDUSER.V16"), old);
  EXPECT_FALSE(fs::exists(root() / "CVT.ORV"));

  Bytes want = DatabaseFile(7, {});
  Put32(want, 10, 2);
  Put32(want, 14, 2);  // the reserved word carries the count too
  Bytes first = Converted(RecordKind::kUser, a, 26);
  // Converted records are packed with no gaps: the first starts right after the 26-byte header and
  // the second at 26 + first.size().
  Bytes second = Converted(RecordKind::kUser, c, static_cast<uint32_t>(26 + first.size()));
  want.insert(want.end(), first.begin(), first.end());
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(Read("QDUSER.ORV"), want);
}

TEST_F(ConvertFileTest, TheFileHoldsConvertedRecordsUnsigned) {
  // A long first field makes the record method carry the old signer block
  // and signature along; neither can verify the new body, so the file's
  // record ends with an empty signer block instead.
  const Bytes old = OldUser("LONGKEY", 300, 64);
  Write("QDUSER.ORV", DatabaseFile(6, {old}));
  ASSERT_EQ(ConvertFile(RecordKind::kUser, Dir(), "QDUSER.ORV", "QDUSER.V16", nullptr), orv::S_OK);
  const Bytes file = Read("QDUSER.ORV");
  Bytes want = Converted(RecordKind::kUser, old, 26);
  // s is read from offset 22, and the signature length sits at 12 + s + 220. The expected record
  // keeps 222 bytes from 12 + s, all zero, and its slot and data lengths become s + 234.
  const uint32_t s = Get32(want, 22);
  ASSERT_EQ(Get16(want, 12 + s + 220), 64) << "the record method carries the old signature";
  want.resize(12 + s + 222);
  std::fill(want.begin() + 12 + s, want.end(), 0);
  Put32(want, 0, s + 234);
  Put32(want, 4, s + 234);
  EXPECT_EQ(Bytes(file.begin() + 26, file.end()), want);
}

TEST_F(ConvertFileTest, ALastSlotShorterThanARecordBufferConverts) {
  // The file ends a few bytes after the last slot: reads stop at its end.
  Write("QDCFG.ORV", DatabaseFile(6, {OldConfig(1, "x")}));
  ASSERT_EQ(ConvertFile(RecordKind::kConfig, Dir(), "QDCFG.ORV", "QDCFG.V16"), orv::S_OK);
  Bytes file = Read("QDCFG.ORV");
  // The file holds the header and exactly one converted record, with no padding after the last
  // slot, and the record's version word at offset 16 reads 7.
  EXPECT_EQ(file.size(), 26u + 337 + 234);
  EXPECT_EQ(Get16(file, 26 + 16), 7);
}

TEST_F(ConvertFileTest, AnEarlierBackupIsNeverReplaced) {
  const Bytes old = DatabaseFile(6, {OldUser("ANN")});
  Write("QDUSER.ORV", old);
  Write("QDUSER.V16", {1, 2, 3});
  // A backup that already exists stops the conversion before any byte is written, and the backup
  // keeps its own three bytes.
  EXPECT_EQ(ConvertFile(RecordKind::kUser, Dir(), "QDUSER.ORV", "QDUSER.V16"), vkr::VKRCONV_E_BACKUPEXISTS);
  EXPECT_EQ(Read("QDUSER.V16"), (Bytes{1, 2, 3}));
  EXPECT_EQ(Read("QDUSER.ORV"), old);
  EXPECT_FALSE(fs::exists(root() / "CVT.ORV"));
}

// Each broken variant must fail with VKRCONV_E_FILE before anything is written. For example, a
// slot count of 3 in a file that holds two records must fail.
TEST_F(ConvertFileTest, BrokenFilesFailAndStayAsTheyWere) {
  auto with32 = [](Bytes b, size_t at, uint32_t v) {
    Put32(b, at, v);
    return b;
  };
  const Bytes good = DatabaseFile(6, {OldUser("ANN"), OldUser("BEN")});
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"slot length past the end of the file", with32(good, 26, 100000)},
      {"slot length zero", with32(good, 26, 0)},
      {"more slots counted than the file holds", with32(good, 10, 3)},
      {"first slot past the end", with32(good, 18, 1u << 30)},
      {"first slot inside the header", with32(good, 18, 4)},
      {"not a database file", with32(good, 4, 0x0BB9)},
      {"shorter than a header", Bytes(good.begin(), good.begin() + 20)},
      {"slot count 2^32-1 and a chain that ends", with32(good, 10, 0xFFFFFFFF)},
  };
  for (const auto& c : cases) {
    Write("QDUSER.ORV", c.file);
    EXPECT_EQ(ConvertFile(RecordKind::kUser, Dir(), "QDUSER.ORV", "QDUSER.V16"), vkr::VKRCONV_E_FILE) << c.name;
    EXPECT_EQ(Read("QDUSER.ORV"), c.file) << c.name;
    EXPECT_FALSE(fs::exists(root() / "QDUSER.V16")) << c.name;
    EXPECT_FALSE(fs::exists(root() / "CVT.ORV")) << c.name;
  }
  // A source file that does not exist fails in the same way.
  EXPECT_EQ(ConvertFile(RecordKind::kUser, Dir(), "MISSING.ORV", "MISSING.V16"), vkr::VKRCONV_E_FILE);
}

TEST_F(ConvertFileTest, TheSetConvertsWhole) {
  orvtest::TempDir mini;
  WriteOldSet();
  // QDMINI is moved to a separate folder, which ConvertSet takes as its first argument.
  fs::rename(root() / "QDMINI.ORV", mini.path() / "QDMINI.ORV");
  const Bytes old_mini = orvtest::ReadFileBytes(mini.path() / "QDMINI.ORV");
  std::vector<uint32_t> seen;
  orvconv::SetReport report;
  // Packs each progress call as done << 8 | total, so the last call, 7 of 7, is 7 << 8 | 7 = 1799.
  auto progress = [](void* context, uint32_t done, uint32_t total) {
    static_cast<std::vector<uint32_t>*>(context)->push_back(done << 8 | total);
  };
  ASSERT_EQ(ConvertSet(mini.dir(), Dir(), true, progress, &seen, &report), orv::S_OK);
  EXPECT_EQ(report.converted, 7u);
  EXPECT_EQ(report.upgraded, 7u);
  EXPECT_EQ(report.dropped, 0u);
  EXPECT_EQ(report.failed_file, -1);
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen.back(), 7u << 8 | 7u);
  for (const char* name : {"QDUSER", "QDCFG", "QDDELLST", "QDHIST"}) {
    // Every converted file reads version 7 at offset 8, and its backup keeps version 6.
    EXPECT_EQ(Get16(Read(std::string(name) + ".ORV"), 8), 7) << name;
    EXPECT_EQ(Get16(Read(std::string(name) + ".V16"), 8), 6) << name;
    EXPECT_FALSE(fs::exists(root() / (std::string(name) + ".CVT"))) << name;
  }
  EXPECT_EQ(orvtest::ReadFileBytes(mini.path() / "QDMINI.V16"), old_mini);
  Bytes new_mini = orvtest::ReadFileBytes(mini.path() / "QDMINI.ORV");
  EXPECT_EQ(Get16(new_mini, 8), 7);
  EXPECT_EQ(Get32(new_mini, 18), 1918u);
  EXPECT_EQ(Get16(new_mini, 1918 + 12), 3002);

  // A second run finds the backups and changes nothing.
  const auto after = SetBytes();
  // A second run stops at the existing backups and leaves every file as it was.
  EXPECT_EQ(ConvertSet(mini.dir(), Dir(), false, nullptr, nullptr, &report), vkr::VKRCONV_E_BACKUPEXISTS);
  EXPECT_EQ(SetBytes(), after);
}

TEST_F(ConvertFileTest, OneBadFileLeavesTheWholeSetAsItWas) {
  WriteOldSet();
  Bytes hist = Read("QDHIST.ORV");
  // A slot count of 2 with one slot in the file breaks QDHIST. failed_file 4 points at it, and no
  // file of the set is converted or backed up, so the set converts as a whole or not at all.
  Put32(hist, 10, 2);  // a second slot the file does not hold
  Write("QDHIST.ORV", hist);
  const auto before = SetBytes();
  orvconv::SetReport report;
  EXPECT_EQ(ConvertSet(Dir(), Dir(), false, nullptr, nullptr, &report), vkr::VKRCONV_E_FILE);
  EXPECT_EQ(report.failed_file, 4);
  EXPECT_EQ(SetBytes(), before);
  for (const auto& f : orvconv::kSetFiles) {
    EXPECT_FALSE(fs::exists(root() / f.backup)) << f.backup;
    EXPECT_FALSE(fs::exists(root() / f.temporary)) << f.temporary;
  }

  // A backup of one file in the way: refused before anything is written.
  hist = DatabaseFile(6, {OldHistory(0x41, 60)});
  Write("QDHIST.ORV", hist);
  // One backup in the way stops the set before anything is written: failed_file is 2, and no
  // QDUSER backup exists.
  Write("QDCFG.V16", {9});
  EXPECT_EQ(ConvertSet(Dir(), Dir(), false, nullptr, nullptr, &report), vkr::VKRCONV_E_BACKUPEXISTS);
  EXPECT_EQ(report.failed_file, 2);
  EXPECT_EQ(Read("QDCFG.V16"), (Bytes{9}));
  EXPECT_FALSE(fs::exists(root() / "QDUSER.V16"));

  // A file missing: refused.
  fs::remove(root() / "QDCFG.V16");
  fs::remove(root() / "QDDELLST.ORV");
  // A missing file of the set stops it too, with failed_file 3.
  EXPECT_EQ(ConvertSet(Dir(), Dir(), false, nullptr, nullptr, &report), vkr::VKRCONV_E_FILE);
  EXPECT_EQ(report.failed_file, 3);
  EXPECT_FALSE(fs::exists(root() / "QDUSER.V16"));
}

TEST_F(ConvertFileTest, CurrentRecordsOfAMixedSetKeepTheirBytesAndACurrentSetIsLeftAlone) {
  WriteOldSet();
  // A record of version 1.7, signed, added to the old user file.
  Bytes current = OldConfig(7, "signed", 16);
  // The record is marked as class 3001 with a version word of 7, a record that needs no upgrade.
  // It sits in a slot 100 bytes longer than itself, padded with 0xCC.
  Put16(current, 12, 3001);
  Put16(current, 16, 7);
  Bytes in_larger_slot = current;
  in_larger_slot.resize(current.size() + 100, 0xCC);  // a reused slot, longer than its record
  Put32(in_larger_slot, 0, static_cast<uint32_t>(in_larger_slot.size()));
  Bytes users = DatabaseFile(6, {OldUser("ANN"), in_larger_slot, OldUser("BEN")});
  Write("QDUSER.ORV", users);
  orvconv::SetReport report;
  ASSERT_EQ(ConvertSet(Dir(), Dir(), true, nullptr, nullptr, &report), orv::S_OK);
  // Eight records are counted as converted but only seven as upgraded: the current record is
  // carried over, not upgraded.
  EXPECT_EQ(report.converted, 8u);
  EXPECT_EQ(report.upgraded, 7u);
  Bytes file = Read("QDUSER.ORV");
  // Walks the chain by slot lengths. The kept record's slot now spans exactly the record, without
  // its old padding.
  const uint32_t second = 26 + Get32(file, 26);
  const uint32_t third = second + Get32(file, second);
  Bytes kept(file.begin() + second, file.begin() + third);
  Put32(current, 8, second);  // only the own offset changes: it lies outside the signed body
  EXPECT_EQ(kept, current);
  // The record after it carries its new position as its own offset.
  EXPECT_EQ(Get32(file, third + 8), third);
  EXPECT_EQ(file.size(), third + Get32(file, third)) << "the chain of slots ends with the file";

  // Everything current now: nothing to do, nothing written.
  for (const auto& f : orvconv::kSetFiles) fs::remove(root() / f.backup);
  const auto before = SetBytes();
  // After the first conversion every file is current, so with the backups removed the second run
  // has nothing to do: it returns VKRCONV_E_WRONGMINOR and writes no file, backup or temporary.
  EXPECT_EQ(ConvertSet(Dir(), Dir(), true, nullptr, nullptr, &report), vkr::VKRCONV_E_WRONGMINOR);
  EXPECT_EQ(SetBytes(), before);
  for (const auto& f : orvconv::kSetFiles) {
    EXPECT_FALSE(fs::exists(root() / f.backup)) << f.backup;
    EXPECT_FALSE(fs::exists(root() / f.temporary)) << f.temporary;
  }
}

}  // namespace
}  // namespace convtest
