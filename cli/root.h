// The root directory the library will use, by the same rule it follows
// (ORVESSA_ROOT, else /var/lib/orvessa for root, else the XDG data home).
#pragma once

#include <string>

#include "vkr/vkr.h"

namespace orvessa {

std::string RootInUse();

// Starts a session in the root in use and ends it again.
struct SessionCheck {
  std::string root;
  bool started = false;
  tdVKRVALIDATE status{};
  // Why it did not start, in the library's words when it gave a code.
  std::string Why() const;
};
SessionCheck CheckSession();

// What it means that a session could not start in root, for people who
// have not set up a workstation yet.
std::string NoWorkstationHelp(const std::string& root);

}  // namespace orvessa
