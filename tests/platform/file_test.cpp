/*
 * Tests the File handle and the name operations: the errno to FileCause mapping, open
 * dispositions, positioned and sequential transfers, read-only refusal, and share modes. Share
 * modes are checked between handles in one process and across child processes, along with rename,
 * remove and folder calls. Failures arrive either as a FileCause from TryOpen or as a thrown
 * orv::FileError, which CauseOf turns into a FileCause for comparison. The share tests run one
 * table twice, once against a second handle in this process and once against a child holding the
 * file through ChildHolder, so both paths must keep the same rules.
 */
#include "platform/file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/test_support.h"

namespace {

using orv::File;
using orv::FileCause;
using Access = File::Access;
using Disp = File::Disposition;
using Share = File::Share;

class FileTest : public orvtest::RootTest {
 protected:
  std::string P(const std::string& name) const { return (root() / name).string(); }
  void Put(const std::string& name, const std::string& text) const {
    orvtest::WriteFileBytes(P(name), std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string Get(const std::string& name) const {
    auto b = orvtest::ReadFileBytes(P(name));
    return std::string(b.begin(), b.end());
  }
};

// Returns kNone when fn throws nothing; exceptions other than FileError pass through to the test.
template <class Fn>
FileCause CauseOf(Fn&& fn) {
  try {
    fn();
  } catch (const orv::FileError& e) {
    return e.file_cause();
  }
  return FileCause::kNone;
}

// Several errno values collapse into one cause; EEXIST and EISDIR both become kAccessDenied, which
// the open and folder tests below rely on.
TEST(FileErrorTest, ErrnoMapsOntoCauses) {
  const struct {
    int err;
    FileCause cause;
  } cases[] = {
      {0, FileCause::kNone},
      {ENOENT, FileCause::kFileNotFound},
      {ENOTDIR, FileCause::kBadPath},
      {ENAMETOOLONG, FileCause::kBadPath},
      {ELOOP, FileCause::kBadPath},
      {EMFILE, FileCause::kTooManyOpenFiles},
      {ENFILE, FileCause::kTooManyOpenFiles},
      {EACCES, FileCause::kAccessDenied},
      {EPERM, FileCause::kAccessDenied},
      {EROFS, FileCause::kAccessDenied},
      {EEXIST, FileCause::kAccessDenied},
      {EISDIR, FileCause::kAccessDenied},
      {EBADF, FileCause::kInvalidFile},
      {EBUSY, FileCause::kRemoveCurrentDir},
      {EMLINK, FileCause::kDirectoryFull},
      {ESPIPE, FileCause::kBadSeek},
      {EIO, FileCause::kHardIO},
      {ETXTBSY, FileCause::kSharingViolation},
      {EAGAIN, FileCause::kLockViolation},
      {ENOLCK, FileCause::kLockViolation},
      {ENOSPC, FileCause::kDiskFull},
      {EDQUOT, FileCause::kDiskFull},
      {EFBIG, FileCause::kDiskFull},
      {ENOMEM, FileCause::kGeneric},
      {EXDEV, FileCause::kGeneric},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orv::CauseFromErrno(c.err), c.cause) << std::strerror(c.err);
  }
  // cause() gives the numeric cause, os_error() keeps the errno unchanged, and path() keeps the
  // name passed in.
  try {
    orv::ThrowFileError("/x", ENOSPC);
    FAIL();
  } catch (const orv::FileError& e) {
    EXPECT_EQ(e.cause(), 13);
    EXPECT_EQ(e.os_error(), ENOSPC);
    EXPECT_EQ(e.path(), "/x");
  }
}

TEST_F(FileTest, OpenDispositions) {
  File f;
  // TryOpen returns the cause instead of throwing: a missing file and a missing folder give
  // different causes.
  EXPECT_EQ(f.TryOpen(P("none"), Access::kRead, Disp::kOpenExisting, Share::kDenyNone),
            FileCause::kFileNotFound);
  EXPECT_EQ(f.TryOpen(P("nodir/x"), Access::kRead, Disp::kOpenExisting, Share::kDenyNone),
            FileCause::kBadPath);
  // A failed open leaves the handle closed.
  EXPECT_FALSE(f.is_open());

  Put("keep", "hello");
  f.Open(P("keep"), Access::kReadWrite, Disp::kOpenAlways, Share::kDenyNone);
  EXPECT_EQ(f.Length(), 5u);
  f.Close();
  // CreateNew on an existing name fails with EEXIST, which maps to kAccessDenied.
  EXPECT_EQ(f.TryOpen(P("keep"), Access::kWrite, Disp::kCreateNew, Share::kDenyNone),
            FileCause::kAccessDenied);
  // CreateAlways truncates an existing file to length 0.
  f.Open(P("keep"), Access::kWrite, Disp::kCreateAlways, Share::kDenyWrite);
  EXPECT_EQ(f.Length(), 0u);
  f.Close();

  f.Open(P("fresh"), Access::kWrite, Disp::kCreateNew, Share::kDenyNone);
  f.Write("ab", 2);
  f.Close();
  EXPECT_EQ(Get("fresh"), "ab");
  // OpenAlways creates the file when it is missing.
  f.Open(P("made"), Access::kReadWrite, Disp::kOpenAlways, Share::kDenyNone);
  EXPECT_TRUE(orv::Exists(P("made")));

  // A folder is not a file.
  EXPECT_EQ(f.TryOpen(root().string(), Access::kRead, Disp::kOpenExisting, Share::kDenyNone),
            FileCause::kAccessDenied);
  // Using a closed file is an invalid-file error, not a crash.
  File closed;
  char c;
  // Reads and writes on a closed handle throw kInvalidFile.
  EXPECT_EQ(CauseOf([&] { closed.Read(&c, 1); }), FileCause::kInvalidFile);
  EXPECT_EQ(CauseOf([&] { closed.WriteAt(0, &c, 1); }), FileCause::kInvalidFile);
}

TEST_F(FileTest, PositionedAndSequentialTransfers) {
  // A fixed seed gives the same 100000 bytes on every run.
  orvtest::TestRng rng(7);
  auto data = rng.Bytes(100000);
  File f(P("data"), Access::kReadWrite, Disp::kCreateAlways, Share::kDenyWrite);
  f.WriteAt(0, data.data(), data.size());
  EXPECT_EQ(f.Tell(), 0u) << "positioned writes leave the position alone";
  EXPECT_EQ(f.Length(), data.size());

  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(f.ReadAt(0, back.data(), back.size()), back.size());
  EXPECT_EQ(back, data);

  // Short only at the end.
  std::vector<uint8_t> tail(100);
  // Only 30 bytes remain, so the read returns 30, not 100; reading from past the end returns 0,
  // while ReadExactAt throws kEndOfFile.
  EXPECT_EQ(f.ReadAt(data.size() - 30, tail.data(), tail.size()), 30u);
  EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 30, data.end() - 30));
  EXPECT_EQ(f.ReadAt(data.size() + 10, tail.data(), tail.size()), 0u);
  EXPECT_EQ(CauseOf([&] { f.ReadExactAt(data.size() - 30, tail.data(), tail.size()); }),
            FileCause::kEndOfFile);

