// The logged-on user and the current cache-section names in the shared state
// "VKRMAP.001" (layout in kernel.h). Each access maps a view of its own and
// unmaps it before returning; nothing is locked: each access is a plain copy
// into or out of the section.
#pragma once

#include <string>
#include <string_view>

#include "core/session/kernel.h"

namespace vkr {
class CVKRUser;

namespace shared_state {

enum class Cache { kUser, kMini };

// The view-level accesses, on a view of at least kSize bytes.
//
// False, leaving the user alone, when no user has logged on (first byte 0);
// otherwise sets the user's name (upper-cased, length-checked) and its
// 16-byte password hash.
bool ReadLoggedOnUser(const uint8_t* view, CVKRUser& user);
// The user's name (zero-filled field, no terminator when it has 100
// characters) and password hash.
void WriteLoggedOnUser(uint8_t* view, const CVKRUser& user);
std::string ReadCacheName(const uint8_t* view, Cache which);
// At most 12 characters, stored NUL-terminated; BadArea (7) for a longer one.
void WriteCacheName(uint8_t* view, Cache which, std::string_view name);

}  // namespace shared_state

// The session's accesses.
//
// False, leaving the user alone, when the session has no shared state, no
// view can be mapped, or no user has logged on.
bool GetLoggedOnUser(const CVKRKernel& kernel, CVKRUser& user);
// Publishes the user; true also when there is no shared state to write to.
bool SetLoggedOnUser(const CVKRKernel& kernel, const CVKRUser& user);
// The current cache-section names; BadArea (7) without a shared state.
std::string GetCacheName(const CVKRKernel& kernel, shared_state::Cache which);
void SetCacheName(const CVKRKernel& kernel, shared_state::Cache which, std::string_view name);

}  // namespace vkr
