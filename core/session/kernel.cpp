#include "core/session/kernel.h"

#include <cstring>
#include <exception>

#include "core/base/exception.h"
#include "core/base/strings.h"
#include "core/accounts/accounts_host.h"
#include "core/policy/audit.h"
#include "core/policy/policy_host.h"
#include "core/session/accounts_host.h"
#include "core/session/policy_host.h"
#include "core/crypto/handle_registry.h"
#include "core/crypto/key_lookup.h"
#include "core/storage/databases.h"
#include "core/storage/session_keys.h"
#include "core/users/date.h"
#include "platform/root.h"
#include "platform/settings.h"

namespace vkr {
namespace {

// Registry reads go through a buffer of this many bytes, terminator included.
constexpr size_t kValueBuffer = 300;
constexpr uint32_t kLabelInfoString = 1503;

std::optional<std::string> QueryLibraryString(const char* key_path, const char* name) {
  auto key = orv::SettingsKey::Open(orv::Hive::kLocalMachine, key_path);
  if (!key) return std::nullopt;
  return key->QueryString(name);
}

void InitialSharedState(uint8_t* p, size_t n) {
  std::memset(p, 0, n);
  std::memcpy(p + shared_state::kUserCacheName, "VKR00000.USR", 12);
  std::memcpy(p + shared_state::kMiniCacheName, "VKR00000.MIN", 12);
}

}  // namespace

std::string DefaultDirectory() { return orv::RootDirValue(); }

// The session as the record files see it.
class CVKRKernel::Host final : public StorageHost {
 public:
  explicit Host(CVKRKernel& kernel) : k_(kernel) {}
  std::string DatabasePath(DatabaseKind kind, const std::string& file_name) const override {
    return k_.DatabasePath(kind, file_name);
  }
  std::string ProductDirectory() const override { return k_.m_productDirectory; }
  SessionDatabase* Database(DatabaseKind kind) const override { return k_.Database(kind); }
  uint8_t* SharedStateForCache() override { return k_.SharedStateForCache(); }
  const CVKRUser* LoggedOnUser() const override { return k_.m_loggedOn ? &k_.m_currentUser : nullptr; }
  const crypto::RsaKeyHandle* LoggedOnPrivateKey() const override {
    return k_.m_loggedOn && k_.m_currentPrivateKey ? &k_.m_currentPrivateKey : nullptr;
  }
  const crypto::RsaKeyHandle* LoggedOnPublicKey() const override {
    return k_.m_loggedOn && k_.m_currentPublicKey ? &k_.m_currentPublicKey : nullptr;
  }
  void NoteConverterUsed() override { k_.m_converterUsed = 1; }
  void NoteDatabaseRewritten() override { k_.m_dbRewritten = 1; }