  // A write past the end leaves a zero-filled gap.
  const uint8_t mark[3] = {1, 2, 3};
  // Writing 3 bytes at size+5 makes the length size+8; the 5 skipped bytes read back as zeros,
  // followed by 01 02 03.
  f.WriteAt(data.size() + 5, mark, 3);
  EXPECT_EQ(f.Length(), data.size() + 8);
  uint8_t gap[8];
  f.ReadExactAt(data.size(), gap, 8);
  EXPECT_EQ(orvtest::ToHex(gap, 8), "0000000000010203");

  // Sequential transfers move the position; seeks answer it.
  EXPECT_EQ(f.Seek(10), 10u);
  uint8_t four[4];
  EXPECT_EQ(f.Read(four, 4), 4u);
  EXPECT_EQ(0, std::memcmp(four, data.data() + 10, 4));
  EXPECT_EQ(f.Tell(), 14u);
  // From position 14, moving -4 relative to the current position lands at 10.
  EXPECT_EQ(f.Seek(-4, File::Whence::kCurrent), 10u);
  // The length is data.size()+8, so -8 from the end lands at data.size().
  EXPECT_EQ(f.Seek(-8, File::Whence::kEnd), data.size());
  f.Write("xy", 2);
  EXPECT_EQ(f.Tell(), data.size() + 2);
  // A negative absolute seek fails, and an offset of 2^63 is beyond any signed 64-bit file offset,
  // so both report kBadSeek.
  EXPECT_EQ(CauseOf([&] { f.Seek(-1); }), FileCause::kBadSeek);
  EXPECT_EQ(CauseOf([&] { f.ReadAt(uint64_t{1} << 63, four, 4); }), FileCause::kBadSeek);

