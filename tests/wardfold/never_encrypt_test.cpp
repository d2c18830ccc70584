// The never-encrypt and never-decrypt list files against hand-made files
// (OpenSSL's RC4 as the cipher reference), the wildcard matcher and the
// pattern kinds as tables of cases, and the table handed to the driver.
#include <gtest/gtest.h>
#include <openssl/rc4.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <string>
#include <vector>

#include "core/wardfold/never_encrypt.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_support.h"
#include "vkr/vkr.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;
namespace ne = vkr::neverenc;

// Checks the never-encrypt list format byte for byte against files built here by hand, then the
// wildcard matcher, the pattern set and the list files on disk. HandMade writes a 12-byte header
// and one 263-byte entry per name, each block ciphered on its own. The format tests compare the
// encoder and the parser with those bytes. The match tests run tables of pattern and path. The
// fixture tests drive the QDAUTO and VKR entry points against NEVERENC.DAT and NEVERDEC.DAT under
// the test root, some with a test driver answering requests; the static_assert ties the sizes used
// here to the library's constants.
static_assert(ne::kHeaderSize == 12 && ne::kEntrySize == 263 && ne::kName == 2);

// RC4 keyed with the fixed 15-byte key, 20 keystream bytes dropped.
void Rc4Block(uint8_t* p, size_t n) {
  // Keying afresh on every call starts each block at the same keystream position, so applying this
  // twice to one block restores it.
  RC4_KEY key;
  RC4_set_key(&key, 15, reinterpret_cast<const unsigned char*>("Zq8!Lm3#Rt6$Wp0"));
  // The dropped keystream bytes are run through a zeroed buffer whose output is thrown away.
  uint8_t skip[20] = {};
  RC4(&key, sizeof skip, skip, skip);
  RC4(&key, n, p, p);
}

// A 16-bit total that wraps, seeded with 0x20E5; for "abc" followed by zeros it gives 0x20E5 + 97
// + 98 + 99 = 0x220B.
uint16_t Sum(const uint8_t* p, size_t n) {
  uint16_t s = 0x20E5;
  for (size_t i = 0; i < n; ++i) s = static_cast<uint16_t>(s + p[i]);
  return s;
}

