// Attributes, the finder and the allocator.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <set>

#include "orvbase.h"
#include "tests/support/test_support.h"

namespace {

// Creates or truncates p and writes size bytes of 'x'.
void Touch(const std::filesystem::path& p, size_t size = 0) {
  std::ofstream(p) << std::string(size, 'x');
}

TEST(BaseFiles, AttributesReadBackAndCarryOver) {
  orvtest::TempDir dir;
  const std::string f = (dir.path() / "a.txt").string();
  Touch(f);
  uint32_t attr = 0xFFFF;
  ASSERT_NE(FileGetAttr(f.c_str(), &attr), 0);
  EXPECT_EQ(attr & ORVBASE_ATTR_READONLY, 0u);
  ASSERT_NE(FileSetAttr(f.c_str(), ORVBASE_ATTR_READONLY), 0);
  ASSERT_NE(FileGetAttr(f.c_str(), &attr), 0);
  EXPECT_NE(attr & ORVBASE_ATTR_READONLY, 0u);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // Read-only shows as all write permission bits cleared.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_NE(FileSetAttr(f.c_str(), ORVBASE_ATTR_NORMAL), 0);
  ASSERT_NE(FileGetAttr(f.c_str(), &attr), 0);
  EXPECT_EQ(attr & ORVBASE_ATTR_READONLY, 0u);
  ASSERT_NE(FileGetAttr(dir.path().c_str(), &attr), 0);
  EXPECT_NE(attr & ORVBASE_ATTR_DIRECTORY, 0u);
}

TEST(BaseFiles, AttributeCallsRefuseBadInput) {
  orvtest::TempDir dir;
  uint32_t attr = 0;
  const std::string missing = (dir.path() / "missing").string();
  // A 301-character path, longer than these calls accept.
  const std::string overlong = "/" + std::string(300, 'a');
  EXPECT_EQ(FileGetAttr(missing.c_str(), &attr), 0);
  EXPECT_EQ(FileSetAttr(missing.c_str(), 0), 0);
  EXPECT_EQ(FileGetAttr(overlong.c_str(), &attr), 0);
  EXPECT_EQ(FileSetAttr(overlong.c_str(), 0), 0);
  EXPECT_EQ(FileGetAttr(nullptr, &attr), 0);
  EXPECT_EQ(FileGetAttr(dir.path().c_str(), nullptr), 0);
}

TEST(BaseFiles, FinderWithTheFileMaskSkipsFolders) {
  orvtest::TempDir dir;
  Touch(dir.path() / "one.txt", 5);
  Touch(dir.path() / "two.DOC");
  Touch(dir.path() / "three");
  std::filesystem::create_directory(dir.path() / "sub.dir");
  const std::string pattern = (dir.path() / "*.*").string();
  tdORVFINDDATA fd;
  // The 0xCC fill shows whether fields such as cAlternateFileName are really set.
  std::memset(&fd, 0xCC, sizeof fd);
  // "*.*" also matches a name with no dot, such as "three", but with mask 0x27 the folder is left
  // out.
  ORVFINDHANDLE h = FileFindFirstAttr(pattern.c_str(), 0x27, &fd);
  ASSERT_NE(h, nullptr);
  std::set<std::string> names;
  do {
    names.insert(fd.cFileName);
    EXPECT_EQ(fd.dwFileAttributes & ORVBASE_ATTR_DIRECTORY, 0u);
    EXPECT_EQ(fd.cAlternateFileName[0], '\0');
    if (std::string(fd.cFileName) == "one.txt") {
      EXPECT_EQ(fd.nFileSizeLow, 5u);
      EXPECT_EQ(fd.nFileSizeHigh, 0u);
      // After 2000-01-01 in 100-ns ticks since 1601.
      const uint64_t t = (uint64_t{fd.ftLastWriteTime.dwHighDateTime} << 32) | fd.ftLastWriteTime.dwLowDateTime;
      EXPECT_GT(t, 125911584000000000ull);
    }
  } while (FileFindNext(h, &fd));
  EXPECT_EQ(names, (std::set<std::string>{"one.txt", "two.DOC", "three"}));
  // Past the end, FileFindNext keeps returning 0.
  EXPECT_EQ(FileFindNext(h, &fd), 0);  // stays at the end
  EXPECT_NE(FileFindClose(h), 0);

  // Case-insensitive patterns; with the directory bit, folders too.
  h = FileFindFirstAttr((dir.path() / "*.doc").c_str(), 0x27, &fd);
  ASSERT_NE(h, nullptr);
  // The pattern "*.doc" matches "two.DOC".
  EXPECT_STREQ(fd.cFileName, "two.DOC");
  EXPECT_EQ(FileFindNext(h, &fd), 0);
  FileFindClose(h);
  // 0x37 is 0x27 plus 0x10, the directory bit named above, so the folder matches.
  h = FileFindFirstAttr((dir.path() / "sub.*").c_str(), 0x37, &fd);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(fd.cFileName, "sub.dir");
  FileFindClose(h);
}

TEST(BaseFiles, FinderRefusesWhatItDidNotHandOut) {
  orvtest::TempDir dir;
  tdORVFINDDATA fd;
  // An empty folder, a missing folder, an overlong or null pattern, and a null result buffer each
  // give no handle.
  EXPECT_EQ(FileFindFirstAttr((dir.path() / "*.*").c_str(), 0x27, &fd), nullptr);  // empty folder
  EXPECT_EQ(FileFindFirstAttr((dir.path() / "none/*.*").c_str(), 0x27, &fd), nullptr);
  EXPECT_EQ(FileFindFirstAttr(("/" + std::string(300, 'a')).c_str(), 0x27, &fd), nullptr);
  EXPECT_EQ(FileFindFirstAttr(nullptr, 0x27, &fd), nullptr);
  Touch(dir.path() / "f");
  EXPECT_EQ(FileFindFirstAttr((dir.path() / "*").c_str(), 0x27, nullptr), nullptr);
  ORVFINDHANDLE h = FileFindFirstAttr((dir.path() / "*").c_str(), 0x27, &fd);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FileFindNext(h, nullptr), 0);
  EXPECT_NE(FileFindClose(h), 0);
  // A handle is no longer valid after its first close; a pointer the finder never handed out is
  // refused the same way.
  EXPECT_EQ(FileFindClose(h), 0);  // closed once only
  EXPECT_EQ(FileFindNext(h, &fd), 0);
  int not_a_search = 0;
  EXPECT_EQ(FileFindNext(reinterpret_cast<ORVFINDHANDLE>(&not_a_search), &fd), 0);
  EXPECT_EQ(FileFindClose(reinterpret_cast<ORVFINDHANDLE>(&not_a_search)), 0);
  EXPECT_EQ(FileFindClose(nullptr), 0);
}

