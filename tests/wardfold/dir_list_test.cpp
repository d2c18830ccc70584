// The Wardfold folder list against hand-made files built from the published
// offsets, with OpenSSL's MD5 as the digest reference.
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/wardfold/dir_list_format.h"
#include "core/wardfold/wardfold_host.h"
#include "tests/support/test_support.h"
#include "vkr/vkr.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// These pin the record layout the helpers below hard-code: 526 = 2 + 2 + 261 + 261, the long path
// starts after the two u16 fields at 4, and the short path starts at 4 + 261 = 265. The empty list
// is one 526-byte end record plus a 16-byte MD5, which is 542.
static_assert(vkr::dirlist::kRecordSize == 526);
static_assert(vkr::dirlist::kLongPath == 4 && vkr::dirlist::kShortPath == 265);
static_assert(vkr::dirlist::kEmptyListSize == 542);

// One record from the published layout: u16 type, u16 state, two 261-byte paths.
Bytes Record(uint16_t type, uint16_t state, const std::string& longPath, const std::string& shortPath = "") {
  // Zero-filling the record means a path shorter than 261 bytes is NUL-padded, since memcpy below
  // copies no terminator. Type and state are stored low byte first, so type 0x0102 becomes bytes
  // 02 01.
  Bytes r(526, 0);
  r[0] = static_cast<uint8_t>(type);
  r[1] = static_cast<uint8_t>(type >> 8);
  r[2] = static_cast<uint8_t>(state);
  r[3] = static_cast<uint8_t>(state >> 8);
  std::memcpy(r.data() + 4, longPath.data(), longPath.size());
  std::memcpy(r.data() + 265, shortPath.data(), shortPath.size());
  return r;
}

// Records, then the MD5 of all of them.
Bytes ListFile(const std::vector<Bytes>& records, bool withEnd = true) {
  // Records are concatenated in order. A type-2 record with empty paths is appended as the
  // terminator unless withEnd is false, which lets a test build a list with a valid digest but no
  // end record.
  Bytes body;
  for (const Bytes& r : records) body.insert(body.end(), r.begin(), r.end());
  if (withEnd) {
    Bytes end = Record(2, 0, "");
    body.insert(body.end(), end.begin(), end.end());
  }
  // The digest covers every record including the end record, and the 16 digest bytes are the
  // file's last bytes: ListFile({}) is 526 + 16 = 542 bytes.
  uint8_t digest[16];
  MD5(body.data(), body.size(), digest);
  body.insert(body.end(), digest, digest + 16);
  return body;
}

// One entry as a walk yields it, copied out of the 261-byte buffers up to their first NUL.
struct Walked {
  std::string longPath, shortPath;
  uint16_t state;
};

class DirListTest : public orvtest::RootTest {
 protected:
  // The list is always the file SECURDIR.LST directly under the test root; every helper and test
  // reads and writes that one path.
  std::string ListPath() const { return (root() / "SECURDIR.LST").string(); }
  void WriteList(const Bytes& b) const { orvtest::WriteFileBytes(ListPath(), b); }
  Bytes ReadList() const { return orvtest::ReadFileBytes(ListPath()); }

  // Walks the list; the status that ended the walk in *end.
  std::vector<Walked> Walk(uint16_t* end = nullptr) {
    CVKRSecureDirectoryList list;
    std::vector<Walked> out;
    char l[261], s[261];
    uint16_t state = 0;
    tdVKRVALIDATE v{};
    // This is the overload that also reports each record's state.
    for (bool more = list.GetFirst(l, s, &state, &v); more; more = list.GetNext(l, s, &state, &v)) {
      out.push_back({l, s, state});
    }
    if (end) *end = v.iReturn;
    return out;
  }

  // Each operation gets a fresh list object, so no walk is open on it. iReturn is preset to
  // 0xFFFF, so an operation that never sets a status cannot pass a comparison with a real status
  // code. The VKRBOOL result goes to *r only when r is given.
  uint16_t Status(const std::function<VKRBOOL(CVKRSecureDirectoryList&, tdVKRVALIDATE*)>& op, VKRBOOL* r = nullptr) {
    CVKRSecureDirectoryList list;
    tdVKRVALIDATE v{};
    v.iReturn = 0xFFFF;
    VKRBOOL got = op(list, &v);
    if (r) *r = got;
    return v.iReturn;
  }
};

// Placement new into raw storage lets the test read the constructed object's first four bytes,
// which must hold -1 while no walk is open. Because of the placement new, the destructor is run by
// hand.
TEST_F(DirListTest, ObjectIsTwentyFourBytesWithNoWalkOpen) {
  static_assert(sizeof(CVKRSecureDirectoryList) == 24);
  alignas(CVKRSecureDirectoryList) unsigned char storage[24];
  auto* list = new (storage) CVKRSecureDirectoryList;
  int32_t handle;
  std::memcpy(&handle, storage, 4);
  EXPECT_EQ(handle, -1);
  list->~CVKRSecureDirectoryList();
}

