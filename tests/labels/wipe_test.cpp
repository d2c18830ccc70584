// Secure wipe: the bytes on the file's inode are overwritten (seen through
// a second hard link kept on it), the name is gone, and bad input is
// refused with the system's reason and left alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/labels/label_fixture.h"
#include "tests/support/test_support.h"

namespace labeltest {
namespace {

namespace fs = std::filesystem;

class WipeTest : public orvtest::RootTest {
 protected:
  std::string Make(const std::string& name, size_t size) {
    const std::string path = (root() / name).string();
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
    WriteAll(path, b);
    return path;
  }
  // Names left in the folder other than the ones the test keeps.
  std::vector<std::string> Leftovers(const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root())) {
      std::string n = e.path().filename().string();
      if (n != keep && n != "registry" && n != "run") names.push_back(n);
    }
    return names;
  }
};

TEST_F(WipeTest, OverwritesTheInodeAndRemovesTheName) {
  struct Case { uint16_t mode; size_t size; int fill; bool read_only; } cases[] = {
      {2, 0, 0x0A, false},       {2, 1, 0x0A, false},   {2, 49153, 0x0A, false},
      {2, 3 << 20, 0x0A, false}, {3, 49153, 0x03, false}, {3, (1 << 20) + 5, 0x03, false},
      {0, 5000, -1, false},      {7, 10, -1, false},    {2, 4096, 0x0A, true},
  };
  for (const Case& c : cases) {
    const std::string path = Make("victim.txt", c.size);
    const std::string keep = (root() / "kept").string();
    const Bytes original = ReadAll(path);
    ASSERT_EQ(::link(path.c_str(), keep.c_str()), 0);
    if (c.read_only) {
      ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    }
    tdVKRVALIDATE v{};
    ASSERT_EQ(VKRWipeFile(path.c_str(), c.mode, &v), 1) << "mode " << c.mode << " size " << c.size
                                                         << ": " << v.iReturn << "/" << v.iReason;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(Leftovers("kept").empty()) << "no temporary name stays behind";
    const Bytes after = ReadAll(keep);
    ASSERT_EQ(after.size(), c.size) << "the file keeps its length";
    if (c.fill < 0) EXPECT_EQ(after, original) << "mode " << c.mode << " does not overwrite";
    else EXPECT_EQ(after, Bytes(c.size, static_cast<uint8_t>(c.fill))) << "mode " << c.mode;
    fs::remove(keep);
  }
}

TEST_F(WipeTest, TheReportingCallAndTheSilentOneAgree) {
  const std::string path = Make("quiet.bin", 100);
  VKR_WipeFile(path.c_str(), 2);
  EXPECT_FALSE(fs::exists(path));
  VKR_WipeFile(path.c_str(), 2);  // missing: nothing happens, nothing reported
  VKR_WipeFile(nullptr, 2);
  VKR_WipeFile("", 2);
}

TEST_F(WipeTest, BadInputIsRefusedAndLeftAlone) {
  const std::string dir = (root() / "folder").string();
  fs::create_directory(dir);
  const std::string target = Make("target.bin", 64);
  const std::string link = (root() / "link").string();
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  struct Case { const char* what; std::string path; int err; } cases[] = {
      {"empty path", "", ENOENT},
      {"missing", (root() / "nothing").string(), ENOENT},
      {"missing folder", (root() / "no" / "file").string(), ENOENT},
      {"directory", dir, EISDIR},
      {"symbolic link", link, EINVAL},
      {"device", "/dev/null", EINVAL},
  };
  for (const Case& c : cases) {
    tdVKRVALIDATE v{};
    EXPECT_EQ(VKRWipeFile(c.path.c_str(), 2, &v), 0) << c.what;
    EXPECT_EQ(v.iReturn, VKR_FILESYS) << c.what;
    EXPECT_EQ(v.iReason, c.err) << c.what;
  }
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(target), ReadAll(link)) << "nothing written through the link";
  EXPECT_EQ(ReadAll(target).size(), 64u);
  EXPECT_EQ(ReadAll(target)[1], 38);

  // A file whose name cannot be removed is not touched at all.
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRWipeFile("/proc/version", 2, &v), 0);
  EXPECT_EQ(v.iReturn, VKR_FILESYS);
  EXPECT_NE(v.iReason, 0);
  EXPECT_FALSE(ReadAll("/proc/version").empty());
}

// A folder the caller may not change: the file stays whole (only for a
// caller that the permissions bind).
TEST_F(WipeTest, FileInAReadOnlyFolderIsLeftWhole) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root; /proc covers this case";
  const std::string dir = (root() / "ro").string();
  fs::create_directory(dir);
  const std::string path = dir + "/f.bin";
  WriteAll(path, Bytes(100, 5));
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRWipeFile(path.c_str(), 2, &v), 0);
  EXPECT_EQ(v.iReturn, VKR_FILESYS);
  EXPECT_EQ(v.iReason, EACCES);
  EXPECT_EQ(ReadAll(path), Bytes(100, 5));
  ::chmod(dir.c_str(), 0755);
}

}  // namespace
}  // namespace labeltest
