// Owner-only files and folders, and the one-instance lock of the agent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/private_files.h"
#include "tests/support/test_support.h"

namespace {

TEST(PrivateFilesTest, OwnerOnlyIsWhatTheCheckAccepts) {
  orvtest::TempDir dir;
  const std::string file = (dir.path() / "f").string();
  orvtest::WriteFileBytes(file, {1, 2, 3});
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  // At 0644, group and others can read the file, so the check rejects it.
  EXPECT_FALSE(orv::IsPrivateToOwner(file));
  orv::MakeOwnerOnly(file);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // MakeOwnerOnly leaves read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(orv::IsPrivateToOwner(file));
  ASSERT_EQ(chmod(dir.path().c_str(), 0750), 0);
  // Folders follow the same rule: group access at 0750 fails and 0700 passes.
  EXPECT_FALSE(orv::IsPrivateToOwner(dir.path().string()));
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  EXPECT_TRUE(orv::IsPrivateToOwner(dir.path().string()));
  // A missing path counts as not private.
  EXPECT_FALSE(orv::IsPrivateToOwner((dir.path() / "missing").string()));
  const std::string link = (dir.path() / "l").string();
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // The link points at a 0600 file and is still rejected, so the check does not follow links.
  EXPECT_FALSE(orv::IsPrivateToOwner(link)) << "a link is not the file";
}

TEST(PrivateFilesTest, OneInstanceAtATime) {
  orvtest::TempDir dir;
  const std::string path = (dir.path() / "agent.lock").string();
  auto first = orv::InstanceLock::TryAcquire(path);
  ASSERT_TRUE(first);
  // The contender runs in a child process while the parent holds the lock. The child's exit codes
  // are arranged so that 0 is the expected result each time: failure here, success after release.
  EXPECT_EQ(orvtest::RunInChild([&] { return orv::InstanceLock::TryAcquire(path) ? 1 : 0; }), 0);
  // Dropping the lock object releases the lock.
  first.reset();
  EXPECT_EQ(orvtest::RunInChild([&] { return orv::InstanceLock::TryAcquire(path) ? 0 : 1; }), 0);
}

}  // namespace
