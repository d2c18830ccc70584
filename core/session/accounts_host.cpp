/*
 * Adapts the process-wide session object to the AccountsHost interface that the account operations
 * use, with most overrides forwarding straight to Kernel() members. It also creates and reopens
 * the session's databases in one fixed order, finds the install directory, and withdraws a
 * logged-on user from the shared section. RecoverSharedLogon uses the same shared state to log
 * this process on as the user named there.
 */
#include "core/session/accounts_host.h"

#include <cstring>

#include "core/accounts/accounts_host.h"
#include "core/accounts/logon.h"
#include "core/base/exception.h"
#include "core/base/strings.h"
#include "core/session/kernel.h"
#include "core/session/shared_state.h"
#include "core/storage/databases.h"
#include "platform/module.h"
#include "platform/root.h"
#include "platform/settings.h"

namespace vkr {
namespace {

// An address inside the core, to find the file it was loaded from.
void CoreLocation() {}


// Creation and reopening both walk the databases in this order; the first failure raises, and the
// kinds after it are left untouched.
constexpr DatabaseKind kCreateOrder[] = {DatabaseKind::kConfig, DatabaseKind::kUser, DatabaseKind::kMini,
                                         DatabaseKind::kHistory, DatabaseKind::kDeleteList};

// Raises NotOpen when the session has no database of this kind, or when the one it has is not a
// CVKRDB.
CVKRDB& Db(DatabaseKind kind) {
  auto* db = dynamic_cast<CVKRDB*>(Kernel().Database(kind));
  if (!db) Raise(VKR_NOTOPEN);
  return *db;
}

}  // namespace

class AccountsSessionHost final : public AccountsHost {
 public:
  bool LoggedOn() const override { return Kernel().m_loggedOn != 0; }
  const CVKRUser& CurrentUser() const override { return Kernel().m_currentUser; }
  void SetCurrentUser(const CVKRUser& user, crypto::RsaKeyHandle private_key,
                      crypto::RsaKeyHandle public_key) override {
    Kernel().SetCurrentUser(user, std::move(private_key), std::move(public_key));
  }
  // The kernel drops only the logon flag and the key handles; the user record is reset to an empty
  // user here.
  void ClearCurrentUser() override {
    CVKRKernel& k = Kernel();
    k.ClearCurrentUser();
    k.m_currentUser = CVKRUser();
  }
  CVKRUser& KernelUser() override { return Kernel().m_kernelUser; }
  CVKRUser& ConsoleUser() override { return Kernel().m_consoleUser; }
  CVKRUser& OtpHolder() override { return Kernel().m_otpHolder; }
  uint32_t& ConsoleLoaded() override { return Kernel().m_consoleLoaded; }
  uint32_t& HolderLoaded() override { return Kernel().m_holderLoaded; }
  CVKRConfig& Configuration() override { return Kernel().m_config; }
  std::array<uint8_t, 16>& WorkstationKey() override { return Kernel().m_workstationKey; }
  // Outside start-up and end the kernel has no generator, so the process-wide session random is
  // used instead.
  crypto::Random& Random() override {
    CVKRKernel& k = Kernel();
    return k.m_random ? *k.m_random : crypto::SessionRandom();
  }
  bool DatabaseRewritten() const override { return Kernel().m_dbRewritten != 0; }
  const std::vector<std::array<uint8_t, 20>>& DeletedUsers() const override { return Kernel().m_deletedUsers; }
  // The list is cleared first, so an absent or closed delete list leaves it empty rather than
  // stale.
  void ReloadDeletedUsers() override {
    CVKRKernel& k = Kernel();
    k.m_deletedUsers.clear();
    auto* list = dynamic_cast<CVKRDBDeleteList*>(k.Database(DatabaseKind::kDeleteList));
    if (list && list->IsOpen()) k.m_deletedUsers = list->LoadIdentifiers();
  }
  void WriteDirectories(const std::string& root, const std::string& product) override {
    Kernel().WriteRootDirectory(root);
    Kernel().WriteProductDirectory(product);
  }
  void ReadDirectories(std::string& root, std::string& product) override {
    CVKRKernel& k = Kernel();
    // The reads go into the kernel's members first; when the library key cannot be opened, the
    // members keep their previous values.
    k.ReadRootDirectory(k.m_rootDirectory);
    k.ReadProductDirectory(k.m_productDirectory);
    root = k.m_rootDirectory;
    product = k.m_productDirectory;
  }
  void WriteLabelInfo(const std::string& text) override { Kernel().WriteLabelInfo(text); }
  std::string RootDirectory() const override { return Kernel().m_rootDirectory; }
  std::string ProductDirectory() const override { return Kernel().m_productDirectory; }
  std::string InstallDirectory() const override {
    if (auto key = orv::SettingsKey::OpenExisting(orv::Hive::kLocalMachine, kProductKey)) {
      auto value = key->QueryString("Directory");
      // A stored value with an embedded NUL yields an empty string rather than the fallback; only
      // a missing or empty value falls back.
      if (value && !value->empty()) return value->find('\0') == std::string::npos ? *value : std::string();
    }
    // Nothing on this host installs the value: the product's code lives where
    // this library was loaded from, never wherever the search path leads.
    return orv::SplitPath(orv::Module::PathOfAddress(reinterpret_cast<const void*>(&CoreLocation))).dir;
  }
  std::string ConsoleDatabasePath() const override {
    std::string path;
    Kernel().ReadConsoleDatabasePath(path);
    return path;
  }
  void CreateDatabases() override {
    for (DatabaseKind kind : kCreateOrder) {
      tdVKRVALIDATE v{};
      // The database's own return code is raised when it set one; a zero code becomes NotOpen,
      // with the reason passed on in either case.
      if (!Db(kind).Create(&v)) Raise(v.iReturn ? v.iReturn : static_cast<uint16_t>(VKR_NOTOPEN), v.iReason);
    }
  }
  void ReopenDatabases() override {
    for (DatabaseKind kind : kCreateOrder) {
      tdVKRVALIDATE v{};
      CVKRDB& db = Db(kind);
      // Whatever Close reports is ignored, and any Open failure raises NotOpen regardless of its
      // reason.
      db.Close(&v);
      if (!db.Open(&v)) Raise(VKR_NOTOPEN);
    }
  }
  void PublishLoggedOnUser(const CVKRUser& user) override { SetLoggedOnUser(Kernel(), user); }
  // The name is cleared only when the shared state names this user, so a different user published
  // by another process stays in place.
  void WithdrawLoggedOnUser(const std::string& name) override {
    CVKRKernel& k = Kernel();
    if (!k.HasSharedState()) return;
    try {
      orv::SectionView view = k.MapSharedState();
      CVKRUser shared;
      if (!shared_state::ReadLoggedOnUser(view.data(), shared) || shared.Name() != name) return;
      std::memset(view.data() + shared_state::kUserName, 0, shared_state::kUserCacheName);
    } catch (const CVKRException&) {
      // No view: nothing is shared to withdraw.
    }
  }
};

// One host per process, built on the first call.
AccountsHost& SessionAccountsHost() {
  static AccountsSessionHost host;
  return host;
}

void RecoverSharedLogon(tdVKRVALIDATE* status) {
  CVKRKernel& kernel = Kernel();
  CVKRUser named;
  if (!GetLoggedOnUser(kernel, named)) return;
  if (kernel.IsLoggedOn()) return;  // a process keeps its own logon
  // The named user's stored password hash stands in for a typed password; nothing happens when no
  // user is shared.
  RecoverLoggedOnUser(named.Name(), named.m_passwordHash, status);
}

}  // namespace vkr