// A type-7 record sits between two type-1 records. Only the type-1 records are yielded, each with
// its state and short path, and the walk still ends with END at the type-2 record.
TEST_F(DirListTest, HandMadeListIsWalkedWithStates) {
  WriteList(ListFile({Record(1, 0, "/srv/a"), Record(7, 0, "/ignored"), Record(1, 2, "/srv/b", "/short/b")}));
  uint16_t end = 0;
  auto walked = Walk(&end);
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(walked[0].longPath, "/srv/a");
  EXPECT_EQ(walked[0].state, 0);
  EXPECT_EQ(walked[1].longPath, "/srv/b");
  EXPECT_EQ(walked[1].shortPath, "/short/b");
  EXPECT_EQ(walked[1].state, 2);
  EXPECT_EQ(end, VKR_DIRLIST_END);
}

// Each Status call uses a new object, so every change is read back from the file, not from memory.
// After LabelChanged the second record carries state 2.
TEST_F(DirListTest, WritesTheListByteForByte) {
  // Adding to an absent list writes the empty list first (542 bytes).
  {
    CVKRSecureDirectoryList list;
    EXPECT_EQ(list.CreateSecureDirFile(), 1);
  }
  EXPECT_EQ(ReadList(), ListFile({}));
  EXPECT_EQ(ReadList().size(), 542u);
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.Add("/data/one", v, 0); }), VKR_DIRLIST_OK);
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.Add("/data/two", v, 0); }), VKR_DIRLIST_OK);
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.LabelChanged("/data/two", v); }), VKR_DIRLIST_OK);
  EXPECT_EQ(ReadList(), ListFile({Record(1, 0, "/data/one"), Record(1, 2, "/data/two")}));
  // Adding one already present rewrites the list unchanged.
  VKRBOOL r = 0;
  // A duplicate Add reports OK and returns 1, yet the bytes match the earlier list, so nothing is
  // appended. No SECURDIR.BAK is left behind afterwards.
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.Add("/data/one", v, 0); }, &r), VKR_DIRLIST_OK);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(ReadList(), ListFile({Record(1, 0, "/data/one"), Record(1, 2, "/data/two")}));
  EXPECT_FALSE(fs::exists(root() / "SECURDIR.BAK"));
}

// A list holding only the end record and digest is valid and yields nothing.
TEST_F(DirListTest, EmptyListWalksToTheEndAtOnce) {
  WriteList(ListFile({}));
  uint16_t end = 0;
  EXPECT_TRUE(Walk(&end).empty());
  EXPECT_EQ(end, VKR_DIRLIST_END);
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.IsValid(v); }), VKR_DIRLIST_OK);
}

// Each case is written in turn. Every reader must report the case's status and yield nothing, and
// every change must fail without touching the file's bytes.
TEST_F(DirListTest, DamagedListsAreRefusedAndLeftAsTheyAre) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint16_t status;
  };
  // Byte 4 is the first byte of the first record's long path, so the records still parse but the
  // MD5 no longer matches.
  Bytes tampered = ListFile({Record(1, 0, "/srv/a")});
  tampered[4] = 'X';  // the path changed behind the product's back
  // Here the digest is correct, but with no type-2 record the list is still unreadable.
  Bytes noEnd = ListFile({Record(1, 0, "/srv/a")}, false);
  // Dropping the last 3 bytes leaves only 13 of the 16 digest bytes.
  Bytes cut = ListFile({Record(1, 0, "/srv/a")});
  cut.resize(cut.size() - 3);
  // 300 bytes end partway through the first 526-byte record.
  Bytes half = ListFile({Record(1, 0, "/srv/a")});
  half.resize(300);
  const Case cases[] = {
      {"tampered", tampered, VKR_DIRLIST_DIGEST},
      {"no end record", noEnd, VKR_DIRLIST_UNREADABLE},
      {"digest cut short", cut, VKR_DIRLIST_UNREADABLE},
      {"record cut short", half, VKR_DIRLIST_UNREADABLE},
      {"empty file", {}, VKR_DIRLIST_UNREADABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteList(c.bytes);
    EXPECT_EQ(Status([](auto& l, auto* v) { return l.IsValid(v); }), c.status);
    uint16_t end = 0;
    EXPECT_TRUE(Walk(&end).empty());
    EXPECT_EQ(end, c.status);
    VKRBOOL r = 1;
    EXPECT_EQ(Status([](auto& l, auto* v) { return l.IsSecure("/srv/a", v); }, &r), c.status);
    EXPECT_EQ(r, 0);
    // No change blesses or replaces it.
    const uint16_t changeStatus = c.status == VKR_DIRLIST_DIGEST ? VKR_DIRLIST_DIGEST : VKR_DIRLIST_NOTWRITTEN;
    EXPECT_EQ(Status([](auto& l, auto* v) { return l.Add("/srv/new", v, 0); }, &r), changeStatus);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Status([](auto& l, auto* v) { return l.DirInSync("/srv/a", v); }), changeStatus);
    EXPECT_EQ(Status([](auto& l, auto* v) { return l.EncryptTypeChanged("/srv/a", v); }), changeStatus);
    EXPECT_EQ(Status([](auto& l, auto* v) { return l.Remove("/srv/a", v); }), changeStatus);
    EXPECT_EQ(Status([](auto& l, auto* v) { return l.Rename("/srv/a", "/srv/b", v); }), changeStatus);
    EXPECT_EQ(ReadList(), c.bytes);
  }
}

