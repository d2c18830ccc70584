/*
 * Tests file attributes, times, status, name patterns and folder search. Read-only maps onto the
 * POSIX write bits. Hidden, system and archive need user extended attributes, so SetUp moves the
 * working folder dir_ into the build tree when the test root's file system does not keep them. It
 * records when neither place keeps them, so tests can skip or expect reduced results. Every helper
 * builds its paths from dir_, which is fixed before a test body runs.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/file.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using orv::FileTime;

class FileInfoTest : public orvtest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    // The test root is used unless it lacks extended attributes.
    dir_ = root().string() + "/";
    // Hidden, system and archive need user extended attributes; the test
    // root may sit on a file system without them, the build tree may not.
    if (!orv::AttributesKept(root().string())) {
      // mkdtemp rewrites the XXXXXX in place, which is why the template is a mutable string passed
      // through data().
      std::string tmpl = std::string(ORV_TEST_BUILD_DIR) + "/xattr.XXXXXX";
      if (mkdtemp(tmpl.data()) && orv::AttributesKept(tmpl)) {
        build_dir_ = tmpl;
        dir_ = tmpl + "/";
      } else {
        // Neither place keeps the attributes, so hidden, system and archive cannot be set or read
        // back there.
        xattrs_ = false;
      }
    }
  }
  void TearDown() override {
    // RootTest cleans up its own root; only the extra build-tree folder is removed here.
    if (!build_dir_.empty()) {
      std::error_code ec;
      // A test may leave read-only entries behind, so owner rights are added back first so that
      // remove_all can work. error_code keeps teardown from throwing.
      std::filesystem::permissions(build_dir_, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
      for (auto& e : std::filesystem::directory_iterator(build_dir_, ec)) {
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
      std::filesystem::remove_all(build_dir_, ec);
    }
    RootTest::TearDown();
  }
  std::string P(const std::string& name) const { return dir_ + name; }
  void Put(const std::string& name, size_t size = 0) const {
    orvtest::WriteFileBytes(P(name), std::vector<uint8_t>(size, 'x'));
  }
  void SkipWithoutXattrs() {
    if (!xattrs_) GTEST_SKIP() << "no file system here keeps user extended attributes; hidden/system/archive are not kept";
  }

  std::string dir_;
  std::string build_dir_;
  bool xattrs_ = true;
};

TEST_F(FileInfoTest, ReadOnlyIsTheAbsenceOfWriteBits) {
  Put("f");
  // A fresh file with no special bits reads back as kAttrNormal.
  EXPECT_EQ(orv::GetAttributes(P("f")), orv::kAttrNormal);
  // Starting from 0640, read-only must clear only the owner write bit: 0640 becomes 0440.
  ASSERT_EQ(chmod(P("f").c_str(), 0640), 0);
  orv::SetAttributes(P("f"), orv::kAttrReadOnly);
  struct stat st;
  ASSERT_EQ(stat(P("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0440u) << "write bits taken, the rest kept";
  EXPECT_EQ(orv::GetAttributes(P("f")), orv::kAttrReadOnly);
  // Clearing read-only restores exactly 0640, so group and other write bits are not added.
  orv::SetAttributes(P("f"), orv::kAttrNormal);
  ASSERT_EQ(stat(P("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(orv::GetAttributes(P("f")), orv::kAttrNormal);

  // A folder has no read-only state: its write bits stay.
  orv::CreateDirectory(P("d"));
  // Read-only is ignored on a folder, and the Put into it proves it is still writable.
  orv::SetAttributes(P("d"), orv::kAttrReadOnly);
  EXPECT_EQ(orv::GetAttributes(P("d")), orv::kAttrDirectory);
  Put("d/inside");

  // A missing path throws instead of returning an attribute value.
  try {
    orv::GetAttributes(P("missing"));
    FAIL();
  } catch (const orv::FileError& e) {
    EXPECT_EQ(e.file_cause(), orv::FileCause::kFileNotFound);
  }
}

TEST_F(FileInfoTest, AttributeRoundTrips) {
  SkipWithoutXattrs();
  Put("f");
  const uint32_t kinds[] = {orv::kAttrReadOnly, orv::kAttrHidden, orv::kAttrSystem, orv::kAttrArchive};
  // The four bits of combo pick from kinds; for example combo 5, binary 0101, gives read-only plus
  // system. Combo 0 must read back as kAttrNormal.
  for (uint32_t combo = 0; combo < 16; ++combo) {
    uint32_t a = 0;
    for (int i = 0; i < 4; ++i) {
      if (combo & (1u << i)) a |= kinds[i];
    }
    orv::SetAttributes(P("f"), a);
    EXPECT_EQ(orv::GetAttributes(P("f")), a ? a : orv::kAttrNormal) << std::hex << a;
  }
  // Going from read-only + hidden to read-only + system needs the xattr
  // rewritten on a file without write bits.
  orv::SetAttributes(P("f"), orv::kAttrReadOnly | orv::kAttrHidden);
  orv::SetAttributes(P("f"), orv::kAttrReadOnly | orv::kAttrSystem);
  EXPECT_EQ(orv::GetAttributes(P("f")), orv::kAttrReadOnly | orv::kAttrSystem);
  // Normal clears everything; the directory bit of the argument is ignored.
  orv::SetAttributes(P("f"), orv::kAttrNormal | orv::kAttrDirectory);
  EXPECT_EQ(orv::GetAttributes(P("f")), orv::kAttrNormal);

  orv::CreateDirectory(P("d"));
  // Get adds the directory bit to the hidden and system bits set here.
  orv::SetAttributes(P("d"), orv::kAttrHidden | orv::kAttrSystem);
  EXPECT_EQ(orv::GetAttributes(P("d")), orv::kAttrDirectory | orv::kAttrHidden | orv::kAttrSystem);
}

TEST_F(FileInfoTest, TimesRoundTrip) {
  Put("f", 3);
  // The nanosecond parts check that sub-second precision is kept exactly.
  const FileTime access = FileTime(1234567890s + 123456789ns);
  const FileTime write = FileTime(987654321s + 42ns);
  const FileTime before = orv::GetTimes(P("f")).creation;
  EXPECT_GT(before.time_since_epoch().count(), 0);
  // The creation time passed here is ignored, while access and write times are applied.
  orv::SetTimes(P("f"), {FileTime(5s), access, write});
  auto t = orv::GetTimes(P("f"));
  EXPECT_EQ(t.last_access, access);
  EXPECT_EQ(t.last_write, write);
  EXPECT_NE(t.creation, FileTime(5s)) << "creation time is not settable";

  // A zero time leaves that time alone.
  const FileTime later = FileTime(1500000000s);
  // {} is the zero time: last_access keeps its earlier value and only last_write changes.
  orv::SetTimes(P("f"), {{}, {}, later});
  t = orv::GetTimes(P("f"));
  EXPECT_EQ(t.last_access, access);
  EXPECT_EQ(t.last_write, later);

  // Times can be put on a read-only file.
  orv::SetAttributes(P("f"), orv::kAttrReadOnly);
  // The write bits are gone, yet the times are still set.
  orv::SetTimes(P("f"), {{}, access, write});
  EXPECT_EQ(orv::GetTimes(P("f")).last_write, write);
}

TEST_F(FileInfoTest, StatusCarriesOverToANewFile) {
  Put("old", 10);
  // Without extended attributes only read-only can be carried over.
  const uint32_t attrs = xattrs_ ? orv::kAttrReadOnly | orv::kAttrHidden : orv::kAttrReadOnly;
  orv::SetTimes(P("old"), {{}, FileTime(1000000000s), FileTime(1100000000s + 5ns)});
  orv::SetAttributes(P("old"), attrs);
  orv::FileStatus s = orv::GetStatus(P("old"));
  EXPECT_EQ(s.size, 10u);
  EXPECT_EQ(s.attributes, attrs);
  EXPECT_EQ(s.full_name, P("old"));

  Put("new", 99);
  // Attributes and times are copied, but the size is not: "new" keeps its 99 bytes.
  orv::SetStatus(P("new"), s);
  auto n = orv::GetStatus(P("new"));
  EXPECT_EQ(n.attributes, attrs);
  EXPECT_EQ(n.times.last_access, s.times.last_access);
  EXPECT_EQ(n.times.last_write, s.times.last_write);
  EXPECT_EQ(n.size, 99u);

  // A relative name gets the working folder in front.
  std::filesystem::path saved = std::filesystem::current_path();
  // The working folder is changed so that a relative name is resolved, then restored for later
  // tests.
  std::filesystem::current_path(dir_);
  EXPECT_EQ(orv::GetStatus("new").full_name, std::filesystem::current_path().string() + "/new");
  std::filesystem::current_path(saved);
}

TEST(NameMatchesTest, Patterns) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "report.txt", true},
      {"*.*", "README", true},
      {"*.*", ".profile", true},
      {"*", "a.b.c", true},
      {"*.txt", "notes.TXT", true},
      {"*.TXT", "a.b.txt", true},
      {"*.txt", "txt", false},
      {"*.txt", "a.txt.bak", false},
      {"~*.*", "~ENC1234.BAK", true},
      {"~*.*", "~TEMP", true},
      {"~*.*", "x~a.b", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"file?.txt", "file.txt", true},
      {"file?.txt", "file1.txt", true},
      {"a?c", "a.c", false},
      {"abc.???", "abc", true},
      {"abc.???", "abc.de", true},
      {"abc.???", "abc.defg", false},
      {"*.", "noext", true},
      {"*.", "has.ext", false},
      {"readme", "README", true},
      {"readme", "readme.txt", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"**", "", true},
      {"", "", true},
      {"", "a", false},
      {"\xC9t\xC9.*", "\xE9t\xE9.doc", true},  // Windows-1252 letters fold too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orv::NameMatches(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
  // No blow-up on many stars against a long name that does not match.
  EXPECT_FALSE(orv::NameMatches("*a*a*a*a*a*a*a*a*a*a*b", std::string(250, 'a')));
}

TEST_F(FileInfoTest, FindWithPatternsAndMasks) {
  Put("a.txt", 1);
  Put("B.TXT", 22);
  Put("readme", 333);
  Put("~enc1234.bak");
  Put("r.txt");
  orv::SetAttributes(P("r.txt"), orv::kAttrReadOnly);
  orv::CreateDirectory(P("sub"));
  Put("sub/deep.txt");
  Put("h.txt");
  Put("s.dat");
  orv::SetAttributes(P("h.txt"), orv::kAttrHidden);
  orv::SetAttributes(P("s.dat"), orv::kAttrSystem | orv::kAttrArchive);

  // Joins the names in the order FindAll returns them; the expected strings show byte order, with
  // upper case first.
  auto names = [&](const std::string& pattern, uint32_t mask) {
    std::string out;
    for (const auto& e : orv::FindAll(dir_ + pattern, mask)) out += e.name + " ";
    return out;
  };
  const std::string all = "B.TXT a.txt h.txt r.txt readme s.dat sub ~enc1234.bak ";
  // kAll lists every entry, including the folder sub.
  EXPECT_EQ(names("*.*", orv::Finder::kAll), all);
  // With mask 0x27 every file is listed, hidden and system ones too, but the folder sub is not.
  EXPECT_EQ(names("*.*", 0x27), "B.TXT a.txt h.txt r.txt readme s.dat ~enc1234.bak ");
  if (xattrs_) {
    // Entries marked hidden, system or folder appear only when their bit is in the mask. Here
    // h.txt and s.dat drop out, while read-only r.txt and plain files are always listed.
    EXPECT_EQ(names("*.*", orv::kAttrReadOnly | orv::kAttrArchive), "B.TXT a.txt r.txt readme ~enc1234.bak ");
    EXPECT_EQ(names("*.*", orv::kAttrSystem), "B.TXT a.txt r.txt readme s.dat ~enc1234.bak ");
  }
  EXPECT_EQ(names("*.txt", 0x27), "B.TXT a.txt h.txt r.txt ");
  // Mask 0 lists plain and read-only files only; h.txt appears when hidden could not be kept.
  EXPECT_EQ(names("?.TXT", 0), xattrs_ ? "B.TXT a.txt r.txt " : "B.TXT a.txt h.txt r.txt ");
  EXPECT_EQ(names("~*.*", 0x27), "~enc1234.bak ");
  // SUB matches sub despite case, but only when the mask admits folders.
  EXPECT_EQ(names("SUB", orv::kAttrDirectory), "sub ");
  EXPECT_EQ(names("SUB", 0x27), "");

  // What an entry carries.
  orv::Finder f;
  // First finds the first match and fills entry(); Next moves on in the same order as FindAll.
  ASSERT_TRUE(f.First(dir_ + "*.txt", 0x27));
  EXPECT_EQ(f.entry().name, "B.TXT");
  EXPECT_EQ(f.entry().size, 22u);
  EXPECT_EQ(f.entry().attributes, orv::kAttrNormal);
  EXPECT_EQ(f.entry().times.last_write, orv::GetTimes(P("B.TXT")).last_write);
  ASSERT_TRUE(f.Next());
  EXPECT_EQ(f.entry().name, "a.txt");
  ASSERT_TRUE(f.Next());
  if (xattrs_) {
    EXPECT_EQ(f.entry().attributes, orv::kAttrHidden);
    ASSERT_TRUE(f.Next());
  }
  EXPECT_EQ(f.entry().name, "r.txt");
  EXPECT_EQ(f.entry().attributes, orv::kAttrReadOnly);
  // Files renamed while walking change nothing in the walk.
  orv::Rename(P("readme"), P("zz.txt"));
  EXPECT_FALSE(f.Next());
  // Next keeps returning false once the walk has ended.
  EXPECT_FALSE(f.Next());

  // Nothing to find, or no folder to look in.
  EXPECT_FALSE(f.First(dir_ + "*.none"));
  // No match and a missing folder both report kFileNotFound through error().
  EXPECT_EQ(f.error(), orv::FileCause::kFileNotFound);
  EXPECT_FALSE(f.First(dir_ + "nodir/*.*"));
  EXPECT_EQ(f.error(), orv::FileCause::kFileNotFound);
  // A bare folder path with a trailing slash matches nothing.
  EXPECT_FALSE(f.First(dir_));
}

}  // namespace
