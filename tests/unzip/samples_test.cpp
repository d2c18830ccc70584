// The shared sample archives: every legacy method (shrink, reduce 1-4,
// implode with both windows and tree counts) and traditional encryption as
// today's tools write it. Sizes and CRC-32s are the ones their listing gives.
#include <zlib.h>

#include <set>

#include "archive.h"
#include "memory_io.h"
#include "orvunz32.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// One expected output: file name under the extraction folder, byte size, and zlib CRC-32.
struct Want {
  const char* name;
  size_t size;
  uint32_t crc;
};

// methods is the exact set of central-directory method numbers the archive must hold. A null
// password extracts with none.
struct Sample {
  const char* archive;
  const char* password;
  std::set<uint16_t> methods;
  std::vector<Want> files;
};

// Shared by all five PKZ archives, which hold the same files under different methods.
const std::vector<Want> kPkzFiles = {
    {"TEST.ANS", 68, 0x5ce2f707},     {"TEST.ASC", 13, 0x7ef91c5d},   {"TEST.BMP", 750054, 0x64c6e850},
    {"TEST.CAP", 13, 0x49dfe6f2},     {"TEST.DIZ", 13, 0xd16e82ea},   {"TEST.DOC", 13, 0x9667e483},
    {"TEST.EXE", 2426368, 0x68e32163}, {"TEST.GIF", 2646, 0x195a28a8}, {"TEST.JPG", 16461, 0x134961cd},
    {"TEST.ME", 12, 0x3a3f1a1c},      {"TEST.NFO", 13, 0xe5fd7de3},   {"TEST.PCX", 29530, 0xe63058f8},
    {"TEST.PNG", 4163, 0xdfafce04},   {"TEST.TXT", 14, 0xb8d80e3c},   {"TEST~1.JPE", 16461, 0x134961cd}};

const std::vector<Want> kTestDat = {{"TESTDAT1.TXT", 2009, 0xc71a6911},
                                    {"TESTDAT2.TXT", 469, 0xc8ddc359},
                                    {"TESTDAT3.TXT", 81410, 0xc065e9c4}};

// In ZIP numbering: 0 stored, 1 shrunk, 2–5 reduced with factors 1–4, 6 imploded, 8 deflated. Each
// archive's set is compared exactly, not as a subset.
const std::vector<Sample> kSamples = {
    {"SHRUNK.ZIP", nullptr, {1}, {{"TEST1.XML", 76, 0x393a497a}, {"TEST2.XML", 81, 0xd19abf92}}},
    {"shrink.zip", nullptr, {1}, {{"FIRST.TXT", 1092, 0x22957a6e}}},
    {"example-s.zip", nullptr, {1}, {{"S.BIN", 2048, 0x8314ddd9}}},
    {"HWSHRINK.ZIP", nullptr, {1}, kTestDat},
    {"reduce.zip", nullptr, {5}, {{"first.txt", 1092, 0x22957a6e}}},
    {"example-r.zip", nullptr, {5}, {{"R.BIN", 2048, 0x8314ddd9}}},
    {"HWREDUCE.ZIP", nullptr, {0, 5}, kTestDat},
    {"PKZ90B1.ZIP", nullptr, {0, 1, 2}, kPkzFiles},
    {"PKZ90B2.ZIP", nullptr, {0, 1, 3}, kPkzFiles},
    {"PKZ90B3.ZIP", nullptr, {0, 1, 4}, kPkzFiles},
    {"PKZ90B4.ZIP", nullptr, {0, 1, 5}, kPkzFiles},
    {"PKZ110.ZIP", nullptr, {0, 1, 6}, kPkzFiles},
    {"implode.zip", nullptr, {6}, {{"first.txt", 1092, 0x22957a6e}}},
    {"example-i.zip", nullptr, {6}, {{"I.BIN", 2048, 0x8314ddd9}}},
    {"HWIMPODE.ZIP", nullptr, {6}, kTestDat},
    {"imploding-4Kdict-2trees.zip", nullptr, {6}, {{"HEADER.TXT", 818, 0x3222d8c7}}},
    {"imploding-8Kdict-3trees.zip", nullptr, {6}, {{"LICENSE.TXT", 11560, 0x495fc599}}},
    {"lorem-ipsum-implode.zip", nullptr, {6}, {{"LOREM.TXT", 144060, 0xb9034f7e}}},
    {"moby-imploded.zip", nullptr, {1, 6},
     {{"README", 9601, 0xe2a6f19e}, {"moby.0", 2511, 0x3d0dc15c}, {"moby.99", 13674, 0xca4a87a1},
      {"moby.122", 328, 0x449504af}}},
    {"encrypt.zip", "foo", {0}, {{"encrypted", 4, 0x7e3265a8}, {"plain", 4, 0x7e3265a8}}},
    {"encrypt-1234.zip", "1234", {8}, {{"sample.txt", 282, 0x1c63b05b}}},
    {"encrypt-pkware-noentropy.zip", "no-entropy", {0},
     {{"plain", 6, 0x3915f9d0}, {"encrypted", 10, 0xfb8c5e55}}},
    {"empty-pkware.zip", "1", {0}, {{"0", 0, 0}}},
};

