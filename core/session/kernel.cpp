#include "core/session/kernel.h"

#include <cstring>

#include "core/session/coding.h"
#include "core/session/exception.h"
#include "core/session/strings.h"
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

CVKRKernel::CVKRKernel() : m_loadTime(std::time(nullptr)), m_dbOpenTime(m_loadTime) {}

CVKRKernel::~CVKRKernel() = default;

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

// ---- Start-up and end -----------------------------------------------------

bool CVKRKernel::OpenDatabases() {
  m_dbOpenTime = std::time(nullptr);
  for (int i = 0; i < kDatabaseCount; ++i) {
    try {
      SessionDatabase* db = m_databases[i].get();
      if (!db) Raise(VKR_NOTOPEN);
      db->Open();
    } catch (const CVKRException&) {
      return false;  // the databases after this one stay closed
    }
  }
  return true;
}

void CVKRKernel::CloseDatabases() {
  for (auto& db : m_databases) {
    if (!db || !db->IsOpen()) continue;
    try {
      db->Close();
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
    for (int i = 0; i < kDatabaseCount; ++i)
      m_databases[i] = m_hooks.make_database ? m_hooks.make_database(static_cast<DatabaseKind>(i)) : nullptr;
    result = OpenDatabases();
    if (m_hooks.read_configuration) {
      try {
        m_hooks.read_configuration();
      } catch (const CVKRException&) {
        // The configuration keeps the values it held.
      }
    }
    m_deletedUsers.clear();
    if (m_hooks.load_deleted_users) m_hooks.load_deleted_users();
    m_initialized = 1;
  } catch (...) {
    return false;
  }
  return result;
}

void CVKRKernel::End() {
  if (!m_initialized) return;
  if (m_hooks.save_random_state) m_hooks.save_random_state();
  CloseDatabases();
  // Deleted in the order configuration, user, mini user, history, delete list.
  for (DatabaseKind kind : {DatabaseKind::kConfig, DatabaseKind::kUser, DatabaseKind::kMini,
                            DatabaseKind::kHistory, DatabaseKind::kDeleteList})
    m_databases[static_cast<int>(kind)].reset();
  m_sharedState.reset();
  m_initialized = 0;
}

}  // namespace vkr