  // Shrinking to 12 and then growing to 20 keeps the first 12 bytes and fills bytes 12 to 19 with
  // zeros.
  f.SetLength(12);
  EXPECT_EQ(f.Length(), 12u);
  f.SetLength(20);
  uint8_t grown[20];
  f.ReadExactAt(0, grown, 20);
  EXPECT_EQ(0, std::memcmp(grown, data.data(), 12));
  EXPECT_EQ(orvtest::ToHex(grown + 12, 8), "0000000000000000");
  f.Flush();

  // Moving keeps the handle usable and leaves the source empty.
  File g = std::move(f);
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(g.Length(), 20u);
}

// The system lets root open files without write bits, so for root these refusals can come only
// from File checking the read-only attribute itself.
TEST_F(FileTest, ReadOnlyFilesRefuseWritersEvenForRoot) {
  Put("ro", "keep me");
  orv::SetAttributes(P("ro"), orv::kAttrReadOnly);
  File f;
  for (Access a : {Access::kWrite, Access::kReadWrite}) {
    EXPECT_EQ(f.TryOpen(P("ro"), a, Disp::kOpenExisting, Share::kDenyNone), FileCause::kAccessDenied);
  }
  // A truncating open is refused too, and so is Remove; the contents stay as they were.
  EXPECT_EQ(f.TryOpen(P("ro"), Access::kWrite, Disp::kCreateAlways, Share::kDenyNone),
            FileCause::kAccessDenied);
  EXPECT_EQ(CauseOf([&] { orv::Remove(P("ro")); }), FileCause::kAccessDenied);
  EXPECT_EQ(Get("ro"), "keep me");
  // Reading is still allowed, even with a share mode that denies writers.
  f.Open(P("ro"), Access::kRead, Disp::kOpenExisting, Share::kDenyWrite);
  f.Close();
  orv::SetAttributes(P("ro"), orv::kAttrNormal);
  f.Open(P("ro"), Access::kReadWrite, Disp::kOpenExisting, Share::kDenyNone);
  f.Close();
  orv::Remove(P("ro"));
  EXPECT_FALSE(orv::Exists(P("ro")));
}

// Windows-style share rules between two holders of one file.
struct ShareCase {
  Access held_access;
  Share held_share;
  Access access;
  Share share;
  bool allowed;
};

