// Path names: each operation over a table of cases, overlong inputs refused
// and nothing written past the buffer.
#include <cstring>
#include <string>

#include "orvbase.h"
#include "tests/support/test_support.h"

namespace {

// Every buffer and limit below is sized from this, and the tests take it as 260 bytes, so the
// longest path that fits is 259 characters plus its terminator.
constexpr size_t kSize = ORVBASE_PATH_SIZE;

// An output buffer with a guard zone behind its 260 bytes.
struct Out {
  // The 16 bytes past kSize are a guard zone that no function under test may write.
  char buf[kSize + 16];
  // Filling with 'G' makes any write beyond kSize show up in GuardIntact, and a missing terminator
  // show up as stray 'G's in str().
  Out() { std::memset(buf, 'G', sizeof buf); }
  bool GuardIntact() const {
    for (size_t i = kSize; i < sizeof buf; ++i) {
      if (buf[i] != 'G') return false;
    }
    return true;
  }
  // strnlen stops at kSize, so an unterminated result reads at most 260 bytes and never the guard.
  std::string str() const { return std::string(buf, strnlen(buf, kSize)); }
};

// A 260-byte input buffer holding s (cut to fit, terminated when it fits).
struct In {
  char buf[kSize];
  // The 'x' fill means that with terminate false, or with s of kSize characters or more, no NUL
  // lies anywhere in the 260 bytes; the refusal tests rely on that.
  explicit In(const std::string& s, bool terminate = true) {
    std::memset(buf, 'x', sizeof buf);
    const size_t n = std::min(s.size(), kSize);
    std::memcpy(buf, s.data(), n);
    if (terminate && n < kSize) buf[n] = '\0';
  }
};

using Getter = int (*)(const char*, char*);

// Expected results for one path: dir for NameReturnPath and NameStripFile, file for NameReturnFile
// and NameReturnFileEx, ext for both extension getters.
struct GetCase {
  const char* path;
  const char* dir;
  const char* file;
  const char* ext;
};

// "/a" keeps "/" as its directory, a trailing slash gives an empty file, and only the part after
// the last dot of the last component is the extension ("archive.tar.gz" gives "gz"); a leading dot
// alone starts none (".bashrc") and a final dot gives an empty one.
const GetCase kGetCases[] = {
    {"/home/al/report.txt", "/home/al", "report.txt", "txt"},
    {"/home/al/archive.tar.gz", "/home/al", "archive.tar.gz", "gz"},
    {"/a", "/", "a", ""},
    {"/", "/", "", ""},
    {"name.doc", "", "name.doc", "doc"},
    {"rel/dir/file", "rel/dir", "file", ""},
    {"/home/al/", "/home/al", "", ""},
    {"/dir.d/noext", "/dir.d", "noext", ""},
    {"/home/al/.bashrc", "/home/al", ".bashrc", ""},
    {"/home/al/.config.old", "/home/al", ".config.old", "old"},
    {"/x/trailing.", "/x", "trailing.", ""},
    {"/x/..", "/x", "..", ""},
    {"", "", "", ""},
};

TEST(BaseNames, ReturnPathFileAndExtension) {
  for (const auto& c : kGetCases) {
    struct {
      const char* what;
      Getter fn;
      const char* want;
    } calls[] = {
        {"path", NameReturnPath, c.dir},     {"file", NameReturnFile, c.file},
        {"fileex", NameReturnFileEx, c.file}, {"ext", NameReturnExtension, c.ext},
    };
    for (const auto& call : calls) {
      Out out;
      // A non-zero return is success; every case here, the empty path included, must succeed.
      EXPECT_NE(call.fn(c.path, out.buf), 0) << call.what << " " << c.path;
      EXPECT_EQ(out.str(), call.want) << call.what << " " << c.path;
      EXPECT_TRUE(out.GuardIntact());
    }
    Out ext;
    // With size kSize the sized variant must agree with NameReturnExtension.
    EXPECT_NE(NameReturnExtensionEx(c.path, ext.buf, kSize), 0);
    EXPECT_EQ(ext.str(), c.ext) << c.path;
  }
}

TEST(BaseNames, StripInPlace) {
  for (const auto& c : kGetCases) {
    In p(c.path);
    // Stripping the file in place must leave exactly what NameReturnPath returns for the same
    // path.
    EXPECT_NE(NameStripFile(p.buf), 0);
    EXPECT_STREQ(p.buf, c.dir) << c.path;
  }
  struct {
    const char* path;
    const char* stripped;
  } ext_cases[] = {
      {"/home/al/report.txt", "/home/al/report"},
      {"/home/al/archive.tar.gz", "/home/al/archive.tar"},
      {"/dir.d/noext", "/dir.d/noext"},
      {"/home/al/.bashrc", "/home/al/.bashrc"},
      {"/x/trailing.", "/x/trailing"},
      {"a.b", "a"},
  };
  // Only the last dot-suffix of the last component goes: dots in directories and a dotfile's
  // leading dot are kept, and a bare final dot is removed.
  for (const auto& c : ext_cases) {
    In p(c.path);
    EXPECT_NE(NameStripExtension(p.buf), 0);
    EXPECT_STREQ(p.buf, c.stripped) << c.path;
  }
}

TEST(BaseNames, AppendPutsExactlyOneSeparator) {
  struct {
    const char* path;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/home/al", "file.txt", "/home/al/file.txt"},
      {"/home/al/", "file.txt", "/home/al/file.txt"},
      {"/home/al//", "/file.txt", "/home/al/file.txt"},
      {"/", "etc", "/etc"},
      {"/home", "*.*", "/home/*.*"},
      {"", "name", "name"},
      {"/home", "", "/home"},
      {"rel", "sub/name", "rel/sub/name"},
  };
  // Separators on both sides collapse to one ("/home/al//" plus "/file.txt"), an empty path gives
  // the name alone and an empty name adds no separator.
  for (const auto& c : cases) {
    In p(c.path);
    EXPECT_NE(NameAppendFile(p.buf, c.name), 0) << c.path << " + " << c.name;
    EXPECT_STREQ(p.buf, c.joined);
  }
}

TEST(BaseNames, AppendThatWouldNotFitLeavesThePath) {
  // 250 characters plus the added separator leave room for 8 more before the 259-character limit.
  const std::string base(250, 'd');
  In exact(base);
  EXPECT_NE(NameAppendFile(exact.buf, std::string(8, 'n').c_str()), 0);  // 259 characters
  EXPECT_EQ(strlen(exact.buf), 259u);
  In over(base);
  EXPECT_EQ(NameAppendFile(over.buf, std::string(9, 'n').c_str()), 0);  // 260: no room for the NUL
  // A refused append leaves the path exactly as it was, not partly joined.
  EXPECT_EQ(std::string(over.buf), base);
  In p("/x");
  EXPECT_EQ(NameAppendFile(p.buf, std::string(300, 'n').c_str()), 0);
  EXPECT_STREQ(p.buf, "/x");
}

TEST(BaseNames, OverlongOrMissingInputIsRefused) {
  // kSize 'a's with no terminator make an overlong input that each function must refuse.
  const In unterminated(std::string(kSize, 'a'), false);
  const std::string s259 = "/" + std::string(258, 'a');
  Getter getters[] = {NameReturnPath, NameReturnFile, NameReturnFileEx, NameReturnRoot,
                      NameReturnExtension};
  for (Getter g : getters) {
    Out out;
    EXPECT_EQ(g(unterminated.buf, out.buf), 0);
    // A refused getter still writes an empty string to its output.
    EXPECT_EQ(out.buf[0], '\0');
    EXPECT_TRUE(out.GuardIntact());
    Out ok;
    EXPECT_NE(g(s259.c_str(), ok.buf), 0);  // 259 characters still fit
    EXPECT_TRUE(ok.GuardIntact());
    Out none;
    // A null input or a null output is refused like an overlong one.
    EXPECT_EQ(g(nullptr, none.buf), 0);
    EXPECT_EQ(g(s259.c_str(), nullptr), 0);
  }
  Out out;
  EXPECT_EQ(NameReturnLongName(unterminated.buf, out.buf, 0), 0);
  EXPECT_EQ(NameShortenFileNameRect(unterminated.buf, out.buf, 40), 0);
  EXPECT_EQ(NameReturnExtensionEx(unterminated.buf, out.buf, kSize), 0);
  In a(std::string(kSize, 'a'), false);
  EXPECT_EQ(NameStripFile(a.buf), 0);
  EXPECT_EQ(NameStripExtension(a.buf), 0);
  EXPECT_EQ(NameAppendFile(a.buf, "x"), 0);
  for (char c : a.buf) ASSERT_EQ(c, 'a');  // untouched
  EXPECT_EQ(NameAppendFile(nullptr, "x"), 0);
  EXPECT_EQ(NameStripFile(nullptr), 0);
}

TEST(BaseNames, ExtensionExHonoursTheGivenSize) {
  struct {
    // The size counts the terminator: "txt" needs 4 bytes, so 3 is refused with an empty output,
    // and 1000 is accepted because only 4 bytes are written.
    uint32_t size;
    int ok;
    const char* out;
  } cases[] = {{4, 1, "txt"}, {3, 0, ""}, {1000, 1, "txt"}};
  for (const auto& c : cases) {
    Out out;
    EXPECT_EQ(NameReturnExtensionEx("/a/b.txt", out.buf, c.size) != 0, c.ok != 0) << c.size;
    EXPECT_EQ(out.str(), c.out);
  }
  char one[2] = {'G', 'G'};
  EXPECT_EQ(NameReturnExtensionEx("/a/b.txt", one, 0), 0);
  EXPECT_EQ(one[0], 'G');  // size 0: nothing written
}

TEST(BaseNames, RootAndLongName) {
  Out out;
  // An absolute and a relative path both give "/" as their root; an empty path has none and is
  // refused.
  EXPECT_NE(NameReturnRoot("/home/al/x", out.buf), 0);
  EXPECT_EQ(out.str(), "/");
  EXPECT_NE(NameReturnRoot("relative/x", out.buf), 0);
  EXPECT_EQ(out.str(), "/");
  EXPECT_EQ(NameReturnRoot("", out.buf), 0);
  // With 0 as its last argument, a path that is already long comes back unchanged.
  EXPECT_NE(NameReturnLongName("/home/al/Some Long Name.txt", out.buf, 0), 0);
  EXPECT_EQ(out.str(), "/home/al/Some Long Name.txt");
}

TEST(BaseNames, ShortenKeepsTheEndsAndFitsTheWidth) {
  // This path is 52 characters, so widths from 52 up return it unchanged.
  const char* p = "/home/alice/documents/projects/2024/report-final.txt";
  struct {
    const char* path;
    uint32_t width;
    const char* out;
  } cases[] = {
      {p, 100, p},
      {p, 52, p},
      {p, 51, "/home/.../documents/projects/2024/report-final.txt"},
      {p, 40, "/home/.../projects/2024/report-final.txt"},
      {p, 31, "/home/.../2024/report-final.txt"},
      {p, 26, "/home/.../report-final.txt"},
      {p, 20, ".../report-final.txt"},
      {p, 12, "...final.txt"},
      {p, 4, "...t"},
  };
  // Directories after the first are replaced by "..." one more at a time from the left until the
  // result fits: at width 51, dropping "/alice" (6) for "/..." (4) gives 50 characters, and at 26
  // only "/home/.../report-final.txt" is left. Narrower still, the first directory goes too (20
  // gives ".../report-final.txt"), then the file name is cut from its left behind "..." (12 gives
  // "...final.txt").
  for (const auto& c : cases) {
    Out out;
    EXPECT_NE(NameShortenFileNameRect(c.path, out.buf, c.width), 0) << c.width;
    EXPECT_EQ(out.str(), c.out) << c.width;
  }
  // Any width from 4 up: the result fits, and a shortened one keeps "..." and the path's end.
  const char* paths[] = {p, "relative/a/b/c/d/name.txt", "/home/alice/dir/", "/x", "noslashatallbutlong"};
  for (const char* path : paths) {
    const std::string full = path;
    // Widths 4 to 69 cover paths that fit, paths that must be cut, one with a trailing slash and
    // one with no slash at all.
    for (uint32_t w = 4; w < 70; ++w) {
      Out out;
      ASSERT_NE(NameShortenFileNameRect(path, out.buf, w), 0) << path << " " << w;
      const std::string s = out.str();
      EXPECT_LE(s.size(), w) << path;
      if (full.size() <= w) {
        EXPECT_EQ(s, full);
      } else {
        EXPECT_NE(s.find("..."), std::string::npos) << s;
        EXPECT_EQ(full.substr(full.size() - 1), s.substr(s.size() - 1)) << s;
      }
      EXPECT_TRUE(out.GuardIntact());
    }
  }
  Out out;
  // Width 3 is refused with an empty output; 4 is the smallest width these tests accept.
  EXPECT_EQ(NameShortenFileNameRect(p, out.buf, 3), 0);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
