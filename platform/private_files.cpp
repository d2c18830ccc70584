/*
 * Tightens and checks owner-only permissions with lstat, so a symbolic link is inspected rather
 * than followed. It also takes a non-blocking exclusive flock that the InstanceLock keeps for as
 * long as it holds the descriptor.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"

namespace orv {

void MakeOwnerOnly(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) < 0) ThrowFileError(path);
  // chmod would follow the link and change its target, so links are left as they are.
  if (S_ISLNK(st.st_mode)) return;
  // Masking with 0700 also clears the setuid, setgid and sticky bits.
  if (chmod(path.c_str(), st.st_mode & 0700) < 0) ThrowFileError(path);
}

bool IsPrivateToOwner(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) < 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::optional<InstanceLock> InstanceLock::TryAcquire(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::nullopt;
  // LOCK_NB makes a held lock fail at once rather than wait.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) < 0) return std::nullopt;
  return InstanceLock(std::move(fd));
}

}  // namespace orv