 private:
  CVKRKernel& k_;
};

CVKRKernel::CVKRKernel()
    : m_loadTime(std::time(nullptr)), m_dbOpenTime(m_loadTime), m_host(std::make_unique<Host>(*this)) {
  InstallStorageHost(m_host.get());
  // The logged-on user's handles are the ones callers may put in a key field.
  crypto::RegisterHandle(&m_currentPrivateKey, crypto::HandleKind::kKey);
  crypto::RegisterHandle(&m_currentPublicKey, crypto::HandleKind::kKey);
  InstallAccountsHost(&SessionAccountsHost());
  InstallPolicyHost(&SessionPolicyHost());
}

CVKRKernel::~CVKRKernel() {
  if (HasStorageHost() && &vkr::Host() == m_host.get()) InstallStorageHost(nullptr);
  crypto::UnregisterHandle(&m_currentPrivateKey, crypto::HandleKind::kKey);
  crypto::UnregisterHandle(&m_currentPublicKey, crypto::HandleKind::kKey);
  // At process exit nothing is saved (the signer may already be gone); the
  // process-wide pointers into this object are withdrawn so that nothing
  // running later in the exit reaches freed members.
  if (m_keyLookup && crypto::InstalledKeyLookup() == m_keyLookup) crypto::InstallKeyLookup(nullptr);
  if (m_random) crypto::InstallSessionRandom(nullptr);
  if (InstalledAccountsHost() == &SessionAccountsHost()) InstallAccountsHost(nullptr);
  InstallPolicyHost(nullptr);
}

CVKRKernel& Kernel() {
  static CVKRKernel kernel;
  return kernel;
}

// ---- Registry -------------------------------------------------------------

void CVKRKernel::ReadLibraryValue(const char* name, std::string& out, const std::string& fallback) const {
  auto key = orv::SettingsKey::Open(orv::Hive::kLocalMachine, kLibraryKey);
  if (!key) return;  // the output keeps what it held
  auto value = key->QueryString(name);
  if (value && value->size() < kValueBuffer && value->find('\0') == std::string::npos) out = *value;
  else out = fallback;
}

void CVKRKernel::WriteLibraryValue(const char* name, const std::string& text) const {
  if (auto key = orv::SettingsKey::Open(orv::Hive::kLocalMachine, kLibraryKey)) key->SetString(name, text);
}

void CVKRKernel::ReadProductDirectory(std::string& out) const { ReadLibraryValue("Product", out, DefaultDirectory()); }
void CVKRKernel::ReadRootDirectory(std::string& out) const { ReadLibraryValue("Root", out, DefaultDirectory()); }
void CVKRKernel::WriteProductDirectory(const std::string& text) const { WriteLibraryValue("Product", text); }
void CVKRKernel::WriteRootDirectory(const std::string& text) const { WriteLibraryValue("Root", text); }
void CVKRKernel::ReadLabelInfo(std::string& out) const {
  ReadLibraryValue("LabelInfo", out, LoadString(kLabelInfoString));
}
void CVKRKernel::WriteLabelInfo(const std::string& text) const { WriteLibraryValue("LabelInfo", text); }

void CVKRKernel::ReadConsoleDatabasePath(std::string& out) const {
  out.clear();
  auto value = QueryLibraryString(kEnterpriseKey, "ConsoleDB");
  if (value && value->size() < kValueBuffer) out = *value;
}

std::string CVKRKernel::DatabasePath(DatabaseKind kind, const std::string& file_name) const {
  return (kind == DatabaseKind::kMini ? m_rootDirectory : m_productDirectory) + file_name;
}

// ---- Shared state ---------------------------------------------------------

void CVKRKernel::OpenSharedState() {
  if (m_sharedState) return;
  // Failing to create or map is not an error here: the operations that need
  // the section report BadArea later.
  m_sharedState = orv::SharedSection::Create(shared_state::kName, shared_state::kSize, InitialSharedState);
}

orv::SectionView CVKRKernel::MapSharedState() const {
  if (!m_sharedState) Raise(VKR_BADAREA);
  orv::SectionView view = m_sharedState->Map();
  if (!view || view.size() < shared_state::kSize) Raise(VKR_BADAREA);
  return view;
}

uint8_t* CVKRKernel::SharedStateForCache() {
  if (!m_sharedView) m_sharedView = MapSharedState();
  return m_sharedView.data();
}

// ---- Start-up and end -----------------------------------------------------

bool CVKRKernel::OpenDatabases() {
  m_dbOpenTime = std::time(nullptr);
  for (int i = 0; i < kDatabaseCount; ++i) {
    SessionDatabase* db = m_databases[i].get();
    tdVKRVALIDATE status{};
    bool opened = false;
    try {
      opened = db && db->Open(&status);
    } catch (const CVKRException&) {
    } catch (const orv::FileError&) {
    }
    if (!opened) return false;  // the databases after this one stay closed
  }
  return true;
}

void CVKRKernel::CloseDatabases() {
  for (auto& db : m_databases) {
    if (!db || !db->IsOpen()) continue;
    try {
      tdVKRVALIDATE status{};
      db->Close(&status);
    } catch (const CVKRException&) {
      // Closing goes on with the next database whatever this one reports.
    }
  }
}

bool CVKRKernel::StartUp() {
  if (m_initialized) return true;
  bool result = true;
  try {
    ReadRootDirectory(m_rootDirectory);
    ReadProductDirectory(m_productDirectory);
    OpenSharedState();
    for (int i = 0; i < kDatabaseCount; ++i) {
      auto kind = static_cast<DatabaseKind>(i);
      m_databases[i] = m_hooks.make_database ? m_hooks.make_database(kind) : MakeDatabase(kind);
    }
    result = OpenDatabases();
    // Auditing follows the workstation's own configuration; a session
    // whose storage tests stand in for leaves it to them.
    if (ReadConfiguration() && !m_hooks.read_configuration) StartAuditing(m_config.Record());
    m_hash = std::make_unique<crypto::Md5>();
    CreateRandom();
    LoadDeletedUsers();
    if (!crypto::InstalledKeyLookup()) {
      m_keyLookup = &SessionKeyLookup();
      crypto::InstallKeyLookup(m_keyLookup);
    }
    m_initialized = 1;
  } catch (...) {
    return false;
  }
  return result;
}

void CVKRKernel::CreateRandom() {
  auto random = std::make_unique<crypto::Random>();
  uint8_t dates[3 * CVKRDate::kSize];
  auto date_at = [&dates](int i) { return std::span<uint8_t, CVKRDate::kSize>(dates + i * CVKRDate::kSize, CVKRDate::kSize); };
  CVKRDate(std::time(nullptr), 0).GetBytes(date_at(0));
  CVKRDate(m_loadTime, 0).GetBytes(date_at(1));
  CVKRDate(m_dbOpenTime, 0).GetBytes(date_at(2));
  random->Stir(dates, sizeof dates);
  // The state the previous session left; a missing record is no failure.
  try {
    std::vector<uint8_t> saved;
    if (m_hooks.read_random_state) {
      saved = m_hooks.read_random_state();
    } else {
      CVKRConfig state;
      state.SetRecordNumber(kRandomStateRecord);
      state.Read();
      const auto* bytes = reinterpret_cast<const uint8_t*>(&state.Record());
      saved.assign(bytes, bytes + CVKRConfig::kSize);
    }
    random->Stir(saved.data(), saved.size());
  } catch (const CVKRException&) {
  }
  m_random = std::move(random);
  crypto::InstallSessionRandom(m_random.get());
}

bool CVKRKernel::ReadConfiguration() {
  try {
    if (m_hooks.read_configuration) {
      m_hooks.read_configuration();
    } else {
      m_config.SetRecordNumber(kWorkstationConfigRecord);
      m_config.Read();
    }
    return true;
  } catch (const CVKRException&) {
    // The configuration keeps the values it held.
    return false;
  }
}

void CVKRKernel::LoadDeletedUsers() {
  m_deletedUsers.clear();
  if (m_hooks.load_deleted_users) {
    m_hooks.load_deleted_users();
    return;
  }
  auto* list = dynamic_cast<CVKRDBDeleteList*>(Database(DatabaseKind::kDeleteList));
  if (list && list->IsOpen()) m_deletedUsers = list->LoadIdentifiers();
}

// The random state is a record signed like any other: with nobody logged on
// there is no signer, and the state is simply not carried over.
void CVKRKernel::SaveRandomState() {
  if (!m_random) return;
  uint8_t state[255];
  m_random->Fill(state, sizeof state);
  if (m_hooks.save_random_state) {
    m_hooks.save_random_state(state, sizeof state);
    return;
  }
  if (!m_loggedOn) return;
  auto* config = dynamic_cast<CVKRDBConfig*>(Database(DatabaseKind::kConfig));
  if (!config || !config->IsOpen()) return;
  CVKRConfig record;
  std::memcpy(&record.Record(), state, sizeof state);
  record.SetRecordNumber(kRandomStateRecord);
  config->SaveConfig(record.Record());
}

void CVKRKernel::SetCurrentUser(const CVKRUser& user, crypto::RsaKeyHandle private_key,
                                crypto::RsaKeyHandle public_key) {
  m_currentUser = user;
  m_currentPrivateKey = std::move(private_key);
  m_currentPublicKey = std::move(public_key);
  m_loggedOn = 1;
}

void CVKRKernel::ClearCurrentUser() {
  m_loggedOn = 0;
  m_currentPrivateKey.reset();
  m_currentPublicKey.reset();
}

void CVKRKernel::End() {
  if (!m_initialized) return;
  StopAuditing();  // what this process buffered goes to the log now
  // Saving the random state can fail (it needs a signer); the databases are
  // closed and the session ended whatever it reports, then the failure is
  // passed on.
  std::exception_ptr save_failure;
  try {
    SaveRandomState();
  } catch (...) {
    save_failure = std::current_exception();
  }
  if (m_keyLookup && crypto::InstalledKeyLookup() == m_keyLookup) crypto::InstallKeyLookup(nullptr);
  m_keyLookup = nullptr;
  crypto::InstallSessionRandom(nullptr);
  m_random.reset();
  m_hash.reset();
  CloseDatabases();
  // Deleted in the order configuration, user, mini user, history, delete list.
  for (DatabaseKind kind : {DatabaseKind::kConfig, DatabaseKind::kUser, DatabaseKind::kMini,
                            DatabaseKind::kHistory, DatabaseKind::kDeleteList})
    m_databases[static_cast<int>(kind)].reset();
  m_sharedView = orv::SectionView();
  m_sharedState.reset();
  m_initialized = 0;
  if (save_failure) std::rethrow_exception(save_failure);
}

}  // namespace vkr
