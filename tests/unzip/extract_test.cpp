// Whole runs of ZIP_Decompress: archives written here by Info-ZIP zip, built
// byte by byte for the unusual cases, and damaged ones.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

#include "archive.h"
#include "extract.h"
#include "memory_io.h"
#include "orvunz32.h"
#include "tests/support/test_support.h"
#include "zip_builder.h"
#include "zipcrypto.h"

namespace {

namespace fs = std::filesystem;
using orvtest::ReadFileBytes;
using orvtest::TempDir;
using orvtest::WriteFileBytes;
using unziptest::BuildZip;
using unziptest::Text;
using unziptest::ZipItem;

// command -v exits with status 0 only when zip is on the PATH.
bool HaveZip() { return std::system("command -v zip >/dev/null 2>&1") == 0; }

int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// Single quotes keep spaces in the temporary path from splitting the shell command.
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Every regular file below root, by relative path.
std::map<std::string, std::vector<uint8_t>> Tree(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> out;
  // A destination that was never created compares equal to an empty tree, so failed runs can be
  // checked against an empty map.
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = ReadFileBytes(e.path());
  }
  return out;
}

std::vector<std::string> Dirs(const fs::path& root) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
  }
  // Sorted because recursive_directory_iterator gives no fixed order, and the lists are compared
  // with ==.
  std::sort(out.begin(), out.end());
  return out;
}

// Option 1 gives the same layout as ZIP_OPT_PATHS in the tests below, where opt 1 yields
// "out/inner/good.txt" and opt 0 yields "out/good.txt".
int Unzip(const fs::path& zip, const fs::path& dest, const char* pw = nullptr, uint32_t opt = 1) {
  return ZIP_Decompress(zip.c_str(), dest.c_str(), 0, pw, opt);
}

class Extract : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::path p = tmp_.path() / name;
    WriteFileBytes(p, bytes);
    return p;
  }
  // Creates the folder first, because a flat run into a missing destination is skipped (see
  // MissingDestination).
  fs::path Dest(const std::string& name = "out") {
    fs::path p = tmp_.path() / name;
    fs::create_directories(p);
    return p;
  }
  TempDir tmp_;
};

// A tree with nested and empty folders, empty, text and binary files.
void MakeTree(const fs::path& root) {
  // Fixed seed, so every run builds the same bytes and a failure can be reproduced.
  orvtest::TestRng rng(5);
  fs::create_directories(root / "docs" / "deep" / "er");
  fs::create_directories(root / "empty" / "inner");
  fs::create_directories(root / "src");
  WriteFileBytes(root / "empty.txt", {});
  WriteFileBytes(root / "one.bin", {0x42});
  std::string text;
  // i*7919%1000 repeats numbers across the 20000 lines, so the text compresses well.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
  WriteFileBytes(root / "docs" / "text.txt", Text(text));
  WriteFileBytes(root / "docs" / "deep" / "er" / "random.bin", rng.Bytes(300000));
  std::vector<uint8_t> mixed = rng.Bytes(200000);
  // After a random first 4096 bytes, two thirds of the bytes (Below(3) is nonzero) copy a byte
  // from 1 to 4000 places back, giving matches at many distances mixed with literals.
  for (size_t i = 4096; i < mixed.size(); ++i) {
    if (rng.Below(3)) mixed[i] = mixed[i - 1 - rng.Below(4000)];
  }
  WriteFileBytes(root / "src" / "mixed.dat", mixed);
  // One MiB of zeros gives long runs of the longest matches.
  WriteFileBytes(root / "src" / "zeros.dat", std::vector<uint8_t>(1 << 20, 0));
}

