// Objects created by class identifier: a class is registered in the settings
// store under HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 (default value =
// the module's path); the module exports DllGetClassObject, which hands out
// the class factory that makes the objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// "{E5D10C45-0674-11D0-A5ED-00C04FD5CABE}": braces required, hex digits of
// either case. Anything else gives nothing.
std::optional<GUID> ParseGuid(std::string_view text);
// The same form, upper-case hex.
std::string FormatGuid(const GUID& guid);

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);   // module cannot be loaded
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);    // module lacks the entry point
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);    // registration not written

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Where an object may run; only in-process servers exist here.
inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;

inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The vtable order of these two is what modules built separately agree on.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go away through Release only
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) = 0;
  virtual HRESULT LockServer(int lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The entry point every server module exports under this name.
using DllGetClassObjectFn = HRESULT (*)(const GUID& clsid, const GUID& iid, void** out);
inline constexpr const char* kDllGetClassObject = "DllGetClassObject";

// Creates an object of the registered class and asks it for iid. *out is
// null unless the result is a success. Unregistered class (or a context
// without CLSCTX_INPROC_SERVER): REGDB_E_CLASSNOTREG; module that cannot be
// loaded: CO_E_DLLNOTFOUND; module without DllGetClassObject:
// CO_E_ERRORINDLL; otherwise what the module's factory answers. Modules stay
// loaded for the rest of the process, so objects never outlive their code.
// Never throws.
HRESULT CoCreateInstance(const GUID& clsid, IUnknown* outer, uint32_t context, const GUID& iid, void** out);

// What a module's DllRegisterServer / DllUnregisterServer call: writes (or
// removes) the class's in-process server path and, when given, its program
// identifier (HKCR\<prog_id>\CLSID and HKCR\CLSID\{...}\ProgID).
// SELFREG_E_CLASS when the store cannot be written.
HRESULT RegisterInprocServer(const GUID& clsid, std::string_view module_path, std::string_view prog_id = {});
HRESULT UnregisterInprocServer(const GUID& clsid);

// The module path registered for a class, when there is one.
std::optional<std::string> InprocServerPath(const GUID& clsid);

}  // namespace orv