// Each row gives the holder's access and share, the newcomer's access and share, and whether the
// newcomer gets in. A row is refused when either side's share denies the other's access. For
// example, a Read/DenyNone holder admits Read/DenyWrite, but a ReadWrite/DenyNone holder refuses
// it because the holder writes.
const ShareCase kShareCases[] = {
    {Access::kRead, Share::kDenyNone, Access::kReadWrite, Share::kDenyNone, true},
    {Access::kRead, Share::kDenyNone, Access::kRead, Share::kDenyWrite, true},
    {Access::kRead, Share::kDenyNone, Access::kRead, Share::kExclusive, false},
    {Access::kRead, Share::kDenyWrite, Access::kRead, Share::kDenyNone, true},
    {Access::kRead, Share::kDenyWrite, Access::kRead, Share::kDenyWrite, true},
    {Access::kRead, Share::kDenyWrite, Access::kWrite, Share::kDenyNone, false},
    {Access::kRead, Share::kDenyWrite, Access::kReadWrite, Share::kDenyNone, false},
    {Access::kReadWrite, Share::kDenyNone, Access::kRead, Share::kDenyWrite, false},
    {Access::kReadWrite, Share::kDenyNone, Access::kReadWrite, Share::kDenyNone, true},
    {Access::kReadWrite, Share::kExclusive, Access::kRead, Share::kDenyNone, false},
    {Access::kReadWrite, Share::kExclusive, Access::kWrite, Share::kDenyNone, false},
    {Access::kRead, Share::kExclusive, Access::kRead, Share::kDenyNone, false},
    // Write-only holders: they hold exclusive locks of their own kind.
    {Access::kWrite, Share::kDenyNone, Access::kWrite, Share::kDenyNone, true},
    {Access::kWrite, Share::kDenyNone, Access::kRead, Share::kDenyNone, true},
    {Access::kWrite, Share::kDenyNone, Access::kRead, Share::kDenyWrite, false},
    {Access::kWrite, Share::kDenyWrite, Access::kRead, Share::kDenyNone, true},
    {Access::kWrite, Share::kDenyWrite, Access::kWrite, Share::kDenyNone, false},
    {Access::kRead, Share::kDenyNone, Access::kWrite, Share::kExclusive, false},
};

TEST_F(FileTest, ShareRulesWithinOneProcess) {
  Put("s", "x");
  for (const auto& c : kShareCases) {
    SCOPED_TRACE(testing::Message() << "held " << int(c.held_access) << "/" << int(c.held_share)
                                    << " open " << int(c.access) << "/" << int(c.share));
    // The holder opens with Open, which throws if it fails, so every row starts from a held file.
    File held(P("s"), c.held_access, Disp::kOpenExisting, c.held_share);
    File other;
    EXPECT_EQ(other.TryOpen(P("s"), c.access, Disp::kOpenExisting, c.share),
              c.allowed ? FileCause::kNone : FileCause::kSharingViolation);
    // Closing the holder lifts its rules.
    held.Close();
    other.Close();
    // With both handles closed, the same request always succeeds.
    EXPECT_EQ(other.TryOpen(P("s"), c.access, Disp::kOpenExisting, c.share), FileCause::kNone);
  }
}

TEST_F(FileTest, TruncatingOpenRespectsAnExclusiveHolder) {
  Put("db", "precious");
  File held(P("db"), Access::kReadWrite, Disp::kOpenExisting, Share::kExclusive);
  File f;
  // CreateAlways would truncate, but the holder's exclusive share refuses it before any byte is
  // lost.
  EXPECT_EQ(f.TryOpen(P("db"), Access::kReadWrite, Disp::kCreateAlways, Share::kDenyNone),
            FileCause::kSharingViolation);
  EXPECT_EQ(Get("db"), "precious");
  try {
    f.Open(P("db"), Access::kRead, Disp::kOpenExisting, Share::kDenyNone);
    FAIL();
  } catch (const orv::FileError& e) {
    EXPECT_EQ(e.cause(), 11);
    // path() names the file the failed open was for.
    EXPECT_EQ(e.path(), P("db"));
  }
}

