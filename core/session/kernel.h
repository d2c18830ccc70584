// The process-wide session object. Exactly one exists per process; every
// operation of the library reaches the session through Kernel().
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/key_lookup.h"
#include "core/crypto/md5.h"
#include "core/crypto/random.h"
#include "core/crypto/rsa_key.h"
#include "core/policy/config.h"
#include "core/storage/storage_host.h"
#include "core/users/user.h"
#include "platform/sections.h"
#include "vkr/vkr.h"

namespace vkr {

// Replacements for the steps of the start-up and end, for tests that stand
// in for the storage layer. An absent hook means the built-in step: the five
// databases of the workstation, the configuration record 1, the random state
// in record 2000 and the delete list.
struct SessionHooks {
  std::function<std::unique_ptr<SessionDatabase>(DatabaseKind)> make_database;
  std::function<void()> read_configuration;       // workstation configuration, record 1
  std::function<void()> load_deleted_users;        // fills the deleted-user list
  std::function<std::vector<uint8_t>()> read_random_state;  // payload of record 2000, if any
  std::function<void(const uint8_t*, size_t)> save_random_state;  // 255 bytes as record 2000
  std::function<void(tdVKRVALIDATE*)> recover_logged_on_user;  // after start-up
};

// Registry locations of the library.
inline constexpr const char* kLibraryKey = "Software\\Quorvane\\Orvessa\\VKR\\";
inline constexpr const char* kEnterpriseKey = "Software\\Quorvane\\Orvessa\\Enterprise\\";
inline constexpr const char* kProductKey = "SOFTWARE\\Quorvane\\Orvessa";

class CVKRKernel {
 public:
  CVKRKernel();
  ~CVKRKernel();
  CVKRKernel(const CVKRKernel&) = delete;
  CVKRKernel& operator=(const CVKRKernel&) = delete;

  // Start-up and end of a session. StartUp reports only true or false and
  // never writes a status record.
  bool StartUp();
  void End();

  // Registry values.
  void ReadProductDirectory(std::string& out) const;
  void ReadRootDirectory(std::string& out) const;
  void WriteProductDirectory(const std::string& text) const;
  void WriteRootDirectory(const std::string& text) const;
  void ReadLabelInfo(std::string& out) const;
  void WriteLabelInfo(const std::string& text) const;
  void ReadConsoleDatabasePath(std::string& out) const;

  // A fresh view of the shared state; raises BadArea (7) when the session
  // has no section or the view cannot be mapped.
  orv::SectionView MapSharedState() const;
  static void UnmapSharedState(orv::SectionView& view) { view = orv::SectionView(); }
  // The shared state mapped for the session's lifetime, for the cache-name
  // reads and writes of the record files (many per lookup). BadArea (7)
  // when the session has no section.
  uint8_t* SharedStateForCache();
  bool HasSharedState() const { return m_sharedState != nullptr; }

  // The database of a kind, or nullptr when the session has none.
  SessionDatabase* Database(DatabaseKind kind) const { return m_databases[static_cast<int>(kind)].get(); }
  // Full path of a database file: the directory member followed directly by the name.
  std::string DatabasePath(DatabaseKind kind, const std::string& file_name) const;

  bool IsInitialized() const { return m_initialized != 0; }

  // Hooks of the layers above; replaced as a whole.
  void SetHooks(SessionHooks hooks) { m_hooks = std::move(hooks); }
  const SessionHooks& Hooks() const { return m_hooks; }

  // Makes `user` the logged-on user of this process with its key handles.
  void SetCurrentUser(const CVKRUser& user, crypto::RsaKeyHandle private_key, crypto::RsaKeyHandle public_key);

  // Makes nobody the logged-on user of this process; the key handles go.
  void ClearCurrentUser();
  bool IsLoggedOn() const { return m_loggedOn != 0; }
  const CVKRUser& CurrentUser() const { return m_currentUser; }

  const std::string& RootDirectory() const { return m_rootDirectory; }
  const std::string& ProductDirectory() const { return m_productDirectory; }
  CVKRConfig& Config() { return m_config; }
  const std::vector<UserIdentifier>& DeletedUsers() const { return m_deletedUsers; }
  // The random generator, between start-up and end; nullptr outside.
  crypto::Random* Random() const { return m_random.get(); }
  bool ConverterUsed() const { return m_converterUsed != 0; }
  bool DatabaseRewritten() const { return m_dbRewritten != 0; }
  // The counters start again (they outlive a session in the process).
  void ResetEventNotes() { m_converterUsed = m_dbRewritten = 0; }

 private:
  class Host;
  friend class AccountsSessionHost;
  friend class PolicySessionHost;
  void ReadLibraryValue(const char* name, std::string& out, const std::string& fallback) const;
  void WriteLibraryValue(const char* name, const std::string& text) const;
  void OpenSharedState();
  bool OpenDatabases();
  void CloseDatabases();
  void CreateRandom();
  // Whether the configuration was read (a hook counts as read).
  bool ReadConfiguration();
  void LoadDeletedUsers();
  void SaveRandomState();

  // Members, in the order the session declares them.
  CVKRConfig m_config;        // the workstation configuration (record 1)
  CVKRUser m_currentUser;     // the logged-on user of this process
  CVKRUser m_kernelUser;      // "VKR_KERNEL", loaded on demand
  CVKRUser m_consoleUser;     // "VKR_CONSOLE", loaded on demand
  CVKRUser m_otpHolder;       // "VKR_OTP", loaded on demand
  crypto::RsaKeyHandle m_currentPrivateKey;  // unwrapped at logon
  crypto::RsaKeyHandle m_currentPublicKey;
  std::time_t m_loadTime;
  std::time_t m_dbOpenTime;
  std::unique_ptr<crypto::Random> m_random;  // between start-up and end
  std::unique_ptr<crypto::Md5> m_hash;
  uint32_t m_loggedOn = 0;
  uint32_t m_consoleLoaded = 0;
  uint32_t m_holderLoaded = 0;
  uint32_t m_dbRewritten = 0;
  uint32_t m_converterUsed = 0;  // an old record went through the converter
  std::vector<UserIdentifier> m_deletedUsers;  // sorted
  std::string m_rootDirectory;
  std::string m_productDirectory;
  std::array<uint8_t, 16> m_workstationKey{};
  uint32_t m_initialized = 0;

  std::array<std::unique_ptr<SessionDatabase>, kDatabaseCount> m_databases;
  std::unique_ptr<orv::SharedSection> m_sharedState;
  orv::SectionView m_sharedView;  // kept mapped while m_sharedState is held
  crypto::KeyLookup* m_keyLookup = nullptr;  // the lookup this session installed
  SessionHooks m_hooks;
  std::unique_ptr<Host> m_host;  // what the record files reach the session through
};

// The process's session object, built on first use (before any entry point
// runs its body) and destroyed with the process.
CVKRKernel& Kernel();

// The directory the original installed to ("C:\" there): the product root.
std::string DefaultDirectory();

}  // namespace vkr
