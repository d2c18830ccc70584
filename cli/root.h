// The root directory the library will use, by the same rule it follows
// (ORVESSA_ROOT, else /var/lib/orvessa for root, else the XDG data home).
#pragma once

#include <string>

namespace orvessa {

std::string RootInUse();

// What it means that a session could not start in root, for people who
// have not set up a workstation yet.
std::string NoWorkstationHelp(const std::string& root);

}  // namespace orvessa