// Holds a file open in another process until released.
class ChildHolder {
 public:
  // Two pipes: the child sends one byte on ready_ saying whether its open worked, and the parent
  // closes release_ to let the child close the file and exit.
  ChildHolder(const std::string& path, Access access, Share share) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe");
    pid_ = orvtest::StartChild([&] {
      // The child closes the pipe ends it does not use; without closing its copy of release_[1],
      // the read below would never see end of file.
      close(ready_[0]);
      close(release_[1]);
      File f;
      // OpenAlways also creates the file; ok is 1 only when the open succeeded.
      char ok = f.TryOpen(path, access, Disp::kOpenAlways, share) == FileCause::kNone;
      if (write(ready_[1], &ok, 1) != 1) return 2;
      char c;
      // Blocks until the parent closes release_[1], and retries when a signal interrupts the read.
      while (read(release_[0], &c, 1) < 0 && errno == EINTR) {
      }
      return 0;
    });
    // If the child exits without writing, the read on ready_[0] returns 0 and opened_ stays false.
    close(ready_[1]);
    close(release_[0]);
    char ok = 0;
    // The read blocks until the child has tried to open, so the file is held before the test goes
    // on.
    opened_ = read(ready_[0], &ok, 1) == 1 && ok == 1;
  }
  ~ChildHolder() { Release(); }
  bool opened() const { return opened_; }
  int pid() const { return pid_; }
  // Closing release_[1] wakes the child; pid_ is set to -1 so the destructor's second call does
  // nothing and returns -1.
  int Release() {
    if (pid_ < 0) return -1;
    close(release_[1]);
    close(ready_[0]);
    int rc = orvtest::WaitChild(pid_);
    pid_ = -1;
    return rc;
  }

 private:
  int ready_[2];
  int release_[2];
  int pid_ = -1;
  bool opened_ = false;
};

TEST_F(FileTest, ShareRulesAcrossProcesses) {
  Put("s", "x");
  for (const auto& c : kShareCases) {
    SCOPED_TRACE(testing::Message() << "held " << int(c.held_access) << "/" << int(c.held_share)
                                    << " open " << int(c.access) << "/" << int(c.share));
    ChildHolder held(P("s"), c.held_access, c.held_share);
    ASSERT_TRUE(held.opened());
    File other;
    EXPECT_EQ(other.TryOpen(P("s"), c.access, Disp::kOpenExisting, c.share),
              c.allowed ? FileCause::kNone : FileCause::kSharingViolation);
    other.Close();
    EXPECT_EQ(held.Release(), 0);
  }
  // And the other way round: this process holds, a child is refused.
  File mine(P("s"), Access::kRead, Disp::kOpenExisting, Share::kDenyWrite);
  ChildHolder writer(P("s"), Access::kWrite, Share::kDenyNone);
  EXPECT_FALSE(writer.opened());
  ChildHolder reader(P("s"), Access::kRead, Share::kDenyNone);
  EXPECT_TRUE(reader.opened());
}

TEST_F(FileTest, AKilledHolderReleasesItsRules) {
  Put("s", "x");
  ChildHolder held(P("s"), Access::kReadWrite, Share::kExclusive);
  ASSERT_TRUE(held.opened());
  File f;
  EXPECT_EQ(f.TryOpen(P("s"), Access::kRead, Disp::kOpenExisting, Share::kDenyNone),
            FileCause::kSharingViolation);
  kill(held.pid(), SIGKILL);
  // SIGKILL gives the child no chance to clean up, yet the open below succeeds once it is gone;
  // WaitChild reports the kill as 128 plus the signal.
  EXPECT_EQ(held.Release(), 128 + SIGKILL);
  EXPECT_EQ(f.TryOpen(P("s"), Access::kRead, Disp::kOpenExisting, Share::kDenyNone), FileCause::kNone);
}