TEST_F(Extract, InfoZipArchivesComeBackByteForByte) {
  if (!HaveZip()) GTEST_SKIP() << "Info-ZIP zip is not installed";
  fs::path src = tmp_.path() / "tree";
  MakeTree(src);
  auto expect = Tree(src);
  // Levels 0, 1, 3, 6 and 9 run from stored to maximum compression; the last two cases add
  // encryption over deflated and over stored data.
  struct Case {
    const char* flags;
    const char* password;
  } cases[] = {{"-0", nullptr}, {"-1", nullptr}, {"-3", nullptr}, {"-6", nullptr},
               {"-9", nullptr}, {"-6 -P 'sesame 42'", "sesame 42"}, {"-0 -P x", "x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    fs::path zip = tmp_.path() / "t.zip";
    // zip adds to an existing archive, so the previous case's file is removed first.
    fs::remove(zip);
    // Zipping "." from inside src stores names relative to the tree, which is what Tree(out) is
    // compared against.
    ASSERT_EQ(Sh("cd " + Q(src) + " && zip -q -r " + c.flags + " " + Q(zip) + " ."), 0);

    fs::path out = tmp_.path() / "paths";
    // Removed rather than emptied, so the paths run also has to create the destination.
    fs::remove_all(out);
    EXPECT_EQ(Unzip(zip, out, c.password, ZIP_OPT_PATHS), ZIP_OK);
    EXPECT_EQ(Tree(out), expect);
    // Dirs also covers empty/inner, which holds no files and so can only come from a folder entry.
    EXPECT_EQ(Dirs(out), Dirs(src));

    // Without the option every file lands in the destination itself.
    fs::path flat = Dest("flat");
    EXPECT_EQ(Unzip(zip, flat, c.password, 0), ZIP_OK);
    std::map<std::string, std::vector<uint8_t>> flat_expect;
    // Keying by basename works because every file in MakeTree has a different name.
    for (auto& [name, bytes] : expect) flat_expect[fs::path(name).filename().string()] = bytes;
    EXPECT_EQ(Tree(flat), flat_expect);
    fs::remove_all(flat);
  }
}

TEST_F(Extract, TimesComeFromTheDosFieldsAsLocalTime) {
  ZipItem it;
  it.name = "t.txt";
  it.data = Text("time");
  // Years count from 1980, so 43 means 2023.
  it.dos_date = (43 << 9) | (3 << 5) | 9;      // 2023-03-09
  // DOS stores seconds halved, so 21 means 42 seconds.
  it.dos_time = (17 << 11) | (45 << 5) | 21;   // 17:45:42
  fs::path zip = Write("t.zip", BuildZip({it}));
  fs::path out = Dest();
  ASSERT_EQ(Unzip(zip, out), ZIP_OK);
  struct tm tm = {};
  // struct tm counts years from 1900 and months from 0, so 123 and 2 mean 2023 and March.
  tm.tm_year = 123;
  tm.tm_mon = 2;
  tm.tm_mday = 9;
  tm.tm_hour = 17;
  tm.tm_min = 45;
  tm.tm_sec = 42;
  // -1 lets mktime decide whether daylight saving applies, as it would for any local time.
  tm.tm_isdst = -1;
  struct stat st;
  ASSERT_EQ(stat((out / "t.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, mktime(&tm));
  // The access time is set to the same DOS time as the modification time.
  EXPECT_EQ(st.st_atime, mktime(&tm));

  if (!HaveZip()) return;
  // Info-ZIP writes local time too: within the two-second DOS resolution.
  fs::path f = tmp_.path() / "now.txt";
  WriteFileBytes(f, Text("now"));
  // -X leaves out the extra fields, so only the DOS fields carry the date.
  ASSERT_EQ(Sh("cd " + Q(tmp_.path()) + " && zip -q -X now.zip now.txt"), 0);
  fs::path out2 = Dest("out2");
  ASSERT_EQ(Unzip(tmp_.path() / "now.zip", out2), ZIP_OK);
  struct stat a, b;
  ASSERT_EQ(stat(f.c_str(), &a), 0);
  ASSERT_EQ(stat((out2 / "now.txt").c_str(), &b), 0);
  EXPECT_LE(std::llabs(static_cast<long long>(a.st_mtime) - b.st_mtime), 2);
}

// What a run must return for a password on one protected entry: the check
// byte of the decrypted header decides, and a wrong password that passes it
// (one time in 256) decrypts to garbage that fails as damaged data.
int ExpectedForPassword(const std::vector<uint8_t>& zip, const char* pw) {
  // The archive is scanned in memory with the library's own reader, to find the entry's data and
  // its CRC or time.
  orvunz::MemoryArchive mem(zip.data(), zip.size());
  std::vector<orvunz::DirEntry> entries;
  EXPECT_EQ(orvunz::ScanArchive(mem, &entries), orvunz::kOk);
  const orvunz::DirEntry& e = entries.at(0);
  uint8_t header[orvunz::kCipherHeaderSize];
  uint64_t data = orvunz::LocateData(mem, e);
  std::copy_n(zip.begin() + static_cast<std::ptrdiff_t>(data), sizeof header, header);
  orvunz::TraditionalCipher cipher(pw);
  cipher.Decrypt(header, sizeof header);
  // With bit 3 set, the CRC may not be known when the header is written, so the high byte of the
  // DOS time serves as the check instead.
  uint8_t check = (e.flags & orvunz::kFlagDescriptor) ? static_cast<uint8_t>(e.dos_time >> 8)
                                                      : static_cast<uint8_t>(e.crc >> 24);
  // When the decrypted check byte matches, the password gets past the header and the run can only
  // fail later, on the data.
  return header[sizeof header - 1] == check ? ZIP_DATA_ERROR : ZIP_BAD_PASSWORD;
}

TEST_F(Extract, PasswordsAreChecked) {
  if (!HaveZip()) GTEST_SKIP() << "Info-ZIP zip is not installed";
  fs::path f = tmp_.path() / "secret.txt";
  std::string body(5000, 's');
  WriteFileBytes(f, Text(body));
  ASSERT_EQ(Sh("cd " + Q(tmp_.path()) + " && zip -q -P right p.zip secret.txt"), 0);
  fs::path zip = tmp_.path() / "p.zip";
  std::vector<uint8_t> bytes = ReadFileBytes(zip);
  // zip draws the header's first bytes at random, so whether a given wrong
  // password gets past the check byte varies between runs: the outcome is
  // worked out from the header, and more wrong passwords are tried until
  // one of them does pass it.
  std::vector<std::string> wrong = {"wrong", "", "righ", "Right", "right "};
  bool passed_check = false;
  // Each candidate passes the check byte with chance 1/256; over 4000 tries the chance that none
  // passes is about e^-15.6, or roughly 2 in 10 million.
  for (int i = 0; i < 4000 && !passed_check; ++i) {
    std::string pw = "w" + std::to_string(i);
    if (ExpectedForPassword(bytes, pw.c_str()) == ZIP_DATA_ERROR) {
      wrong.push_back(pw);
      passed_check = true;
    }
  }
  EXPECT_TRUE(passed_check);
  int n = 0;
  for (const std::string& pw : wrong) {
    fs::path out = Dest("o" + std::to_string(n++));
    EXPECT_EQ(Unzip(zip, out, pw.c_str()), ExpectedForPassword(bytes, pw.c_str())) << pw;
    // Whatever the code, a wrong password must leave nothing in the destination.
    EXPECT_TRUE(fs::is_empty(out)) << pw;
  }
  fs::path null_out = Dest("onull");
  // Running with no password is judged by the same header check as a wrong one.
  EXPECT_EQ(Unzip(zip, null_out, nullptr), ExpectedForPassword(bytes, nullptr));
  EXPECT_TRUE(fs::is_empty(null_out));
  fs::path right = Dest("oright");
  EXPECT_EQ(Unzip(zip, right, "right"), ZIP_OK);
  EXPECT_EQ(ReadFileBytes(right / "secret.txt"), Text(body));
}

TEST_F(Extract, EntriesAreHandledByTheirAttributeByte) {
  // One of each attribute case, with an ordinary file last, to show that skipped entries do not
  // end the run.
  std::vector<ZipItem> items(7);
  items[0].name = "plain.txt";
  items[0].data = Text("plain, attribute byte 0 as on Unix");
  items[1].name = "hidden.txt";
  items[1].data = Text("hidden");
  items[1].attr = 0x02;
  items[2].name = "LABEL";
  items[2].attr = 0x08;
  // Label and folder entries carry no data, so they are stored.
  items[2].method = 0;
  items[3].name = "sub/dir/";
  items[3].attr = 0x10;
  items[3].method = 0;
  items[4].name = "ro.txt";
  items[4].data = Text("read-only and archive bits");
  items[4].attr = 0x21;
  items[5].name = "odd.bin";
  items[5].data = Text("method 12");
  items[5].method = 12;
  // The raw bytes stand in for method 12 data, which the extractor does not decode.
  items[5].use_raw = true;
  items[5].raw = Text("whatever");
  items[6].name = "last.txt";
  items[6].data = Text("still extracted after the warnings");
  fs::path zip = Write("a.zip", BuildZip(items));

  fs::path out = Dest();
  // ZIP_SKIPPED is returned although the plain, read-only and last files are written; the hidden
  // file, the label and the method 12 entry account for the skips.
  EXPECT_EQ(Unzip(zip, out, nullptr, ZIP_OPT_PATHS), ZIP_SKIPPED);
  auto tree = Tree(out);
  EXPECT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree["plain.txt"], items[0].data);
  EXPECT_EQ(tree["ro.txt"], items[4].data);
  EXPECT_EQ(tree["last.txt"], items[6].data);
  // The folder entry creates its folder when paths are kept.
  EXPECT_TRUE(fs::is_directory(out / "sub" / "dir"));

  fs::path flat = Dest("flat");
  EXPECT_EQ(Unzip(zip, flat, nullptr, 0), ZIP_SKIPPED);
  // Without paths the folder entry creates nothing.
  EXPECT_FALSE(fs::exists(flat / "sub"));
  EXPECT_EQ(Tree(flat).size(), 3u);
}

TEST_F(Extract, SameNameInTwoFoldersWithoutPathsKeepsTheSecond) {
  std::vector<ZipItem> items(2);
  items[0].name = "docs/a.txt";
  items[0].data = Text("first");
  items[1].name = "src\\a.txt";  // either separator
  items[1].data = Text("second");
  fs::path zip = Write("a.zip", BuildZip(items));
  fs::path out = Dest();
  // Without paths both entries land on out/a.txt, and the later one replaces the earlier.
  EXPECT_EQ(Unzip(zip, out, nullptr, 0), ZIP_OK);
  EXPECT_EQ(Tree(out), (std::map<std::string, std::vector<uint8_t>>{{"a.txt", Text("second")}}));
  fs::path paths = Dest("paths");
  EXPECT_EQ(Unzip(zip, paths, nullptr, ZIP_OPT_PATHS), ZIP_OK);
  EXPECT_EQ(Tree(paths).size(), 2u);
  // The backslash is taken as a separator, so the second entry lands under src.
  EXPECT_EQ(ReadFileBytes(paths / "src" / "a.txt"), Text("second"));
}

TEST_F(Extract, ArchivesThatAreNotWhatTheySeem) {
  ZipItem it;
  it.name = "x.txt";
  it.data = Text("some text that deflates somewhat somewhat somewhat");
  std::vector<uint8_t> good = BuildZip({it});

  std::vector<uint8_t> stub = Text("MZ this stands for a self-extracting program ");
  // Padding the stub to 4096 bytes moves the whole archive, but its offsets still count from its
  // own start.
  stub.resize(4096, 0x90);
  std::vector<uint8_t> sfx = stub;
  sfx.insert(sfx.end(), good.begin(), good.end());

  std::vector<uint8_t> end_only;
  // A bare end record: the signature followed by 18 zero bytes, for 22 bytes and no entries.
  unziptest::Put32(end_only, 0x06054B50);
  end_only.resize(22, 0);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int code;
  } cases[] = {
      {"text", Text("just some text, not an archive"), ZIP_NOT_ZIP},
      {"nothing", {}, ZIP_NOT_ZIP},
      {"stub in front", sfx, ZIP_NOT_ZIP},
      {"only the end record", end_only, ZIP_OK},
      {"no end record", std::vector<uint8_t>(good.begin(), good.end() - 22), ZIP_NOT_ZIP},
  };
  for (const Case& c : cases) {
    fs::path zip = Write("c.zip", c.bytes);
    fs::path out = Dest(std::string("o_") + c.what);
    EXPECT_EQ(Unzip(zip, out), c.code) << c.what;
    // Every case, including the successful empty one, must leave the destination empty.
    EXPECT_TRUE(fs::is_empty(out)) << c.what;
  }
  EXPECT_EQ(Unzip(tmp_.path() / "missing.zip", Dest()), ZIP_OPEN_ERROR);
  EXPECT_EQ(ZIP_Decompress(nullptr, Dest().c_str(), 0, nullptr, 0), ZIP_OPEN_ERROR);
  // The temporary folder itself is passed as the archive path.
  EXPECT_EQ(Unzip(tmp_.path(), Dest()), ZIP_OPEN_ERROR);  // a folder is no archive
}

TEST_F(Extract, StreamedArchiveWithoutSizesIsNotRecognised) {
  if (!HaveZip()) GTEST_SKIP() << "Info-ZIP zip is not installed";
  // Written to a pipe, zip cannot go back to fill in the sizes.
  ASSERT_EQ(Sh("cd " + Q(tmp_.path()) + " && printf 'streamed data streamed data' | zip -q - - | cat > s.zip"), 0);
  fs::path out = Dest();
  EXPECT_EQ(Unzip(tmp_.path() / "s.zip", out), ZIP_NOT_ZIP);
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(Extract, DescriptorsAfterTheDataAreSkipped) {
  // Bit 3 with the sizes also in the local header: descriptors with and
  // without their signature.
  std::vector<ZipItem> items(3);
  for (int i = 0; i < 3; ++i) {
    items[i].name = "f" + std::to_string(i);
    items[i].data = Text("descriptor entry " + std::to_string(i) + std::string(100, 'd'));
    // Bit 3 marks a descriptor after the data; BuildZip still writes the sizes into the local
    // header.
    items[i].flags = 0x0008;
  }
  std::vector<uint8_t> plain = BuildZip(items);
  // Rebuild by hand: insert descriptors after each entry's data.
  std::vector<uint8_t> z;
  size_t pos = 0;
  std::vector<uint32_t> offsets;
  for (int i = 0; i < 3; ++i) {
    offsets.push_back(static_cast<uint32_t>(z.size()));
    // The compressed size sits at offset 18 of the local header and the name length at 26; the
    // record length counts no extra field.
    uint32_t cs = static_cast<uint32_t>(plain[pos + 18] | plain[pos + 19] << 8 | plain[pos + 20] << 16 | plain[pos + 21] << 24);
    uint16_t nl = static_cast<uint16_t>(plain[pos + 26] | plain[pos + 27] << 8);
    size_t len = 30 + nl + cs;
    z.insert(z.end(), plain.begin() + pos, plain.begin() + pos + len);
    // Entry 1 gets its descriptor without a signature; the other two have one.
    if (i != 1) unziptest::Put32(z, 0x08074B50);
    // Bytes 14 to 25 of the local header hold the CRC and both sizes, the 12 bytes a descriptor
    // carries.
    z.insert(z.end(), plain.begin() + pos + 14, plain.begin() + pos + 26);  // crc and sizes
    pos += len;
  }
  size_t cd_start = z.size();
  std::vector<uint8_t> cd(plain.begin() + pos, plain.end());
  size_t p = 0;
  for (int i = 0; i < 3; ++i) {  // move the local header offsets
    uint32_t off = offsets[i];
    // Offset 42 of each 46-byte central header holds the local header's offset, which moved
    // because of the inserted descriptors.
    for (int k = 0; k < 4; ++k) cd[p + 42 + k] = static_cast<uint8_t>(off >> (8 * k));
    p += 46 + (cd[p + 28] | cd[p + 29] << 8);
  }
  uint32_t cd_off = static_cast<uint32_t>(cd_start);
  // The central directory's start offset is at byte 16 of the 22-byte end record, which is 6 bytes
  // from the end.
  for (int k = 0; k < 4; ++k) cd[cd.size() - 6 + k] = static_cast<uint8_t>(cd_off >> (8 * k));
  z.insert(z.end(), cd.begin(), cd.end());

  fs::path out = Dest();
  EXPECT_EQ(Unzip(Write("d.zip", z), out), ZIP_OK);
  auto tree = Tree(out);
  ASSERT_EQ(tree.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tree["f" + std::to_string(i)], items[i].data);
}

TEST_F(Extract, DamagedEntriesAreRemovedAndTheRunGoesOn) {
  orvtest::TestRng rng(9);
  std::string base;
  for (int i = 0; i < 2000; ++i) base += "word" + std::to_string(rng.Below(50)) + " ";
  std::vector<ZipItem> items(5);
  items[0].name = "good1.txt";
  items[0].data = Text(base);
  items[1].name = "badcrc.txt";
  items[1].data = Text(base);
  items[1].override_crc = true;
  items[1].crc = 0x12345678;
  items[2].name = "baddata.txt";
  items[2].data = Text(base);
  items[2].use_raw = true;
  items[2].raw = unziptest::RawDeflate(items[2].data);
  // Every 97th compressed byte from byte 20 on is flipped, so the stream is damaged and inflating
  // it fails or gives wrong bytes.
  for (size_t i = 20; i < items[2].raw.size(); i += 97) items[2].raw[i] ^= 0x5A;
  items[3].name = "stored-mismatch.txt";
  items[3].data = Text("stored");
  items[3].method = 0;
  // A stored entry needs equal sizes; declaring 6 compressed and 5 uncompressed bytes makes it
  // inconsistent.
  items[3].override_sizes = true;
  items[3].csize = 6;
  items[3].usize = 5;
  items[4].name = "good2.txt";
  items[4].data = Text("the end");
  fs::path out = Dest();
  // The run reports ZIP_DATA_ERROR overall, and the two good files on either side of the damaged
  // ones are still written.
  EXPECT_EQ(Unzip(Write("d.zip", BuildZip(items)), out), ZIP_DATA_ERROR);
  auto tree = Tree(out);
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree["good1.txt"], items[0].data);
  EXPECT_EQ(tree["good2.txt"], items[4].data);
}

TEST_F(Extract, OutputNeverGrowsPastTheDeclaredSize) {
  ZipItem it;
  it.name = "bomb.txt";
  it.data = std::vector<uint8_t>(8 << 20, 'b');
  it.override_sizes = true;
  // 8 MiB inflates from a stream declared to hold 1000 bytes; the extractor must stop at the
  // declared size.
  it.usize = 1000;
  it.use_raw = true;
  it.raw = unziptest::RawDeflate(it.data);
  it.csize = static_cast<uint32_t>(it.raw.size());
  fs::path out = Dest();
  EXPECT_EQ(Unzip(Write("b.zip", BuildZip({it})), out), ZIP_DATA_ERROR);
  // No partial file is left behind.
  EXPECT_FALSE(fs::exists(out / "bomb.txt"));
}

TEST_F(Extract, NamesThatLeaveTheDestinationAreSkipped) {
  const char* bad[] = {"../evil1.txt", "/tmp/evil2.txt", "a/../../evil3.txt",
                       "..\\..\\evil4.txt", "\\evil5.txt", "ok/..", "..", "dir/../../../evil6.txt"};
  std::vector<ZipItem> items;
  for (const char* n : bad) {
    ZipItem it;
    it.name = n;
    it.data = Text(std::string("payload of ") + n);
    items.push_back(it);
  }
  ZipItem good;
  good.name = "inner/good.txt";
  good.data = Text("fine");
  items.push_back(good);
  ZipItem dir;
  dir.name = "../evildir/";
  dir.attr = 0x10;
  dir.method = 0;
  items.push_back(dir);
  fs::path zip = Write("t.zip", BuildZip(items));

  for (uint32_t opt : {0u, 1u}) {
    fs::path box = tmp_.path() / ("box" + std::to_string(opt));
    // Nesting the destination three deep keeps escapes of up to three levels inside box, where
    // Tree(box) would find the files they write.
    fs::path out = box / "a" / "b" / "out";
    fs::create_directories(out);
    EXPECT_EQ(Unzip(zip, out, nullptr, opt), ZIP_SKIPPED) << opt;
    auto all = Tree(box);
    // Only the one good file may appear anywhere under box; escaping names are skipped, not
    // rewritten to a safe path.
    ASSERT_EQ(all.size(), 1u) << opt;
    EXPECT_EQ(all.begin()->first, opt ? "a/b/out/inner/good.txt" : "a/b/out/good.txt");
    EXPECT_FALSE(fs::exists(box / "a" / "evildir"));
  }
  EXPECT_FALSE(fs::exists("/tmp/evil2.txt"));
}

TEST_F(Extract, SymbolicLinksInTheDestinationAreNotFollowed) {
  fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  WriteFileBytes(outside / "target.txt", Text("untouched"));
  fs::path out = Dest();
  fs::create_directory_symlink(outside, out / "linkdir");
  fs::create_symlink(outside / "target.txt", out / "linkfile.txt");

  std::vector<ZipItem> items(2);
  items[0].name = "linkfile.txt";
  items[0].data = Text("replaces the link");
  items[1].name = "linkdir/through.txt";
  items[1].data = Text("must not appear outside");

  fs::path zip = Write("l.zip", BuildZip(items));
  // The link to a file is replaced by a regular file, but a name that goes through the linked
  // folder fails the run with ZIP_FOLDER_ERROR.
  EXPECT_EQ(Unzip(zip, out, nullptr, ZIP_OPT_PATHS), ZIP_FOLDER_ERROR);
  EXPECT_EQ(ReadFileBytes(outside / "target.txt"), Text("untouched"));
  EXPECT_FALSE(fs::exists(outside / "through.txt"));
  EXPECT_FALSE(fs::is_symlink(out / "linkfile.txt"));
  EXPECT_EQ(ReadFileBytes(out / "linkfile.txt"), items[0].data);

  // A folder entry through the link fails the same way.
  ZipItem d;
  d.name = "linkdir/sub/";
  d.attr = 0x10;
  d.method = 0;
  EXPECT_EQ(Unzip(Write("d.zip", BuildZip({d})), out, nullptr, ZIP_OPT_PATHS), ZIP_FOLDER_ERROR);
  EXPECT_FALSE(fs::exists(outside / "sub"));
}

TEST_F(Extract, AnExistingNameIsReplacedNeverWrittenThrough) {
  // A hard link in the destination shares its inode with a file outside:
  // writing into it would change that file's bytes and date.
  fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  WriteFileBytes(outside / "target.txt", Text("untouched"));
  // The date is moved 100 hours back so that a write through the link would show as a change of
  // date as well.
  auto old_time = fs::last_write_time(outside / "target.txt") - std::chrono::hours(100);
  fs::last_write_time(outside / "target.txt", old_time);
  fs::path out = Dest();
  fs::create_hard_link(outside / "target.txt", out / "hard.txt");
  // flat.txt is the name that "deep/flat.txt" takes when paths are dropped.
  fs::create_hard_link(outside / "target.txt", out / "flat.txt");

  std::vector<ZipItem> items(2);
  items[0].name = "hard.txt";
  items[0].data = Text("the entry's own bytes");
  items[1].name = "deep/flat.txt";
  items[1].data = Text("flat, without folders");
  fs::path zip = Write("h.zip", BuildZip(items));
  for (uint32_t opt : {0u, 1u}) {
    SCOPED_TRACE(opt);
    // Opt 0 writes deep/flat.txt as out/flat.txt, and opt 1 writes it under deep, so both names
    // are exercised.
    EXPECT_EQ(Unzip(zip, out, nullptr, opt), ZIP_OK);
    EXPECT_EQ(ReadFileBytes(outside / "target.txt"), Text("untouched"));
    EXPECT_EQ(fs::last_write_time(outside / "target.txt"), old_time);
    // A link count of 1 shows that both hard links in the destination were replaced by new files.
    EXPECT_EQ(fs::hard_link_count(outside / "target.txt"), 1u);
    EXPECT_EQ(ReadFileBytes(out / "hard.txt"), items[0].data);
  }
  EXPECT_EQ(ReadFileBytes(out / "flat.txt"), items[1].data);
  EXPECT_EQ(ReadFileBytes(out / "deep" / "flat.txt"), items[1].data);
  // Nothing but the entries' files is left behind.
  EXPECT_EQ(Tree(out).size(), 3u);

  // A folder standing where the file goes is left alone.
  fs::create_directories(out / "dir.txt" / "inner");
  ZipItem d;
  d.name = "dir.txt";
  d.data = Text("cannot replace a folder");
  // A file entry whose name is held by a folder is skipped, and the folder and its contents stay
  // as they were.
  EXPECT_EQ(Unzip(Write("d.zip", BuildZip({d})), out, nullptr, 0), ZIP_SKIPPED);
  EXPECT_TRUE(fs::is_directory(out / "dir.txt" / "inner"));
  EXPECT_EQ(Tree(out).size(), 3u);
}

TEST_F(Extract, ADamagedEntryNeverDestroysAnExistingFile) {
  std::string base;
  for (int i = 0; i < 500; ++i) base += "line " + std::to_string(i * 37 % 101) + "\n";
  ZipItem good;
  good.name = "a.txt";
  good.data = Text(base);

  ZipItem bad_crc = good;
  bad_crc.override_crc = true;
  bad_crc.crc = 0x12345678;
  ZipItem bad_data = good;
  bad_data.use_raw = true;
  bad_data.raw = unziptest::RawDeflate(good.data);
  // Every 31st compressed byte from byte 10 on is flipped.
  for (size_t i = 10; i < bad_data.raw.size(); i += 31) bad_data.raw[i] ^= 0x5A;
  ZipItem too_long = good;
  too_long.override_sizes = true;
  too_long.use_raw = true;
  too_long.raw = unziptest::RawDeflate(good.data);
  too_long.csize = static_cast<uint32_t>(too_long.raw.size());
  // The stream inflates to far more than the 100 declared bytes.
  too_long.usize = 100;

  struct Case {
    const char* what;
    ZipItem damaged;
    int code;
  } cases[] = {{"crc", bad_crc, ZIP_DATA_ERROR},
               {"data", bad_data, ZIP_DATA_ERROR},
               {"longer than declared", too_long, ZIP_DATA_ERROR},
               {"short read", good, ZIP_SHORT_READ}};
  // The last entry's data runs past the end of the file (central directory
  // only, so the scan still finds its way): a fatal short read mid-entry.
  auto zip = [&](const Case& c, std::vector<ZipItem> items) {
    std::vector<uint8_t> z = BuildZip(items);
    if (c.code == ZIP_SHORT_READ) {
      // With no extra field or comment, the last central header starts 22 + 46 + name-length bytes
      // before the end, and its compressed size is at offset 20; 0x7FFFFFF0 there runs the read
      // past the end of the file.
      size_t at = z.size() - 22 - 46 - c.damaged.name.size() + 20;
      for (int k = 0; k < 4; ++k) z[at + k] = static_cast<uint8_t>(0x7FFFFFF0u >> (8 * k));
    }
    return Write("t.zip", z);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A good entry, then a damaged one of the same name.
    fs::path out = Dest(std::string("o_") + c.what);
    // The good copy written first must survive the damaged entry of the same name that follows it.
    EXPECT_EQ(Unzip(zip(c, {good, c.damaged}), out), c.code);
    EXPECT_EQ(Tree(out), (std::map<std::string, std::vector<uint8_t>>{{"a.txt", good.data}}));

    // A file that was there before the run.
    fs::path pre = Dest(std::string("p_") + c.what);
    WriteFileBytes(pre / "a.txt", Text("was here first"));
    EXPECT_EQ(Unzip(zip(c, {c.damaged}), pre), c.code);
    // The file that was there before the run must also be kept, whatever the damage.
    EXPECT_EQ(Tree(pre), (std::map<std::string, std::vector<uint8_t>>{{"a.txt", Text("was here first")}}));
  }
}

TEST_F(Extract, EntriesWhoseDataOverlapAreRefused) {
  // One small stream that inflates to 4 MiB, named by four central entries.
  ZipItem bomb;
  bomb.name = "b0.bin";
  // Four MiB of zeros deflates to a small stream, so four names for it multiply the output without
  // making the archive bigger.
  bomb.data = std::vector<uint8_t>(4 << 20, 0);
  std::vector<ZipItem> shared = {bomb};
  for (int i = 1; i < 4; ++i) {
    ZipItem again = bomb;
    again.name = "b" + std::to_string(i) + ".bin";
    again.central_only = true;
    again.override_offset = true;
    // Offset 0 is b0's local record, so all four central entries name the same data.
    again.offset = 0;
    shared.push_back(again);
  }

  // A stored entry whose data holds a whole local record that a second
  // central entry points into.
  ZipItem inner;
  inner.name = "inner.txt";
  inner.data = Text("hidden inside the outer entry's data");
  std::vector<uint8_t> inner_zip = BuildZip({inner});
  ZipItem outer;
  outer.name = "outer.bin";
  outer.method = 0;
  outer.data = Text("prefix ");
  // Outer is the first record, at offset 0, with no extra field, so its data starts after 30
  // header bytes and its name, and the inner record follows the 7 bytes of "prefix ".
  size_t inner_at = 30 + outer.name.size() + outer.data.size();
  // Cutting the end record (22) and inner's central header (46 plus the 9 bytes of "inner.txt")
  // leaves only inner's local record inside outer's data.
  outer.data.insert(outer.data.end(), inner_zip.begin(), inner_zip.end() - 22 - 46 - 9);
  ZipItem nested = inner;
  nested.central_only = true;
  nested.override_offset = true;
  nested.offset = static_cast<uint32_t>(inner_at);

  struct Case {
    const char* what;
    std::vector<ZipItem> items;
  } cases[] = {{"four names, one stream", shared},
               {"second in reverse order", {shared[1], shared[0]}},
               {"a record inside another's data", {outer, nested}},
               {"a record inside another's data, listed first", {nested, outer}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path out = Dest(std::string("o_") + c.what);
    EXPECT_EQ(Unzip(Write("o.zip", BuildZip(c.items)), out), ZIP_DATA_ERROR);
    // The run is refused before anything is written, even the first entry that would otherwise be
    // valid.
    EXPECT_TRUE(fs::is_empty(out));
    orvunz::MemoryFolder mem;
    std::vector<uint8_t> z = BuildZip(c.items);
    orvunz::MemoryArchive archive(z.data(), z.size());
    // The in-memory extractor applies the same rule, so it does not depend on the file system.
    EXPECT_EQ(orvunz::Extract(archive, mem, nullptr, orvunz::kOptionPaths), orvunz::kDataError);
    EXPECT_TRUE(mem.files.empty());
  }
}

TEST_F(Extract, NamesLongerThanTheLimitAreSkippedNotCut) {
  // Folders keep every component under the file system's own limit, so a cut
  // name could be created: x.sh.txt would become x.sh.
  std::string folders;
  // Ten folders of 25 letters plus a slash each make 260 bytes, every component well under the
  // file system's own limit.
  for (int i = 0; i < 10; ++i) folders += std::string(25, static_cast<char>('a' + i)) + "/";
  // 260 + 11 + 1 + 8 = 280 bytes.
  std::string at_limit = folders + std::string(11, 'e') + "/" + "x.sh.txt";      // 280 bytes
  // 260 + 15 + 1 + 8 = 284 bytes; cut back to 280 bytes, the name would lose ".txt".
  std::string past_limit = folders + std::string(15, 'e') + "/" + "x.sh.txt";    // 284 bytes, cut to .../x.sh
  ASSERT_EQ(at_limit.size(), 280u);
  ASSERT_EQ(past_limit.size(), 284u);
  // 260 + 30 + 1 = 291 bytes.
  std::string long_folder = folders + std::string(30, 'f') + "/";                 // 291 bytes

  struct Case {
    const char* what;
    std::string name;
    uint8_t attr;
    int code;
  } cases[] = {{"at the limit", at_limit, 0, ZIP_OK},
               {"past the limit", past_limit, 0, ZIP_SKIPPED},
               {"folder past the limit", long_folder, 0x10, ZIP_SKIPPED}};
  for (uint32_t opt : {0u, 1u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (opt ? " with paths" : " flat"));
      ZipItem it;
      it.name = c.name;
      it.attr = c.attr;
      it.data = Text(c.attr ? "" : "#!/bin/sh\n");
      if (c.attr) it.method = 0;
      fs::path out = Dest("o" + std::to_string(opt) + c.what);
      int expect = c.code;
      // A long folder name only matters when folders are created, so the flat run succeeds.
      if (c.attr && !opt) expect = ZIP_OK;  // folders are not made without paths
      EXPECT_EQ(Unzip(Write("n.zip", BuildZip({it})), out, nullptr, opt), expect);
      auto tree = Tree(out);
      if (c.code == ZIP_OK) {
        ASSERT_EQ(tree.size(), 1u);
        // Flat runs keep only the last component.
        EXPECT_EQ(tree.begin()->first, opt ? c.name : "x.sh.txt");
      } else {
        EXPECT_TRUE(fs::is_empty(out));
      }
    }
  }
}

TEST_F(Extract, TheArchiveItselfIsNeverOverwritten) {
  fs::path out = Dest();
  ZipItem it;
  it.name = "self.zip";
  it.data = Text("would clobber the archive");
  std::vector<uint8_t> bytes = BuildZip({it});
  fs::path zip = out / "self.zip";
  WriteFileBytes(zip, bytes);
  // An entry whose output path is the archive being read is skipped, and the archive is left byte
  // for byte as it was.
  EXPECT_EQ(Unzip(zip, out, nullptr, 0), ZIP_SKIPPED);
  EXPECT_EQ(ReadFileBytes(zip), bytes);
}

TEST_F(Extract, MissingDestination) {
  ZipItem it;
  it.name = "d1/d2/f.txt";
  it.data = Text("f");
  fs::path zip = Write("m.zip", BuildZip({it}));
  // Without folders to make, the output cannot be created; with them, the
  // destination is made as well.
  EXPECT_EQ(Unzip(zip, tmp_.path() / "nope", nullptr, 0), ZIP_SKIPPED);
  EXPECT_EQ(Unzip(zip, tmp_.path() / "made" / "here", nullptr, ZIP_OPT_PATHS), ZIP_OK);
  EXPECT_EQ(ReadFileBytes(tmp_.path() / "made" / "here" / "d1" / "d2" / "f.txt"), Text("f"));
  // A file where a folder should be.
  WriteFileBytes(tmp_.path() / "blocker", Text("x"));
  // A file standing where the destination folder must go gives ZIP_FOLDER_ERROR.
  EXPECT_EQ(Unzip(zip, tmp_.path() / "blocker", nullptr, ZIP_OPT_PATHS), ZIP_FOLDER_ERROR);
}

TEST_F(Extract, StoredLinksBecomePlainFiles) {
  if (!HaveZip()) GTEST_SKIP() << "Info-ZIP zip is not installed";
  // zip -y stores a link as its target text; extraction never makes a link.
  fs::path src = tmp_.path() / "src";
  fs::create_directories(src);
  fs::create_symlink("/etc/passwd", src / "link");
  // -y stores the link itself, holding its target text, rather than the file it points to.
  ASSERT_EQ(Sh("cd " + Q(src) + " && zip -q -y ../l.zip link"), 0);
  fs::path out = Dest();
  EXPECT_EQ(Unzip(tmp_.path() / "l.zip", out), ZIP_OK);
  EXPECT_FALSE(fs::is_symlink(out / "link"));
  // The stored target text becomes the contents of a regular file.
  EXPECT_EQ(ReadFileBytes(out / "link"), Text("/etc/passwd"));
}

}  // namespace
