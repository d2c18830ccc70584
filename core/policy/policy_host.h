// What the workstation policy needs from the layers above it: the logged-on
// user's rights and password, the workstation key, logon of a named user,
// and the internal users that carry boot-lock removal requests. The session
// implements this and installs it for its lifetime; tests may install their
// own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/policy/config.h"
#include "vkr/vkr.h"

namespace vkr {

class PolicyHost {
 public:
  virtual ~PolicyHost() = default;

  virtual bool LoggedOn() const = 0;
  // Rights bits of the logged-on user; 0 when nobody is logged on.
  virtual uint32_t CurrentRights() const = 0;
  // Name of the logged-on user; empty when nobody is.
  virtual std::string CurrentName() const = 0;
  // Whether `password` opens the logged-on user's key (nothing changes).
  virtual bool IsCurrentPassword(const char* password) = 0;
  // Logs the named user on; the logon's result and status.
  virtual VKRBOOL LogOn(const tdVKRLOGON& logon, tdVKRVALIDATE* status) = 0;

  virtual CVKRConfig& Configuration() = 0;
  virtual const std::array<uint8_t, 16>& WorkstationKey() = 0;

  // The internal users that carry the policy's requests: add, delete (none
  // there is no failure), and whether a user of that name exists.
  virtual void AddUser(tdVKRUSER& record, const char* password) = 0;
  virtual void DeleteUser(const char* name) = 0;
  virtual bool UserExists(const char* name) = 0;
  // Whether the 20-byte identifier is on the deleted-user list.
  virtual bool IsDeletedUser(const uint8_t* identifier) = 0;
};

// Installs the host (nullptr removes it); it must outlive its installation.
void InstallPolicyHost(PolicyHost* host);
// The installed host; NotOpen (29) when there is none.
PolicyHost& Policy();

}  // namespace vkr
