// Truncated, bit-flipped and lying archives, extracted in memory: every run
// ends with one of the table's codes, and no output is larger than its
// entry declares.
#include <set>

#include "archive.h"
#include "extract.h"
#include "memory_io.h"
#include "tests/support/test_support.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
using unziptest::BuildZip;
using unziptest::Text;
using unziptest::ZipItem;

// Declared uncompressed sizes by '/'-joined path (as SafePath makes them).
std::map<std::string, uint64_t> Declared(const std::vector<uint8_t>& z) {
  // Scans only the central directory, so the sizes come from the central records; if the scan
  // fails the map stays empty and CheckSizes checks nothing. Names that SafePath rejects or
  // reduces to no parts are left out.
  orvunz::MemoryArchive mem(z.data(), z.size());
  std::vector<orvunz::DirEntry> entries;
  std::map<std::string, uint64_t> out;
  if (orvunz::ScanArchive(mem, &entries) != orvunz::kOk) return out;
  for (auto& e : entries) {
    auto p = orvunz::SafePath(e.name);
    if (!p || p->empty()) continue;
    std::string s;
    // Joins the parts with '/' between them, e.g. {"a", "deflated.txt"} gives "a/deflated.txt",
    // the same key form as MemoryFolder's names.
    for (auto& c : *p) s += (s.empty() ? "" : "/") + c;
    // A name listed twice keeps the larger declared size; out[s] starts at 0 the first time, so
    // the bound used is the loosest of the duplicates.
    out[s] = std::max<uint64_t>(out[s], e.uncompressed);
  }
  return out;
}

// Gives pw as nullptr unless the caller passes one, and always extracts with kOptionPaths, so
// entries land under their joined paths in dest.
int ExtractInMemory(const std::vector<uint8_t>& z, orvunz::MemoryFolder* dest,
                    const char* pw = nullptr) {
  orvunz::MemoryArchive mem(z.data(), z.size());
  return orvunz::Extract(mem, *dest, pw, orvunz::kOptionPaths);
}

// The seed fixes the random bytes, so the built archive is the same on every run. Shared samples
// are added only when the folder and each file exist; otherwise the corpus is just the built
// archive.
std::vector<std::vector<uint8_t>> Corpus() {
  std::vector<std::vector<uint8_t>> c;
  orvtest::TestRng rng(3);
  std::vector<ZipItem> items(4);
  items[0].name = "a/deflated.txt";
  std::string t;
  for (int i = 0; i < 3000; ++i) t += "row " + std::to_string(rng.Below(300)) + "\n";
  items[0].data = Text(t);
  items[1].name = "stored.bin";
  items[1].method = 0;
  items[1].data = rng.Bytes(700);
  // Directory entry: attribute 0x10 is the DOS directory bit, stored with no data.
  items[2].name = "dir/";
  items[2].attr = 0x10;
  items[2].method = 0;
  // Keeps the default method 8, so 3000 random bytes go through RawDeflate.
  items[3].name = "b/fixed.bin";
  items[3].data = rng.Bytes(3000);
  c.push_back(BuildZip(items));
  fs::path shared = orvtest::SharedTestdata("zip");
  for (const char* n : {"SHRUNK.ZIP", "example-r.zip", "example-i.zip", "imploding-8Kdict-3trees.zip",
                        "encrypt-1234.zip", "encrypt.zip", "reduce.zip"}) {
    if (!shared.empty() && fs::exists(shared / n)) c.push_back(orvtest::ReadFileBytes(shared / n));
  }
  return c;
}

// Only names that appear in both maps are checked: an output whose name has no declared size
// passes unchecked.
void CheckSizes(const orvunz::MemoryFolder& dest, const std::map<std::string, uint64_t>& declared) {
  for (auto& [name, size] : dest.largest) {
    auto it = declared.find(name);
    if (it != declared.end()) {
      EXPECT_LE(size, it->second) << name;
    }
  }
}

TEST(Robustness, TruncatedArchivesEndWithNotZipOrShortRead) {
  for (const auto& z : Corpus()) {
    // Cuts inside a trailing archive comment leave a whole archive.
    size_t end_record = z.size();
    // Searches backward for the end-record signature, starting 22 bytes from the end (the end
    // record's fixed size), so that i + 3 stays in range. For example, a 100-byte archive starts
    // at i = 78. Archives under 22 bytes skip the search and keep end_record = size.
    for (size_t i = z.size() >= 22 ? z.size() - 21 : 0; i-- > 0;) {
      if (z[i] == 'P' && z[i + 1] == 'K' && z[i + 2] == 5 && z[i + 3] == 6) {
        end_record = i;
        break;
      }
    }
    // Cuts stop before the fourth signature byte of that last end record. The step grows with n:
    // one by one up to 63, then by 2 from 64, by 3 from 128, and so on, which keeps large samples
    // quick.
    for (size_t n = 0; n < std::min(z.size(), end_record + 4); n += 1 + n / 64) {
      std::vector<uint8_t> cut(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(n));
      orvunz::MemoryFolder dest;
      // The "1234" password lets encrypted samples get past their password check and reach the
      // cut.
      int code = ExtractInMemory(cut, &dest, "1234");
      EXPECT_TRUE(code == orvunz::kNotZip || code == orvunz::kShortRead) << n << " code " << code;
      EXPECT_TRUE(dest.files.empty()) << n;
    }
  }
}

