// Set-up the fuzz targets that need users share: a workstation with alice
// logged on and bob added, in the root of fuzz_root.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_root.h"

#include "core/accounts/kernel_creation.h"
#include "core/base/coding.h"
#include "vkr/vkr.h"

namespace orvfuzz {

[[noreturn]] inline void SetUpFailed(const char* who, const char* what) {
  std::fprintf(stderr, "%s set-up: %s\n", who, what);
  std::abort();
}

// Logs alice on; a logon that asks for a new password has logged her on
// all the same.
inline bool LogonAlice(tdVKRVALIDATE* v) {
  tdVKRLOGON logon{};
  std::strcpy(logon.szName, "alice");
  std::strcpy(logon.szPassword, "alice-pw1");
  return VKRUserAuthenticate(&logon, v) || v->iReturn == VKR_PWCHANGE;
}

// A new workstation: alice ("alice-pw1", holding `rights`) its first user
// and logged on, bob ("bob-pw-1", secondary, kept for the DOS logon) added.
// Small keys, passwords of at least four characters.
inline void MakeAliceAndBob(const char* who, uint16_t rights) {
  using namespace vkr::install;
  std::vector<uint8_t> r(kSize, 0);
  std::memcpy(r.data() + kFirstName, "alice", 5);
  std::memcpy(r.data() + kFirstPassword, "alice-pw1", 9);
  vkr::StoreLE16(r.data() + kMinLength, 4);
  vkr::StoreLE16(r.data() + kKeySize, 384);
  vkr::StoreLE16(r.data() + kRights, rights);
  tdVKRVALIDATE v{};
  if (!VKRCreateNewKernel(r.data(), &v)) SetUpFailed(who, "kernel");
  if (!LogonAlice(&v)) SetUpFailed(who, "logon");
  tdVKRUSER bob{};
  std::memcpy(bob.szName, "bob", 3);
  bob.iClass = VKR_CLASS_SECONDARY;
  bob.iCreation = VKR_CREATED_HERE;
  bob.bDosLoggable = 1;
  if (!VKRUserAdd(&bob, "bob-pw-1", &v)) SetUpFailed(who, "add bob");
}

}  // namespace orvfuzz
