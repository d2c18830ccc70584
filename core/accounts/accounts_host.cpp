/*
 * Keeps the installed accounts host in one atomic pointer; Accounts() hands it out or raises
 * NotOpen when none is installed.
 */
#include "core/accounts/accounts_host.h"

#include <atomic>

#include "core/base/exception.h"

namespace vkr {
namespace {
std::atomic<AccountsHost*> g_host{nullptr};
}  // namespace

void InstallAccountsHost(AccountsHost* host) { g_host.store(host); }
AccountsHost* InstalledAccountsHost() { return g_host.load(); }

AccountsHost& Accounts() {
  AccountsHost* host = g_host.load();
  if (!host) Raise(VKR_NOTOPEN);
  return *host;
}

}  // namespace vkr
