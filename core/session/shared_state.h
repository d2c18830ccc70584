// The state that the processes of a workstation share: the section
// "VKRMAP.001" (142 bytes) with the logged-on user and the names of the
// current user and mini-user cache sections.
//
//   0    100  name of the logged-on user, upper case, NUL-padded
//   100   16  that user's password hash
//   116   13  current user-cache section, "VKR%05d.USR", NUL-terminated
//   129   13  current mini-user-cache section, "VKR%05d.MIN"
//
// These functions work on one mapped view; whoever calls them maps a view
// for the call and unmaps it after. Nothing is locked: each access is a
// plain copy into or out of the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vkr {
class CVKRUser;

namespace shared_state {

inline constexpr char kSectionName[] = "VKRMAP.001";
inline constexpr size_t kSize = 142;
inline constexpr size_t kNameAt = 0, kNameSize = 100;
inline constexpr size_t kHashAt = 100, kHashSize = 16;
inline constexpr size_t kUserCacheAt = 116, kMiniCacheAt = 129, kCacheNameSize = 13;
inline constexpr char kInitialUserCache[] = "VKR00000.USR";
inline constexpr char kInitialMiniCache[] = "VKR00000.MIN";

using View = std::span<uint8_t, kSize>;
using ConstView = std::span<const uint8_t, kSize>;

// The content of a new section: zeros and the two initial cache names.
void Initialise(View view);

// False, leaving the user alone, when no user has logged on (first byte 0).
// Otherwise sets the user's name (upper-cased, length-checked) and its
// 16-byte password hash from the view.
bool GetLoggedOnUser(ConstView view, CVKRUser& user);
// Publishes the user's name (zero-filled field, no terminator when it has
// 100 characters) and password hash.
void SetLoggedOnUser(View view, const CVKRUser& user);

enum class Cache { kUser, kMini };
// The current cache-section name (at most 12 characters are meaningful).
std::string GetCacheName(ConstView view, Cache which);
// Stores a cache-section name of at most 12 characters, NUL-terminated.
void SetCacheName(View view, Cache which, std::string_view name);

}  // namespace shared_state
}  // namespace vkr
