/*
 * Keeps the installed host in one atomic pointer shared by all threads; Host() raises NotOpen
 * while none is installed, and HasStorageHost only tests for it.
 */
#include "core/storage/storage_host.h"

#include <atomic>

#include "core/base/exception.h"

namespace vkr {
namespace {
std::atomic<StorageHost*> g_host{nullptr};
}  // namespace

void InstallStorageHost(StorageHost* host) { g_host.store(host); }

StorageHost& Host() {
  StorageHost* host = g_host.load();
  if (!host) Raise(VKR_NOTOPEN);
  return *host;
}

bool HasStorageHost() { return g_host.load() != nullptr; }

}  // namespace vkr
