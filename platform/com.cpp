#include "platform/com.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/module.h"
#include "platform/settings.h"

namespace orv {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly `digits` hex digits at text[at].
bool ReadHex(std::string_view text, size_t at, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexDigit(text[at + i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

std::string ClassKeyPath(const GUID& clsid) { return "CLSID\\" + FormatGuid(clsid); }

// Modules loaded for objects, by registered path. Never unloaded: an object
// handed out may live until the process ends, and its code with it. Held by a
// pointer that is never freed so nothing unloads them at exit either.
class ModuleTable {
 public:
  // The loaded module for path, loading it the first time.
  const Module* Get(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = modules_.find(path);
    if (it != modules_.end()) return it->second.get();
    auto module = std::make_unique<Module>();
    if (!module->Load(path)) return nullptr;  // tried again next time: the file may appear
    return modules_.emplace(path, std::move(module)).first->second.get();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Module>> modules_;
};

ModuleTable& Modules() {
  static ModuleTable* table = new ModuleTable;
  return *table;
}

HRESULT CreateFromModule(const GUID& clsid, IUnknown* outer, const GUID& iid, void** out) {
  std::optional<std::string> path = InprocServerPath(clsid);
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
  const Module* module = Modules().Get(*path);
  if (!module) return CO_E_DLLNOTFOUND;
  auto get_class_object = module->Function<DllGetClassObjectFn>(kDllGetClassObject);
  if (!get_class_object) return CO_E_ERRORINDLL;

  IClassFactory* factory = nullptr;
  HRESULT hr = get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return CO_E_ERRORINDLL;  // claimed success but handed out nothing
  void* object = nullptr;
  hr = factory->CreateInstance(outer, iid, &object);
  factory->Release();
  if (FAILED(hr)) return hr;
  if (!object) return E_NOINTERFACE;
  *out = object;
  return hr;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-') {
    return std::nullopt;
  }
  GUID g{};
  uint32_t v = 0;
  if (!ReadHex(text, 1, 8, &g.Data1)) return std::nullopt;
  if (!ReadHex(text, 10, 4, &v)) return std::nullopt;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(text, 15, 4, &v)) return std::nullopt;
  g.Data3 = static_cast<uint16_t>(v);
  for (int i = 0; i < 8; ++i) {
    size_t at = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
    if (!ReadHex(text, at, 2, &v)) return std::nullopt;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

std::string FormatGuid(const GUID& g) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  s.reserve(38);
  auto put = [&](uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) s += hex[(v >> (4 * i)) & 0xF];
  };
  s += '{';
  put(g.Data1, 8);
  s += '-';
  put(g.Data2, 4);
  s += '-';
  put(g.Data3, 4);
  s += '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) s += '-';
    put(g.Data4[i], 2);
  }
  s += '}';
  return s;
}

std::optional<std::string> InprocServerPath(const GUID& clsid) {
  auto key = SettingsKey::OpenExisting(Hive::kClassesRoot, ClassKeyPath(clsid) + "\\InprocServer32");
  if (!key) return std::nullopt;
  return key->QueryString("");
}

HRESULT CoCreateInstance(const GUID& clsid, IUnknown* outer, uint32_t context, const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  try {
    return CreateFromModule(clsid, outer, iid, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT RegisterInprocServer(const GUID& clsid, std::string_view module_path, std::string_view prog_id) {
  try {
    // The store creates only the key named, so the keys above come first, as
    // anyone walking the tree expects them.
    std::string class_key = ClassKeyPath(clsid);
    auto klass = SettingsKey::Open(Hive::kClassesRoot, class_key);
    auto server = SettingsKey::Open(Hive::kClassesRoot, class_key + "\\InprocServer32");
    if (!klass || !server || !server->SetString("", module_path)) return SELFREG_E_CLASS;
    if (!prog_id.empty()) {
      auto prog = SettingsKey::Open(Hive::kClassesRoot, prog_id);
      auto by_name = SettingsKey::Open(Hive::kClassesRoot, std::string(prog_id) + "\\CLSID");
      if (!prog) return SELFREG_E_CLASS;
      auto name = SettingsKey::Open(Hive::kClassesRoot, class_key + "\\ProgID");
      if (!by_name || !by_name->SetString("", FormatGuid(clsid)) || !name || !name->SetString("", prog_id))
        return SELFREG_E_CLASS;
    }
    return S_OK;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

HRESULT UnregisterInprocServer(const GUID& clsid) {
  try {
    // Opened (not only looked up) so that keys below it go even when it was
    // never created itself.
    auto key = SettingsKey::Open(Hive::kClassesRoot, ClassKeyPath(clsid));
    if (!key) return SELFREG_E_CLASS;
    if (auto name = SettingsKey::OpenExisting(Hive::kClassesRoot, key->path() + "\\ProgID")) {
      std::optional<std::string> prog_id = name->QueryString("");
      if (prog_id && !prog_id->empty()) {
        // Only the program identifier that still names this class goes.
        auto by_name = SettingsKey::OpenExisting(Hive::kClassesRoot, *prog_id + "\\CLSID");
        auto named = by_name ? by_name->QueryString("") : std::nullopt;
        auto named_guid = named ? ParseGuid(*named) : std::nullopt;
        if (named_guid && *named_guid == clsid) {
          auto prog_key = SettingsKey::Open(Hive::kClassesRoot, *prog_id);
          if (prog_key && !prog_key->DeleteTree()) return SELFREG_E_CLASS;
        }
      }
    }
    return key->DeleteTree() ? S_OK : SELFREG_E_CLASS;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

}  // namespace orv