// zlib's crc32 started from 0, the same checksum the tables list.
uint32_t Crc(const std::vector<uint8_t>& d) {
  return static_cast<uint32_t>(crc32(0, d.data(), static_cast<uInt>(d.size())));
}

// Reads the whole file and collects each entry's method. A failed scan is only recorded, not
// fatal, so the caller's set comparison still runs and reports the gap.
std::set<uint16_t> Methods(const fs::path& zip) {
  std::vector<uint8_t> bytes = orvtest::ReadFileBytes(zip);
  orvunz::MemoryArchive mem(bytes.data(), bytes.size());
  std::vector<orvunz::DirEntry> entries;
  EXPECT_EQ(orvunz::ScanArchive(mem, &entries), orvunz::kOk);
  std::set<uint16_t> m;
  for (auto& e : entries) m.insert(e.method);
  return m;
}

class Samples : public ::testing::Test {
 protected:
  // Skipping in SetUp skips the test body, so every test here needs the shared folder.
  void SetUp() override {
    dir_ = orvtest::SharedTestdata("zip");
    if (dir_.empty()) GTEST_SKIP() << "../shared/testdata/zip is not present";
  }
  fs::path dir_;
  // A fresh temporary directory per test; each case picks its own subfolder inside it.
  orvtest::TempDir tmp_;
};

TEST_F(Samples, EveryEntryDecodesWithItsCrc) {
  std::set<uint16_t> seen;
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.archive);
    fs::path zip = dir_ / s.archive;
    ASSERT_TRUE(fs::exists(zip));
    std::set<uint16_t> m = Methods(zip);
    EXPECT_EQ(m, s.methods);
    seen.insert(m.begin(), m.end());
    // One subfolder per archive, so same-named entries from different archives never meet.
    fs::path out = tmp_.path() / s.archive;
    fs::create_directories(out);
    // An ASSERT, so the first archive that fails to extract ends the whole test.
    ASSERT_EQ(ZIP_Decompress(zip.c_str(), out.c_str(), 0, s.password, ZIP_OPT_PATHS), ZIP_OK);
    for (const Want& w : s.files) {
      std::vector<uint8_t> got = orvtest::ReadFileBytes(out / w.name);
      EXPECT_EQ(got.size(), w.size) << w.name;
      EXPECT_EQ(Crc(got), w.crc) << w.name;
    }
  }
  // The union must cover every method. For example, reduce factors 2 and 3 appear only in PKZ90B2
  // and PKZ90B3, so losing either sample fails this line.
  EXPECT_EQ(seen, (std::set<uint16_t>{0, 1, 2, 3, 4, 5, 6, 8}));
}

