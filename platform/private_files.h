// Files only their owner may read, and a lock that keeps a program to one
// running instance per product root.
#pragma once

#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace orv {

// Takes group and other permission bits away from a file or folder.
void MakeOwnerOnly(const std::string& path);

// True when `path` (not followed if it is a link) is a file or folder owned
// by this process's effective user with no group or other permission bits.
bool IsPrivateToOwner(const std::string& path);

// An exclusive advisory lock on a file (created 0600 when missing), held
// while the object lives; a crashed holder releases it.
class InstanceLock {
 public:
  // Nullopt when another process holds the lock or the file cannot be made.
  static std::optional<InstanceLock> TryAcquire(const std::string& path);

 private:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace orv
