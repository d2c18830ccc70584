#include "core/session/shared_state.h"

#include <algorithm>
#include <cstring>

#include "core/session/coding.h"
#include "core/session/exception.h"
#include "core/users/user.h"

namespace vkr::shared_state {
namespace {

size_t CacheAt(Cache which) { return which == Cache::kUser ? kUserCacheAt : kMiniCacheAt; }

}  // namespace

void Initialise(View view) {
  std::fill(view.begin(), view.end(), 0);
  SetCacheName(view, Cache::kUser, kInitialUserCache);
  SetCacheName(view, Cache::kMini, kInitialMiniCache);
}

bool GetLoggedOnUser(ConstView view, CVKRUser& user) {
  if (view[kNameAt] == 0) return false;
  // The name is read within its field: a name of 100 characters has no
  // terminator, and the hash behind it is not part of it.
  Key16 hash;
  std::copy_n(view.begin() + kHashAt, kHashSize, hash.begin());
  user.SetName(LoadFixedText(view.data() + kNameAt, kNameSize));
  user.m_passwordHash = hash;
  return true;
}

void SetLoggedOnUser(View view, const CVKRUser& user) {
  StoreFixedText(view.data() + kNameAt, kNameSize, user.Name());
  std::copy(user.m_passwordHash.begin(), user.m_passwordHash.end(), view.begin() + kHashAt);
}

std::string GetCacheName(ConstView view, Cache which) {
  return LoadFixedText(view.data() + CacheAt(which), kCacheNameSize - 1);
}

void SetCacheName(View view, Cache which, std::string_view name) {
  if (name.size() > kCacheNameSize - 1) Raise(VKR_BADAREA);
  StoreFixedText(view.data() + CacheAt(which), kCacheNameSize, name);
}

}  // namespace vkr::shared_state