// A list file from the published layout; `count` overrides the header's
// count, `badSum` spoils the checksum of that entry.
Bytes HandMade(const std::vector<std::string>& names, int count = -1, int badSum = -1,
               const char* magic = "TORVHDRSG") {
  Bytes out(12, 0);
  // The magic is copied with its NUL and must fit before byte 10, where the count goes.
  std::memcpy(out.data(), magic, std::strlen(magic) + 1);
  // A negative count uses the real number of names; any other value is written as given, so the
  // header can claim entries the file lacks.
  const uint16_t n = static_cast<uint16_t>(count < 0 ? names.size() : count);
  // The count is stored little-endian in bytes 10 and 11.
  out[10] = static_cast<uint8_t>(n);
  out[11] = static_cast<uint8_t>(n >> 8);
  Rc4Block(out.data(), 12);
  for (size_t i = 0; i < names.size(); ++i) {
    Bytes e(263, 0);
    // The name starts at byte 2 and the rest of the field stays zero, so a name shorter than 261
    // bytes ends with a NUL.
    std::memcpy(e.data() + 2, names[i].data(), names[i].size());
    // The checksum covers the whole 261-byte field, padding included, and is stored little-endian
    // in the entry's first two bytes.
    uint16_t sum = Sum(e.data() + 2, 261);
    // Flipping the low bit makes only this entry fail its check while its bytes stay readable.
    if (static_cast<int>(i) == badSum) sum ^= 1;
    e[0] = static_cast<uint8_t>(sum);
    e[1] = static_cast<uint8_t>(sum >> 8);
    Rc4Block(e.data(), e.size());
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

TEST(NeverEncryptFormat, ChecksumAndCipherMatchTheReference) {
  uint8_t field[261] = {'a', 'b', 'c'};
  // 0x220B is 0x20E5 plus 294, the sum of the three letters; the zero padding adds nothing.
  EXPECT_EQ(ne::Checksum(field, sizeof field), 0x220B);
  EXPECT_EQ(QDAUTO_Checksum(field, sizeof field), 0x220B);
  EXPECT_EQ(ne::Checksum(field, 0), 0x20E5);
  Bytes all(70000, 0xFF);
  // 70000 bytes of 0xFF overflow the 16-bit sum many times; the expected value wraps the same way
  // through the cast.
  EXPECT_EQ(ne::Checksum(all.data(), all.size()), static_cast<uint16_t>(0x20E5 + 70000u * 0xFF));
  orvtest::TestRng rng(7);
  for (size_t n : {1u, 12u, 263u, 4096u}) {
    Bytes mine = rng.Bytes(n), ref = mine;
    vkr::neverenc::CipherBlock(mine.data(), mine.size());
    Rc4Block(ref.data(), ref.size());
    EXPECT_EQ(mine, ref) << n;
    // Decrypting with the library key turns mine back into plaintext, and a second CipherBlock
    // does the same for ref, because the same keystream applied twice cancels out.
    ASSERT_EQ(QDAUTO_DecryptRC4(mine.data(), static_cast<uint16_t>(n), ne::kKey, 15), 1);
    vkr::neverenc::CipherBlock(ref.data(), ref.size());
    EXPECT_EQ(mine, ref);
  }
}

TEST(NeverEncryptFormat, EncodesAndParsesHandMadeFiles) {
  const std::vector<std::string> names = {"*.txt", "/srv/data/*.tmp", std::string(260, 'n')};
  // A 260-byte name is the longest that still ends with a NUL in the 261-byte field.
  EXPECT_EQ(ne::EncodeListFile(names), HandMade(names));
  EXPECT_EQ(ne::EncodeListFile({}).size(), 12u);

  struct Case {
    const char* name;
    Bytes bytes;
    size_t max;
    bool ok;
    std::vector<std::string> want;
  };
  // Dropping the last byte leaves the second entry incomplete.
  Bytes cut = HandMade({"a", "b"});
  cut.resize(cut.size() - 1);
  // Each case gives the bytes, the most names to keep, the expected result and the names parsed.
  // Names read before a failure are still handed back, as the count-past-the-data and cut-short
  // cases show.
  const Case cases[] = {
      {"plain", HandMade({"a", "b"}), 100, true, {"a", "b"}},
      {"bad checksum skipped", HandMade({"a", "b", "c"}, -1, 1), 100, true, {"a", "c"}},
      {"count past the data", HandMade({"a"}, 65535), 100000, false, {"a"}},
      {"cut short", cut, 100, false, {"a"}},
      {"wrong magic", HandMade({"a"}, -1, -1, "TORVHDRSX"), 100, false, {}},
      {"short header", Bytes(11, 0), 100, false, {}},
      {"capped", HandMade({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}), 10, true,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"name without its NUL", [] {
         // Appends to a one-name file an entry whose 261 name bytes are all 'y', with no NUL and a
         // valid checksum, then raises the header count to 2.
         Bytes b = HandMade({"x"});
         Bytes e(263, 'y');
         uint16_t s = Sum(e.data() + 2, 261);
         e[0] = static_cast<uint8_t>(s);
         e[1] = static_cast<uint8_t>(s >> 8);
         Rc4Block(e.data(), e.size());
         b.insert(b.end(), e.begin(), e.end());
         // The header is deciphered, its count changed and ciphered again, which works because the
         // same keystream is used both ways.
         Rc4Block(b.data(), 12);
         b[10] = 2;
         b[11] = 0;
         Rc4Block(b.data(), 12);
         return b;
       }(),
       100, true, {"x", std::string(261, 'y')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    EXPECT_EQ(ne::ParseListFile(c.bytes, c.max, &got), c.ok);
    EXPECT_EQ(got, c.want);
  }
}

TEST(NeverEncryptMatch, WildcardTable) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // These rows check the following: ? needs exactly one character, * may match none, a reversed
  // range such as [c-a] still matches, ! and ^ both negate a class, and backslash escapes inside
  // and outside brackets. In the cases here, a trailing backslash or an unclosed class does not
  // match.
  const Case cases[] = {
      {"*", "", true},           {"", "", true},           {"", "a", false},          {"?", "", false},
      {"*", "anything", true},   {"a*", "a", true},        {"a*b", "axxb", true},     {"a*b", "axxbc", false},
      {"*.EXE", "R.EXE", true},  {"*.EXE", "R.EXE.TXT", false}, {"~*.*", "~ENC1234.BAK", true},
      {"~*.*", "~TEMP", false},  {"?", "a", true},         {"??", "a", false},        {"a?c", "abc", true},
      {"*?", "", false},         {"*?", "a", true},        {"?*?", "a", false},       {"?*?", "ab", true},
      {"*??*", "abc", true},     {"*??*", "a", false},     {"[abc]", "b", true},      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},    {"[c-a]x", "bx", true},   {"[!a-c]", "b", false},    {"[^a-c]", "d", true},
      {"[\\]]", "]", true},      {"[a\\-z]", "-", true},   {"[a\\-z]", "b", false},   {"\\*", "*", true},
      {"\\*", "a", false},       {"a\\", "a", false},      {"[]", "]", false},        {"[abc", "a", false},
      {"[!]", "a", false},       {"[a\\", "a", false},     {"*[0-9]", "ab7", true},   {"*[0-9]", "ab", false},
      {"IN*.DAT", "INSTALL.DAT", true}, {"**a", "ba", true}, {"*a*a*", "aa", true},   {"*a*a*", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ne::WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
  }
}

TEST(NeverEncryptMatch, PatternKindsAndTheBuiltInSet) {
  ne::PatternSet set = ne::PatternSet::WithBuiltIn();
  ASSERT_TRUE(set.Add("/srv/data/*.txt"));
  ASSERT_TRUE(set.Add("/srv/keep/notes.*"));
  ASSERT_TRUE(set.Add("*.tmp"));
  struct Case {
    const char* path;
    bool match;
  };
  // The first rows hit built-in patterns, which here match the last path component in any folder
  // regardless of case.
  const Case cases[] = {
      {"REPORT.EXE", true},
      {"report.exe", true},
      {"/x/report.exe", true},
      {"/x/report.exe.txt", false},
      {"/x/~ENC1234.BAK", true},
      {"/x/~TEMP", false},
      {"/x/INSTALL.DAT", true},
      {"/x/indata.dat", true},
      {"/x/data.dat", false},
      {"/x/SecurDir.Lst", true},
      {"/x/dblspace.001", true},
      {"/x/dblspace", false},
      {"/x/~ Files in this folder are automatically encrypted and decrypted.acl", true},
      {"/x/~FILES~1.ACL", true},
      {"/x/a.---", true},
      {"/x/agent.id", true},
      {"/x/__boot7.x", true},
      // Folder patterns: the folder exactly, the name without regard to case.
      {"/srv/data/a.txt", true},
      {"/srv/data/A.TXT", true},
      {"/srv/DATA/a.txt", false},
      {"/srv/data/sub/a.txt", false},
      {"/srv/keep/NOTES.doc", true},
      {"/srv/other/notes.doc", false},
      {"/y/z.TMP", true},
      {"/y/z.txt", false},
      {"", false},
      {"/y/plain", false},
  };
  for (const Case& c : cases) EXPECT_EQ(set.Matches(c.path), c.match) << c.path;
  // Add rejects an empty pattern, one of 261 characters, and a folder with no name after its last
  // slash.
  EXPECT_FALSE(set.Add(""));
  EXPECT_FALSE(set.Add(std::string(261, 'a')));
  EXPECT_FALSE(set.Add("/srv/"));
  EXPECT_EQ(ne::PatternSet::BuiltIn().size(), 48u);
}

class NeverEncryptFilesTest : public orvtest::RootTest {
 protected:
  // Dropping any driver connection and cached list from an earlier test makes each test load from
  // its own files.
  void SetUp() override {
    RootTest::SetUp();
    SKClose();
    ne::ShutdownList();
  }
  void TearDown() override {
    ne::ShutdownList();
    SKClose();
    RootTest::TearDown();
  }
  // Both list files sit directly under the test root.
  fs::path File(const char* name) const { return root() / name; }
};

TEST_F(NeverEncryptFilesTest, NewWorkstationGetsBothFilesEmpty) {
  // With neither file present, the build writes both as a bare 12-byte header with a count of
  // zero.
  EXPECT_EQ(QDAUTO_BuildNeverEncryptList(), 1u);
  EXPECT_EQ(orvtest::ReadFileBytes(File("NEVERENC.DAT")), HandMade({}));
  EXPECT_EQ(orvtest::ReadFileBytes(File("NEVERDEC.DAT")), HandMade({}));
  EXPECT_EQ(fs::file_size(File("NEVERENC.DAT")), 12u);
}

TEST_F(NeverEncryptFilesTest, FilePatternsApplyWithoutADriver) {
  // The bare pattern matches in any folder with case ignored; the folder pattern matches only
  // directly inside /srv/data.
  orvtest::WriteFileBytes(File("NEVERENC.DAT"), HandMade({"*.keep", "/srv/data/*.TXT"}));
  EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/a/b.KEEP"), 1);
  EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/srv/data/a.txt"), 1);
  EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/srv/data/sub/a.txt"), 0);
  EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/a/b.doc"), 0);
  // Without a driver each test reads the file afresh.
  orvtest::WriteFileBytes(File("NEVERENC.DAT"), HandMade({"*.doc"}));
  EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/a/b.doc"), 1);
  EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/a/b.KEEP"), 0);
}

TEST_F(NeverEncryptFilesTest, BuiltInPatternsStandWhenTheFileIsDamaged) {
  // Three kinds of damage: too short for a header, a wrong magic, and the last entry cut short by
  // 10 bytes.
  const Bytes damaged[] = {Bytes(5, 1), HandMade({"*.doc"}, -1, -1, "XXXXXXXXX"), [] {
                             Bytes b = HandMade({"*.doc", "*.xls"});
                             b.resize(b.size() - 10);
                             return b;
                           }()};
  for (const Bytes& b : damaged) {
    orvtest::WriteFileBytes(File("NEVERENC.DAT"), b);
    EXPECT_EQ(QDAUTO_BuildNeverEncryptList(), 2u);
    EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/x/setup.exe"), 1);
    EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/x/~ Files in this folder are automatically encrypted and decrypted.acl"), 1);
    EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/x/letter.txt"), 0);
  }
  // What was read before the damage still applies.
  Bytes partial = HandMade({"*.doc", "*.xls"});
  // Cutting 10 bytes spoils only the second entry, so *.doc from the first still matches.
  partial.resize(partial.size() - 10);
  orvtest::WriteFileBytes(File("NEVERENC.DAT"), partial);
  EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/x/a.doc"), 1);
  // The damaged file is left for the user to see.
  EXPECT_EQ(orvtest::ReadFileBytes(File("NEVERENC.DAT")), partial);
}

TEST_F(NeverEncryptFilesTest, DriverGetsAFreshNeverDecryptTableOnEveryLoad) {
  orvtest::TestDriver driver;
  std::vector<Bytes> tables;
  std::mutex m;
  // The handler records the input of each code-29 request; the mutex guards tables, which the
  // handler fills and the test reads at the end.
  driver.SetHandler([&](const orvtest::DriverRequest& r) {
    if (r.code == SK_CODE(44)) return orvtest::DriverReply::U32(1);  // the lists changed
    if (r.code == SK_CODE(29)) {
      std::lock_guard<std::mutex> lock(m);
      tables.push_back(r.input);
    }
    return orvtest::DriverReply::Ok();
  });
  std::vector<std::string> twelve;
  // Twelve names are more than the table's ten slots.
  for (int i = 0; i < 12; ++i) twelve.push_back("/usr/bin/app" + std::to_string(i));
  orvtest::WriteFileBytes(File("NEVERDEC.DAT"), HandMade(twelve));
  // The handler answers 1 to code 44 on every query, so each query loads the lists and sends a
  // table.
  EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/x/a.txt"), 0);
  orvtest::WriteFileBytes(File("NEVERDEC.DAT"), HandMade({"/usr/bin/only"}));
  EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/x/a.txt"), 0);
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(tables.size(), 2u);
  // 2610 bytes is ten 261-byte slots, so only the first ten of twelve names are sent.
  for (const Bytes& t : tables) ASSERT_EQ(t.size(), 2610u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_STREQ(reinterpret_cast<const char*>(tables[0].data() + i * 261), twelve[i].c_str());
  }
  EXPECT_STREQ(reinterpret_cast<const char*>(tables[1].data()), "/usr/bin/only");
  // Slots beyond the new file's names hold nothing of the earlier load.
  EXPECT_TRUE(std::all_of(tables[1].begin() + 261, tables[1].end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(NeverEncryptFilesTest, ListIsKeptUntilTheDriverSaysItChanged) {
  orvtest::TestDriver driver;
  // exchange(0) answers 1 once and then 0, so only the first query after each reset reloads.
  std::atomic<uint32_t> reload{1};
  driver.SetHandler([&](const orvtest::DriverRequest& r) {
    if (r.code == SK_CODE(44)) return orvtest::DriverReply::U32(reload.exchange(0));
    return orvtest::DriverReply::Ok();
  });
  orvtest::WriteFileBytes(File("NEVERENC.DAT"), HandMade({"*.doc"}));
  EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/x/a.doc"), 1);
  orvtest::WriteFileBytes(File("NEVERENC.DAT"), HandMade({}));
  // The file now lists nothing, but the cached *.doc still matches because no reload was
  // signalled.
  EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/x/a.doc"), 1);
  reload = 1;
  EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/x/a.doc"), 0);
}

TEST_F(NeverEncryptFilesTest, SettingThePatternsRewritesTheFileAndReloads) {
  // Names are passed in fixed 261-byte slots, each ending in a NUL.
  char slots[2 * 261] = {};
  std::strcpy(slots, "*.bak");
  std::strcpy(slots + 261, "/srv/x/*");
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRNeverEncryptSet(slots, 2, &v), 1) << v.iReturn;
  EXPECT_EQ(orvtest::ReadFileBytes(File("NEVERENC.DAT")), HandMade({"*.bak", "/srv/x/*"}));
  EXPECT_FALSE(fs::exists(File("NEVERENC.DAT.TMP")));
  char out[3 * 261];
  uint16_t count = 0;
  // Get fills 261-byte slots and sets the count, so the second name starts at offset 261.
  ASSERT_EQ(VKRNeverEncryptGet(out, sizeof out, &count, &v), 1);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(out + 261, "/srv/x/*");
  // One slot cannot hold two names, so Get fails and sets VKR_BADAREA in iReturn.
  EXPECT_EQ(VKRNeverEncryptGet(out, 261, &count, &v), 0);
  EXPECT_EQ(v.iReturn, VKR_BADAREA);
  // Setting the patterns also reloads the list, so the new folder pattern applies at once.
  EXPECT_EQ(QDAUTO_FileOnNeverEncryptList("/srv/x/anything"), 1);
}

}  // namespace