TEST(BaseMemory, BlocksAndZeroFill) {
  struct {
    size_t size;
    uint32_t flags;
  } cases[] = {{0, 0}, {1, 0}, {4096, ORVBASE_MEM_ZEROINIT}, {100000, ORVBASE_MEM_ZEROINIT}};
  for (const auto& c : cases) {
    auto* p = static_cast<unsigned char*>(MemAlloc(c.size, c.flags));
    ASSERT_NE(p, nullptr) << c.size;
    if (c.flags & ORVBASE_MEM_ZEROINIT) {
      for (size_t i = 0; i < c.size; ++i) ASSERT_EQ(p[i], 0) << i;
    }
    std::memset(p, 0xAB, c.size ? c.size : 1);
    MemFree(p);
  }
  // MemFree accepts a null pointer.
  MemFree(nullptr);
}

TEST(BaseExports, OnlyThePlainCFunctions) {
  auto listed = orvtest::ExportedNames(ORVBASE_SO);
  if (!listed) GTEST_SKIP() << "nm is not available";
  std::set<std::string> names(listed->begin(), listed->end());
  // The export list must be exactly these plain C names, with no C++ symbols.
  EXPECT_EQ(names, (std::set<std::string>{
                       "NameAppendFile", "NameReturnPath", "NameReturnFile", "NameReturnFileEx",
                       "NameStripFile", "NameReturnRoot", "NameReturnExtension",
                       "NameReturnExtensionEx", "NameStripExtension", "NameReturnLongName",
                       "NameShortenFileNameRect", "FileGetAttr", "FileSetAttr", "FileFindFirstAttr",
                       "FileFindNext", "FileFindClose", "MemAlloc", "MemFree"}));
}

}  // namespace
