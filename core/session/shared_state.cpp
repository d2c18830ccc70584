/*
 * Copies the logged-on user and the two cache-section names between objects and fixed offsets in
 * the shared section. The shared_state functions work on a view the caller supplies, while the
 * vkr-level functions map a fresh view through the kernel for each call. The logon accesses
 * tolerate a missing section or a failed mapping, but the cache-name accesses let the mapping
 * error reach the caller.
 */
#include "core/session/shared_state.h"

#include <algorithm>

#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/users/user.h"

namespace vkr {
namespace shared_state {
namespace {

// Returns the byte offset of the user cache-name field for kUser and of the mini field for any
// other value.
size_t CacheAt(Cache which) { return which == Cache::kUser ? kUserCacheName : kMiniCacheName; }

}  // namespace

bool ReadLoggedOnUser(const uint8_t* view, CVKRUser& user) {
  // A zero first byte marks the slot as empty, and the user object is left as it was.
  if (view[kUserName] == 0) return false;
  // Read within the field: a name of 100 characters has no terminator, and
  // the hash behind it is not part of it.
  const std::string name = LoadFixedText(view + kUserName, kUserNameSize);
  Key16 hash;
  std::copy_n(view + kPasswordHash, hash.size(), hash.begin());
  user.SetName(name);
  user.m_passwordHash = hash;
  return true;
}

void WriteLoggedOnUser(uint8_t* view, const CVKRUser& user) {
  StoreFixedText(view + kUserName, kUserNameSize, user.Name());
  std::copy(user.m_passwordHash.begin(), user.m_passwordHash.end(), view + kPasswordHash);
}

std::string ReadCacheName(const uint8_t* view, Cache which) {
  // Reads at most kCacheNameSize - 1 bytes, which matches the terminator byte that WriteCacheName
  // always leaves room for.
  return LoadFixedText(view + CacheAt(which), kCacheNameSize - 1);
}

void WriteCacheName(uint8_t* view, Cache which, std::string_view name) {
  // A name that would fill the whole field is refused, so a terminator always fits after the
  // longest accepted name.
  if (name.size() > kCacheNameSize - 1) Raise(VKR_BADAREA);
  StoreFixedText(view + CacheAt(which), kCacheNameSize, name);
}

}  // namespace shared_state

bool GetLoggedOnUser(const CVKRKernel& kernel, CVKRUser& user) {
  if (!kernel.HasSharedState()) return false;
  orv::SectionView view;
  try {
    view = kernel.MapSharedState();
  } catch (const CVKRException&) {
    return false;  // no view: nobody to recover
  }
  return shared_state::ReadLoggedOnUser(view.data(), user);
}

bool SetLoggedOnUser(const CVKRKernel& kernel, const CVKRUser& user) {
  // Returning true without a shared state lets a logon go ahead on a session that has nothing to
  // publish.
  if (!kernel.HasSharedState()) return true;
  orv::SectionView view;
  try {
    view = kernel.MapSharedState();
  } catch (const CVKRException&) {
    return true;  // nothing written, and the logon stands
  }
  shared_state::WriteLoggedOnUser(view.data(), user);
  return true;
}

std::string GetCacheName(const CVKRKernel& kernel, shared_state::Cache which) {
  // Unlike GetLoggedOnUser, this checks no HasSharedState and catches nothing, so a mapping
  // failure reaches the caller.
  orv::SectionView view = kernel.MapSharedState();
  return shared_state::ReadCacheName(view.data(), which);
}

void SetCacheName(const CVKRKernel& kernel, shared_state::Cache which, std::string_view name) {
  orv::SectionView view = kernel.MapSharedState();
  shared_state::WriteCacheName(view.data(), which, name);
}

}  // namespace vkr
