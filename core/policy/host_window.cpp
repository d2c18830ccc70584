/*
 * Keeps the host window's registration and the installed poster, and turns a notice into one call
 * of that poster. Registration and notification share one mutex-guarded table. The poster is held
 * atomically, so it can be swapped at any time.
 */
#include "core/policy/host_window.h"

#include <atomic>
#include <mutex>

namespace vkr {
namespace {

struct Registrations {
  std::mutex mu;
  void* window = nullptr;
  // One identifier per HostNotice, indexed by its enumerator value; 0 means that kind is not
  // registered.
  uint16_t ids[4] = {};
};

Registrations& Table() {
  static Registrations table;
  return table;
}

std::atomic<HostPoster> g_poster{nullptr};

}  // namespace

void RegisterHostWindow(HostNotice kind, void* window, uint16_t id) {
  Registrations& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.window = window;
  t.ids[static_cast<int>(kind)] = id;
}

void InstallHostPoster(HostPoster poster) { g_poster.store(poster); }

bool NotifyHostWindow(HostNotice kind, bool send) {
  void* window;
  uint16_t id;
  {
    Registrations& t = Table();
    std::lock_guard<std::mutex> lock(t.mu);
    window = t.window;
    id = t.ids[static_cast<int>(kind)];
  }
  // The window and identifier are copied under the lock and the poster is called outside it, so a
  // poster that registers again does not deadlock on the non-recursive mutex.
  if (!window || !id) return false;
  HostPoster poster = g_poster.load();
  return poster && poster(window, id, send);
}

}  // namespace vkr
