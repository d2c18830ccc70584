#include "core/crypto/handle_registry.h"

#include <map>
#include <mutex>
#include <utility>

namespace vkr::crypto {
namespace {

// Counted, so that an object registered twice (a key handle in use by two
// nested operations) stays live until both are done.
struct Registry {
  std::mutex mutex;
  std::map<std::pair<const void*, HandleKind>, unsigned> live;
};

Registry& Handles() {
  static Registry* registry = new Registry;  // outlives every static that unregisters at exit
  return *registry;
}

}  // namespace

void RegisterHandle(const void* object, HandleKind kind) {
  if (!object) return;
  Registry& r = Handles();
  std::lock_guard lock(r.mutex);
  ++r.live[{object, kind}];
}

void UnregisterHandle(const void* object, HandleKind kind) {
  if (!object) return;
  Registry& r = Handles();
  std::lock_guard lock(r.mutex);
  auto it = r.live.find({object, kind});
  if (it != r.live.end() && --it->second == 0) r.live.erase(it);
}

bool IsLiveHandle(const void* object, HandleKind kind) {
  if (!object) return false;
  Registry& r = Handles();
  std::lock_guard lock(r.mutex);
  return r.live.count({object, kind}) != 0;
}

}  // namespace vkr::crypto