// Four children try for an exclusive open 300 times each. The marker is made with CreateNew while
// the file is held, so if two children held it at once, the second's CreateNew would fail.
TEST_F(FileTest, ConcurrentExclusiveOpenersNeverOverlap) {
  const std::string target = P("race"), marker = P("race.holder");
  Put("race", "x");
  std::vector<int> pids;
  for (int k = 0; k < 4; ++k) {
    pids.push_back(orvtest::StartChild([&] {
      int held = 0;
      for (int i = 0; i < 300; ++i) {
        File f;
        if (f.TryOpen(target, Access::kReadWrite, Disp::kOpenExisting, Share::kExclusive) !=
            FileCause::kNone) {
          continue;
        }
        ++held;
        File m;
        if (m.TryOpen(marker, Access::kWrite, Disp::kCreateNew, Share::kDenyNone) != FileCause::kNone) {
          return 1;  // someone else holds the file at the same time
        }
        m.Close();
        // The marker is removed before f closes at the end of the loop body, so it exists only
        // while the exclusive hold lasts.
        orv::Remove(marker);
      }
      return held > 0 ? 0 : 3;
    }));
  }
  // 0: held it at times; 3: never got a turn (one opener can starve the
  // others, as on any system without queued opens); 1: overlap.
  int holders = 0;
  for (int pid : pids) {
    int rc = orvtest::WaitChild(pid);
    EXPECT_TRUE(rc == 0 || rc == 3) << rc;
    holders += rc == 0;
  }
  // At least one child must have held the file at some point.
  EXPECT_GT(holders, 0);
}

TEST_F(FileTest, NameOperations) {
  Put("a", "A");
  Put("b", "B");
  // Renaming onto an existing name is refused, and both files keep their contents.
  EXPECT_EQ(CauseOf([&] { orv::Rename(P("a"), P("b")); }), FileCause::kAccessDenied);
  EXPECT_EQ(Get("a"), "A");
  EXPECT_EQ(Get("b"), "B");
  orv::Rename(P("a"), P("c"));
  EXPECT_FALSE(orv::Exists(P("a")));
  EXPECT_EQ(Get("c"), "A");
  EXPECT_EQ(CauseOf([&] { orv::Rename(P("a"), P("d")); }), FileCause::kFileNotFound);
  EXPECT_EQ(CauseOf([&] { orv::Rename(P("c"), P("nodir/d")); }), FileCause::kBadPath);

  orv::CreateDirectory(P("dir"));
  EXPECT_EQ(orv::GetAttributes(P("dir")) & orv::kAttrDirectory, orv::kAttrDirectory);
  // An existing folder gives kAccessDenied and a missing parent gives kBadPath.
  EXPECT_EQ(CauseOf([&] { orv::CreateDirectory(P("dir")); }), FileCause::kAccessDenied);
  EXPECT_EQ(CauseOf([&] { orv::CreateDirectory(P("nodir/sub")); }), FileCause::kBadPath);
  // Remove does not delete a folder.
  EXPECT_EQ(CauseOf([&] { orv::Remove(P("dir")); }), FileCause::kAccessDenied);
  orv::Rename(P("c"), P("dir/c"));
  // A non-empty folder cannot be removed; only the fact of failure is checked, not its cause.
  EXPECT_NE(CauseOf([&] { orv::RemoveDirectory(P("dir")); }), FileCause::kNone);
  orv::Remove(P("dir/c"));
  orv::RemoveDirectory(P("dir"));
  EXPECT_FALSE(orv::Exists(P("dir")));
  EXPECT_EQ(CauseOf([&] { orv::Remove(P("dir")); }), FileCause::kFileNotFound);

  // A dangling link still takes the name.
  ASSERT_EQ(symlink(P("nowhere").c_str(), P("link").c_str()), 0);
  // Exists sees the link itself, though its target is missing, and Remove deletes the link.
  EXPECT_TRUE(orv::Exists(P("link")));
  orv::Remove(P("link"));
  EXPECT_FALSE(orv::Exists(P("link")));
}

}  // namespace
