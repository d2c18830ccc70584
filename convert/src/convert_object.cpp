// The module's class object, its factory and the exported entry points.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>

#include "convert/include/orvconv.h"
#include "convert/src/file_convert.h"
#include "convert/src/record_convert.h"
#include "core/storage/convert_interface.h"
#include "platform/com.h"
#include "platform/com_server.h"
#include "platform/module.h"
#include "platform/root.h"
#include "platform/settings.h"

#define ORVCONV_EXPORT extern "C" __attribute__((visibility("default")))

namespace orvconv {
namespace {

using orv::GUID;
using orv::HRESULT;

std::string LibraryDirectory(const char* name);

// Compares the directories' identity on disk, not their text, so "/a/b/" and "/a/b" match; if
// either cannot be examined, the result is false.
bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Records converted from version 1.6 carry no signer. When they are the
// workstation's own, the core is told to accept them until a primary or
// super user's logon signs them all. The mark goes in before the set is
// swapped, so that a converted set is never left without it, and comes out
// again when nothing was converted.
orv::HRESULT ConvertMarked(const std::string& mini_folder, const std::string& database_folder, bool needs_old,
                           OrvConvProgress progress, void* context, SetReport* report) {
  std::optional<orv::SettingsKey> key;
  // Only a set in the core library's own directories is the workstation's own, so only then is the
  // settings mark involved.
  if (SameFolder(mini_folder, LibraryDirectory("Root")) && SameFolder(database_folder, LibraryDirectory("Product"))) {
    key = orv::SettingsKey::Open(orv::Hive::kLocalMachine, vkr::kLibrarySettingsKey);
    // A settings key that cannot be opened stops the run before any file is touched.
    if (!key) return vkr::VKRCONV_E_FILE;
    // Resetting the key means this call never deletes a mark it did not set.
    if (key->QueryString(vkr::kUnsignedRecordsValue) == "1") key.reset();  // an earlier conversion's: it stays
    else if (!key->SetString(vkr::kUnsignedRecordsValue, "1")) return vkr::VKRCONV_E_FILE;
  }
  // A local report gives the upgraded count for the mark's decision even when the caller passed no
  // report.
  SetReport r;
  orv::HRESULT hr = ConvertSet(mini_folder, database_folder, needs_old, progress, context, &r);
  // For example, a set whose five files hold only newer records converts with upgraded 0, so the
  // mark this call added is taken out again.
  if (key && (orv::FAILED(hr) || r.upgraded == 0)) key->DeleteValue(vkr::kUnsignedRecordsValue);
  if (report) *report = r;
  return hr;
}

// These count live converter objects and factory locks; DllCanUnloadNow allows unloading only when
// both are zero.
std::atomic<int> g_objects{0};
std::atomic<int> g_locks{0};

// Each per-file record method hands its bytes and buffers to ConvertRecord with the matching
// record kind; ConvertAllFiles runs the whole-set conversion and turns exceptions into result
// codes.
class CVKRConvert final : public orv::SingleInterfaceObject<vkr::IVKRConvert, vkr::IID_IVKRConvert> {
 public:
  CVKRConvert() { ++g_objects; }
  ~CVKRConvert() override { --g_objects; }

