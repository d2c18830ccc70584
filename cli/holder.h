// The logon holder: a small process per root that keeps the shared session
// state (and with it the logged-on user) alive after `orvessa login` has
// returned. It ends on `orvessa logout`, after the workstation's time-out
// without use, or when killed. Its socket and pid file live in the root's
// run/ folder, mode 0600.
#pragma once

#include <string>

namespace orvessa {

std::string HolderSocketPath();
std::string HolderPidPath();

// Turns the calling process into the holder: the caller (logged on) returns
// in the parent, which must leave at once with _exit so that nothing of the
// session is torn down there; the child serves until it ends. Returns the
// child's pid in the parent.
int StartHolder(unsigned timeout_minutes);

// Sends a request to the holder: "logout" or "touch". False when there is
// no holder.
bool TellHolder(const char* request);

}  // namespace orvessa