TEST_F(DirListTest, OversizedListIsNotRead) {
  {
    std::ofstream f(ListPath());
  }
  // The empty file is extended to one record past kMaxListBytes without writing data, so the
  // oversize case costs almost no disk. The size alone must make the list unreadable.
  fs::resize_file(ListPath(), vkr::dirlist::kMaxListBytes + 526);  // sparse
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.IsValid(v); }), VKR_DIRLIST_UNREADABLE);
}

// Lookups compare bytes exactly: case, a trailing slash or a lower-cased short path all miss, and
// a short path matches just as a long path does.
TEST_F(DirListTest, PathsCompareExactlyAndEmptyNamesNothing) {
  WriteList(ListFile({Record(1, 0, "/srv/Data"), Record(1, 0, "/srv/other", "/srv/OTH~1")}));
  struct Case {
    const char* path;
    bool secure;
  };
  // The empty path must match nothing, even though the first record's short path is empty.
  const Case cases[] = {{"/srv/Data", true},  {"/srv/data", false}, {"/srv/Data/", false},
                        {"/srv/OTH~1", true}, {"/srv/oth~1", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    VKRBOOL r = 0;
    EXPECT_EQ(Status([&](auto& l, auto* v) { return l.IsSecure(c.path, v); }, &r), VKR_DIRLIST_OK);
    EXPECT_EQ(r, c.secure ? 1 : 0);
  }
  // An empty path removes nothing: every short path here is empty but one.
  WriteList(ListFile({Record(1, 0, "/a"), Record(1, 0, "/b")}));
  VKRBOOL r = 0;
  // Removing an empty path returns 1 but reports NOTFOUND, and both records remain. The next call
  // shows that Remove is case-sensitive too.
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.Remove("", v); }, &r), VKR_DIRLIST_NOTFOUND);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(Walk().size(), 2u);
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.Remove("/A", v); }), VKR_DIRLIST_NOTFOUND);
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.Remove("/a", v); }), VKR_DIRLIST_OK);
  EXPECT_EQ(ReadList(), ListFile({Record(1, 0, "/b")}));
}

// Renaming /A moves /A and /A/X with their states. /AB shares only the characters, and /C/A
// contains /A but does not start with it, so both stay as they were.
TEST_F(DirListTest, RenameMovesTheFolderAndWhatLiesUnderIt) {
  WriteList(ListFile({Record(1, 1, "/A"), Record(1, 0, "/A/X"), Record(1, 0, "/AB"), Record(1, 2, "/C/A")}));
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.Rename("/A", "/B", v); }), VKR_DIRLIST_OK);
  EXPECT_EQ(ReadList(),
            ListFile({Record(1, 1, "/B"), Record(1, 0, "/B/X"), Record(1, 0, "/AB"), Record(1, 2, "/C/A")}));
}

// EncryptTypeChanged sets state 1, LabelChanged sets 2 and DirInSync puts state 0 back, each on
// the named record only.
TEST_F(DirListTest, StatesAreSetOnTheNamedFolderOnly) {
  WriteList(ListFile({Record(1, 0, "/a"), Record(1, 0, "/b")}));
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.EncryptTypeChanged("/a", v); }), VKR_DIRLIST_OK);
  EXPECT_EQ(ReadList(), ListFile({Record(1, 1, "/a"), Record(1, 0, "/b")}));
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.LabelChanged("/b", v); }), VKR_DIRLIST_OK);
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.DirInSync("/a", v); }), VKR_DIRLIST_OK);
  EXPECT_EQ(ReadList(), ListFile({Record(1, 0, "/a"), Record(1, 2, "/b")}));
}

