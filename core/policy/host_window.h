// The host program's window that hears of policy changes: one window for
// all kinds, an identifier per kind. Process-wide; the last registration
// wins. Without a user interface to deliver to, a notification goes to the
// poster the host installs.
#pragma once

#include <cstdint>

namespace vkr {

enum class HostNotice { kScreenLock, kSecureDir, kAudit, kUninstall };

void RegisterHostWindow(HostNotice kind, void* window, uint16_t id);

// Delivers a command message: (window, identifier, 0), sent rather than
// posted when `send` is set. Returns whether it was delivered.
using HostPoster = bool (*)(void* window, uint16_t id, bool send);
void InstallHostPoster(HostPoster poster);

// Posts (or sends) the notice of this kind; false when no window or no
// identifier is registered for it, or nothing delivered it.
bool NotifyHostWindow(HostNotice kind, bool send = false);

}  // namespace vkr