TEST(Robustness, FlippedBytesGiveTableCodesAndBoundedOutput) {
  const std::set<int> allowed = {orvunz::kOk,        orvunz::kNotZip,    orvunz::kDataError,
                                 orvunz::kShortRead, orvunz::kSeekError, orvunz::kBadPassword,
                                 orvunz::kSkipped};
  orvtest::TestRng rng(11);
  for (const auto& z : Corpus()) {
    for (int iter = 0; iter < 300; ++iter) {
      std::vector<uint8_t> m = z;
      // Makes one to four edits per copy. Each edit either writes a random byte or flips a single
      // bit.
      int flips = 1 + static_cast<int>(rng.Below(4));
      for (int f = 0; f < flips; ++f) {
        size_t at = rng.Below(static_cast<uint32_t>(m.size()));
        m[at] = rng.Below(2) ? static_cast<uint8_t>(rng.Below(256)) : static_cast<uint8_t>(m[at] ^ (1 << rng.Below(8)));
      }
      orvunz::MemoryFolder dest;
      int code = ExtractInMemory(m, &dest, "1234");
      EXPECT_TRUE(allowed.count(code)) << "code " << code;
      // Bounds come from the mutated archive's own central directory, so a flip that changes a
      // declared size moves the bound with it.
      CheckSizes(dest, Declared(m));
    }
  }
}

TEST(Robustness, LyingHeaders) {
  ZipItem it;
  it.name = "f.txt";
  it.data = Text(std::string(5000, 'q') + "tail");
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> edit;
    int code;
  };
  std::vector<uint8_t> base = BuildZip({it});
  // With one item, the central record sits just before the 22-byte end record. It is 46 fixed
  // bytes plus the name, so for "f.txt" cd is base.size() - 73.
  size_t cd = base.size() - 22 - 46 - it.name.size();
  auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int k = 0; k < 4; ++k) v[at + k] = static_cast<uint8_t>(x >> (8 * k));
  };
  // The central fields are patched at BuildZip's offsets: +8 flags, +20 compressed size, +24
  // uncompressed size, +28 name length, +32 comment length, +42 local offset. The single local
  // header starts at 0, so v[26..27] is its name length.
  std::vector<Case> cases = {
      {"compressed size far past the end", [&](auto& v) { put32(v, cd + 20, 0x7FFFFFFF); }, orvunz::kShortRead},
      {"uncompressed size smaller", [&](auto& v) { put32(v, cd + 24, 100); }, orvunz::kDataError},
      {"uncompressed size larger", [&](auto& v) { put32(v, cd + 24, 9000); }, orvunz::kDataError},
      {"uncompressed size huge", [&](auto& v) { put32(v, cd + 24, 0xFFFFFFFF); }, orvunz::kDataError},
      {"local offset past the end", [&](auto& v) { put32(v, cd + 42, 0x40000000); }, orvunz::kSeekError},
      {"local offset at the central directory", [&](auto& v) { put32(v, cd + 42, static_cast<uint32_t>(cd)); }, orvunz::kDataError},
      {"local header cut by the end of file", [&](auto& v) { put32(v, cd + 42, static_cast<uint32_t>(v.size() - 10)); }, orvunz::kShortRead},
      {"local name length huge", [&](auto& v) { v[26] = 0xFF; v[27] = 0xFF; }, orvunz::kNotZip},
      {"central name length huge", [&](auto& v) { v[cd + 28] = 0xFF; v[cd + 29] = 0xFF; }, orvunz::kShortRead},
      {"central comment length huge", [&](auto& v) { v[cd + 32] = 0xFF; v[cd + 33] = 0xFF; }, orvunz::kNotZip},
      {"encrypted but too short", [&](auto& v) { v[cd + 8] |= 1; put32(v, cd + 20, 5); }, orvunz::kDataError},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> z = base;
    c.edit(z);
    orvunz::MemoryFolder dest;
    // Runs with no password, including the encrypted case.
    EXPECT_EQ(ExtractInMemory(z, &dest), c.code) << c.what;
    // Each failing case must also leave nothing in dest.
    EXPECT_TRUE(dest.files.empty()) << c.what;
  }
}

// Backslashes count as separators, "." and empty segments are dropped, and any ".." segment or
// leading separator rejects the name. Dots inside a segment, as in "a..b" or "...", are kept. An
// empty name is accepted and joins to "". The joined text of a rejected case is never compared.
TEST(Robustness, SafePathTable) {
  struct Case {
    const char* name;
    bool ok;
    const char* joined;
  } cases[] = {
      {"a/b/c.txt", true, "a/b/c.txt"}, {"a\\b\\c.txt", true, "a/b/c.txt"}, {"./a//b/./c", true, "a/b/c"},
      {"dir/", true, "dir"},            {"", true, ""},                     {"..", false, ""},
      {"../x", false, ""},              {"a/../x", false, ""},              {"a\\..\\..\\x", false, ""},
      {"/etc/passwd", false, ""},       {"\\x", false, ""},                 {"a..b/..c", true, "a..b/..c"},
      {"...", true, "..."},
  };
  for (const Case& c : cases) {
    auto p = orvunz::SafePath(c.name);
    ASSERT_EQ(p.has_value(), c.ok) << c.name;
    if (!p) continue;
    std::string s;
    for (auto& part : *p) s += (s.empty() ? "" : "/") + part;
    EXPECT_EQ(s, c.joined) << c.name;
  }
  // The length is given explicitly so the string keeps its embedded NUL, which must be rejected.
  EXPECT_FALSE(orvunz::SafePath(std::string("a\0b", 3)).has_value());
}

}  // namespace