  HRESULT ConvertUserRecord(uint16_t source_size, const uint8_t* source, uint16_t* target_size,
                            uint8_t* target) override {
    return ConvertRecord(RecordKind::kUser, source_size, source, target_size, target);
  }
  HRESULT ConvertMiniRecord(uint16_t source_size, const uint8_t* source, uint16_t* target_size,
                            uint8_t* target) override {
    return ConvertRecord(RecordKind::kMini, source_size, source, target_size, target);
  }
  HRESULT ConvertConfigRecord(uint16_t source_size, const uint8_t* source, uint16_t* target_size,
                              uint8_t* target) override {
    return ConvertRecord(RecordKind::kConfig, source_size, source, target_size, target);
  }
  HRESULT ConvertDeleteListRecord(uint16_t source_size, const uint8_t* source, uint16_t* target_size,
                                  uint8_t* target) override {
    return ConvertRecord(RecordKind::kDeleteList, source_size, source, target_size, target);
  }
  HRESULT ConvertHistoryRecord(uint16_t source_size, const uint8_t* source, uint16_t* target_size,
                               uint8_t* target) override {
    return ConvertRecord(RecordKind::kHistory, source_size, source, target_size, target);
  }
  // The two integer arguments are ignored, and needs_old is false, so a set without any version
  // 1.6 record is still converted and swapped.
  HRESULT ConvertAllFiles(int32_t, const char* mini_folder, int32_t, const char* database_folder) override {
    if (!mini_folder || !database_folder) return orv::E_POINTER;
    try {
      return ConvertMarked(mini_folder, database_folder, false, nullptr, nullptr, nullptr);
    } catch (const std::bad_alloc&) {
      return orv::E_OUTOFMEMORY;
    } catch (...) {
      return vkr::VKRCONV_E_FILE;
    }
  }
};

// The factory is handed g_locks, the lock count that DllCanUnloadNow checks.
orv::StaticClassFactory<CVKRConvert> g_factory(&g_locks);

// The module finds its own file from the address of a function it exports, so it is registered
// under its real path.
std::string ModulePath() { return orv::Module::PathOfAddress(reinterpret_cast<const void*>(&DllRegisterServer)); }

bool CopyOut(const std::string& text, char* out, size_t size) {
  // There must be room for the terminating zero: a 10-character text needs a size of 11 or more,
  // and otherwise nothing is written.
  if (!out || text.size() + 1 > size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// A directory value of the core library, as it reads it: the root's
// directory when the value is missing or unusable.
std::string LibraryDirectory(const char* name) {
  std::string fallback = orv::RootDirValue();
  auto key = orv::SettingsKey::OpenExisting(orv::Hive::kLocalMachine, "Software\\Quorvane\\Orvessa\\VKR");
  if (!key) return fallback;
  auto value = key->QueryString(name);
  // An empty value, or one holding an embedded zero byte, falls back to the root's directory.
  if (!value || value->empty() || value->find('\0') != std::string::npos) return fallback;
  return *value;
}

}  // namespace
}  // namespace orvconv

ORVCONV_EXPORT orv::HRESULT DllGetClassObject(const orv::GUID& clsid, const orv::GUID& iid, void** out) {
  if (!out) return orv::E_POINTER;
  *out = nullptr;
  // Only the converter class is served; any other class id is refused, with out already null.
  if (!(clsid == vkr::CLSID_VKRConvert)) return orv::CLASS_E_CLASSNOTAVAILABLE;
  return orvconv::g_factory.QueryInterface(iid, out);
}

ORVCONV_EXPORT int32_t DllRegisterServer(void) {
  try {
    std::string self = orvconv::ModulePath();
    // An empty module path is reported as a registration failure.
    if (self.empty()) return orv::SELFREG_E_CLASS;
    return orv::RegisterInprocServer(vkr::CLSID_VKRConvert, self, vkr::kVKRConvertProgId);
  } catch (...) {
    return orv::SELFREG_E_CLASS;
  }
}

ORVCONV_EXPORT int32_t DllUnregisterServer(void) {
  try {
    return orv::UnregisterInprocServer(vkr::CLSID_VKRConvert);
  } catch (...) {
    return orv::SELFREG_E_CLASS;
  }
}

ORVCONV_EXPORT int32_t DllCanUnloadNow(void) {
  // This returns S_OK only when no converter object is alive and no lock is held.
  return orvconv::g_objects == 0 && orvconv::g_locks == 0 ? orv::S_OK : orv::S_FALSE;
}

ORVCONV_EXPORT int32_t OrvConvConvertSet(const char* mini_folder, const char* database_folder, int needs_old,
                                         OrvConvProgress progress, void* context, OrvConvSetReport* report) {
  if (!mini_folder || !database_folder) return orv::E_POINTER;
  try {
    orvconv::SetReport r;
    orv::HRESULT hr = orvconv::ConvertMarked(mini_folder, database_folder, needs_old != 0, progress, context, &r);
    // The report is filled even when the conversion failed, so failed_file tells the caller which
    // file stopped it.
    if (report) *report = {r.converted, r.upgraded, r.dropped, r.failed_file};
    return hr;
  } catch (const std::bad_alloc&) {
    return orv::E_OUTOFMEMORY;
  } catch (...) {
    return vkr::VKRCONV_E_FILE;
  }
}

ORVCONV_EXPORT int OrvConvDatabaseFolders(char* mini_folder, size_t mini_size, char* database_folder,
                                          size_t database_size) {
  try {
    // Both texts must fit: if the mini folder's buffer is too small, the database folder's buffer
    // is never written and the result is 0.
    return orvconv::CopyOut(orvconv::LibraryDirectory("Root"), mini_folder, mini_size) &&
           orvconv::CopyOut(orvconv::LibraryDirectory("Product"), database_folder, database_size);
  } catch (...) {
    return 0;
  }
}

ORVCONV_EXPORT const char* OrvConvSetFileName(int index) {
  // An index outside the five set entries gives NULL.
  return index >= 0 && index < 5 ? orvconv::kSetFiles[index].name : nullptr;
}
