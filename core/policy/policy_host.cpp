/*
 * Holds the one installed PolicyHost in an atomic pointer. Policy raises NotOpen while none is
 * installed.
 */
#include "core/policy/policy_host.h"

#include <atomic>

#include "core/base/exception.h"

namespace vkr {
namespace {
std::atomic<PolicyHost*> g_host{nullptr};
}  // namespace

void InstallPolicyHost(PolicyHost* host) { g_host.store(host); }

PolicyHost& Policy() {
  PolicyHost* host = g_host.load();
  if (!host) Raise(VKR_NOTOPEN);
  return *host;
}

}  // namespace vkr