TEST_F(Samples, PlaintextsMatchByteForByte) {
  struct Case {
    const char* archive;
    const char* entry;
    const char* plain;
  } cases[] = {{"reduce.zip", "first.txt", "first.txt"},   {"implode.zip", "first.txt", "first.txt"},
               {"shrink.zip", "FIRST.TXT", "first.txt"},   {"HWREDUCE.ZIP", "TESTDAT3.TXT", "TESTDAT3.TXT"},
               {"HWSHRINK.ZIP", "TESTDAT1.TXT", "TESTDAT1.TXT"}, {"HWIMPODE.ZIP", "TESTDAT2.TXT", "TESTDAT2.TXT"}};
  for (const Case& c : cases) {
    // The plain copies sit in the shared folder beside the archives. shrink.zip's FIRST.TXT is
    // compared with first.txt.
    fs::path out = tmp_.path() / (std::string("p_") + c.archive);
    fs::create_directories(out);
    ASSERT_EQ(ZIP_Decompress((dir_ / c.archive).c_str(), out.c_str(), 0, nullptr, 0), ZIP_OK);
    EXPECT_EQ(orvtest::ReadFileBytes(out / c.entry), orvtest::ReadFileBytes(dir_ / c.plain)) << c.archive;
  }
  // Reduced with every factor gives what implode gives.
  fs::path ref = tmp_.path() / "ref";
  fs::create_directories(ref);
  // PKZ110.ZIP, whose compressed entries are imploded (method 6), serves as the reference output.
  ASSERT_EQ(ZIP_Decompress((dir_ / "PKZ110.ZIP").c_str(), ref.c_str(), 0, nullptr, 0), ZIP_OK);
  // PKZ90B1 to PKZ90B4 hold methods 2 to 5 in turn.
  for (int f = 1; f <= 4; ++f) {
    std::string name = "PKZ90B";
    name += std::to_string(f);
    name += ".ZIP";
    fs::path out = tmp_.path() / name;
    out += ".out";
    fs::create_directories(out);
    ASSERT_EQ(ZIP_Decompress((dir_ / name).c_str(), out.c_str(), 0, nullptr, 0), ZIP_OK);
    for (const Want& w : kPkzFiles) {
      EXPECT_EQ(orvtest::ReadFileBytes(out / w.name), orvtest::ReadFileBytes(ref / w.name)) << name << " " << w.name;
    }
  }
}

// Counts only the top level of the output folder, without recursing. 135 entries adding up to
// 1215005 bytes.
TEST_F(Samples, MobyHasAllItsEntries) {
  fs::path out = tmp_.path() / "moby";
  fs::create_directories(out);
  ASSERT_EQ(ZIP_Decompress((dir_ / "moby-imploded.zip").c_str(), out.c_str(), 0, nullptr, 0), ZIP_OK);
  size_t count = 0, total = 0;
  for (auto& e : fs::directory_iterator(out)) {
    ++count;
    total += fs::file_size(e.path());
  }
  EXPECT_EQ(count, 135u);
  EXPECT_EQ(total, 1215005u);
}

// A wrong or missing password must return ZIP_BAD_PASSWORD, yet unencrypted entries are still
// written. Each case lists at most one survivor, so the directory iterator's order cannot affect
// the comparison.
TEST_F(Samples, WrongPasswordsSkipOnlyTheProtectedEntries) {
  struct Case {
    const char* archive;
    const char* password;
    std::vector<std::string> left;
  } cases[] = {{"encrypt.zip", "bar", {"plain"}},
               {"encrypt.zip", nullptr, {"plain"}},
               {"encrypt-1234.zip", "4321", {}},
               {"encrypt-pkware-noentropy.zip", "entropy", {"plain"}},
               {"empty-pkware.zip", "2", {}}};
  for (const Case& c : cases) {
    // The password (or "null") is part of the folder name, so both encrypt.zip cases get separate
    // folders.
    fs::path out = tmp_.path() / (std::string("w_") + c.archive + (c.password ? c.password : "null"));
    fs::create_directories(out);
    EXPECT_EQ(ZIP_Decompress((dir_ / c.archive).c_str(), out.c_str(), 0, c.password, 0), ZIP_BAD_PASSWORD)
        << c.archive;
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, c.left) << c.archive;
  }
}

}  // namespace