TEST_F(DirListTest, WalkStates) {
  WriteList(ListFile({Record(1, 0, "/a"), Record(1, 0, "/b")}));
  CVKRSecureDirectoryList list;
  char l[261], s[261];
  tdVKRVALIDATE v{};
  // GetNext with no walk open returns 0 with NOTFOUND rather than starting a walk.
  EXPECT_EQ(list.GetNext(l, s, &v), 0);
  EXPECT_EQ(v.iReturn, VKR_DIRLIST_NOTFOUND);
  ASSERT_EQ(list.GetFirst(l, s, &v), 1);
  EXPECT_STREQ(l, "/a");
  // The walk reads the list it opened, even when the list is replaced.
  EXPECT_EQ(Status([](auto& o, auto* vv) { return o.Remove("/b", vv); }), VKR_DIRLIST_OK);
  // While its walk is open, this object refuses lookups and validation with BUSY.
  EXPECT_EQ(list.IsSecure("/a", &v), 0);
  EXPECT_EQ(v.iReturn, VKR_DIRLIST_BUSY);
  EXPECT_EQ(list.IsValid(&v), 0);
  EXPECT_EQ(v.iReturn, VKR_DIRLIST_BUSY);
  ASSERT_EQ(list.GetNext(l, s, &v), 1);
  EXPECT_STREQ(l, "/b");
  EXPECT_EQ(list.GetNext(l, s, &v), 0);
  EXPECT_EQ(v.iReturn, VKR_DIRLIST_END);
  // At END the long-path buffer is left empty. After the walk ends the object accepts IsValid
  // again.
  EXPECT_STREQ(l, "");
  EXPECT_EQ(list.IsValid(&v), 1);
}

TEST_F(DirListTest, MissingListAndDeclinedCreation) {
  uint16_t end = 0;
  EXPECT_TRUE(Walk(&end).empty());
  // With no list file, a walk ends at once as UNREADABLE.
  EXPECT_EQ(end, VKR_DIRLIST_UNREADABLE);
  struct No : vkr::wardfold::Prompts {
    bool Ask(const std::string&, const std::string& q) override {
      asked = q;
      return false;
    }
    void Show(const std::string&, const std::string&) override {}
    std::string asked;
  } no;
  vkr::wardfold::InstallPrompts(&no);
  VKRBOOL r = 1;
  EXPECT_EQ(Status([](auto& l, auto* v) { return l.Add("/a", v, 0); }, &r), VKR_DIRLIST_DECLINED);
  // The prompts are uninstalled before `no` goes out of scope, so no pointer to it stays
  // installed.
  vkr::wardfold::InstallPrompts(nullptr);
  // Declining gives DECLINED with a result of 0, and no list file is created.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(no.asked, "Wardfold directory list does not exist. Create it now?");
  EXPECT_FALSE(fs::exists(ListPath()));
}

TEST_F(DirListTest, ListIsReplacedNotRewrittenInPlace) {
  WriteList(ListFile({Record(1, 0, "/a")}));
  struct stat before{};
  // The inode is taken so the test can see whether a change replaces the file rather than writing
  // into it.
  ASSERT_EQ(stat(ListPath().c_str(), &before), 0);
  // A reader holding the old list keeps reading it whole.
  CVKRSecureDirectoryList walker;
  char l[261], s[261];
  tdVKRVALIDATE v{};
  // The walker opens the one-record list before the change.
  ASSERT_EQ(walker.GetFirst(l, s, &v), 1);
  EXPECT_EQ(Status([](auto& o, auto* vv) { return o.Add("/b", vv, 0); }), VKR_DIRLIST_OK);
  struct stat after{};
  ASSERT_EQ(stat(ListPath().c_str(), &after), 0);
  // A different inode means the new list was put in place as a new file, so the walker's open file
  // still holds the old bytes and ends after /a.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(walker.GetNext(l, s, &v), 0);
  EXPECT_EQ(v.iReturn, VKR_DIRLIST_END);
  // A rewrite that cannot create its temporary leaves the list alone.
  fs::create_directory(root() / "SECURDIR.BAK");
  const Bytes kept = ReadList();
  EXPECT_EQ(Status([](auto& o, auto* vv) { return o.Add("/c", vv, 0); }), VKR_DIRLIST_NOTWRITTEN);
  EXPECT_EQ(ReadList(), kept);
}

TEST_F(DirListTest, PathThatDoesNotFitIsRefused) {
  WriteList(ListFile({}));
  // 261 characters fill the whole 261-byte path field and leave no room for a terminator, so Add
  // is refused and the list stays empty.
  const std::string longPath(261, 'x');
  EXPECT_EQ(Status([&](auto& l, auto* v) { return l.Add(longPath.c_str(), v, 0); }), VKR_DIRLIST_NOTWRITTEN);
  EXPECT_EQ(ReadList(), ListFile({}));
}

}  // namespace
