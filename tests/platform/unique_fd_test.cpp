/*
 * Tests UniqueFd as the sole owner of a file descriptor. It closes on destruction and on reset,
 * hands the descriptor over by move or release without closing it, and closes nothing when it is
 * empty or holds -1.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

using orv::UniqueFd;

// fcntl fails on a closed descriptor. The tests call this with no open in between that could reuse
// the number.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesOnDestructionAndReset) {
  int raw = OpenNull();
  ASSERT_GE(raw, 0);
  {
    UniqueFd fd(raw);
    EXPECT_TRUE(fd);
    EXPECT_EQ(fd.get(), raw);
  }
  EXPECT_FALSE(IsOpen(raw));

  int a = OpenNull(), b = OpenNull();
  UniqueFd fd(a);
  fd.reset(b);
  EXPECT_FALSE(IsOpen(a));
  EXPECT_TRUE(IsOpen(b));
  // Resetting to the descriptor already held keeps it open; closing the old descriptor first would
  // have closed b.
  fd.reset(b);  // the same descriptor again: still held, not closed
  EXPECT_TRUE(IsOpen(b));
  fd.reset();
  EXPECT_FALSE(IsOpen(b));
  EXPECT_FALSE(fd);
  EXPECT_EQ(fd.get(), -1);
}

TEST(UniqueFd, ReleaseAndMoveHandOverWithoutClosing) {
  int raw = OpenNull();
  UniqueFd first(raw);
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), raw);
  UniqueFd third;
  third = std::move(second);
  EXPECT_FALSE(second);
  EXPECT_TRUE(IsOpen(raw));

  int other = OpenNull();
  UniqueFd target(other);
  target = std::move(third);  // the old descriptor goes, the moved one stays
  EXPECT_FALSE(IsOpen(other));
  EXPECT_EQ(target.get(), raw);

  EXPECT_EQ(target.release(), raw);
  EXPECT_FALSE(target);
  EXPECT_TRUE(IsOpen(raw));
  // close succeeding shows that the released descriptor was still open and is now the caller's to
  // close.
  EXPECT_EQ(close(raw), 0);
}

TEST(UniqueFd, EmptyOwnerClosesNothing) {
  UniqueFd none;
  EXPECT_FALSE(none);
  UniqueFd negative(-1);
  EXPECT_FALSE(negative);
  // errno is cleared so that any failed close during reset would leave a mark.
  errno = 0;
  negative.reset();
  EXPECT_EQ(errno, 0);  // no close(-1) attempted
}

}  // namespace
