// A server module for the object-creation tests: one class, kClsidAdder.
#include <atomic>
#include <new>

#include "platform/module.h"
#include "tests/platform/com_test_iface.h"

// Exported with C names and default visibility, so the loader finds each entry point by its plain
// symbol name.
#define ORV_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using orv::GUID;
using orv::HRESULT;

// Counters the tests read through the exports below; atomic so that concurrent changes are not
// lost.
std::atomic<int> g_live{0};
std::atomic<int> g_destroyed{0};
// Only LockServer changes this, and DllCanUnloadNow reads it.
std::atomic<int> g_locks{0};

class Adder final : public comtest::IAdder {
 public:
  Adder() { ++g_live; }
  ~Adder() {
    --g_live;
    ++g_destroyed;
  }

  // Both accepted ids return the same IAdder pointer, so IUnknown and IAdder share one reference
  // count.
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return orv::E_POINTER;
    if (iid == orv::IID_IUnknown || iid == comtest::kIidAdder) {
      *out = static_cast<comtest::IAdder*>(this);
      AddRef();
      return orv::S_OK;
    }
    *out = nullptr;
    return orv::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  // The result is kept in a local because refs_ cannot be read after delete this.
  uint32_t Release() override {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Add(int a, int b, int* sum) override {
    if (!sum) return orv::E_POINTER;
    *sum = a + b;
    return orv::S_OK;
  }
  int Accumulate(int v) override { return total_ += v; }

 private:
  // Starts at 0; the factory adds the first reference before asking for the interface.
  std::atomic<uint32_t> refs_{0};
  int total_ = 0;
};

class Factory final : public orv::IClassFactory {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return orv::E_POINTER;
    if (iid == orv::IID_IUnknown || iid == orv::IID_IClassFactory) {
      *out = static_cast<orv::IClassFactory*>(this);
      // The factory is static, so the reference it hands out is not counted.
      return orv::S_OK;
    }
    *out = nullptr;
    return orv::E_NOINTERFACE;
  }
  // One static factory: counting its references buys nothing.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }

  HRESULT CreateInstance(orv::IUnknown* outer, const GUID& iid, void** out) override {
    if (!out) return orv::E_POINTER;
    *out = nullptr;
    if (outer) return orv::CLASS_E_NOAGGREGATION;
    // The nothrow form turns a failed allocation into E_OUTOFMEMORY instead of an exception.
    auto* adder = new (std::nothrow) Adder;
    if (!adder) return orv::E_OUTOFMEMORY;
    // The extra reference spans QueryInterface. On refusal the count goes from 1 to 0 and the
    // object is deleted; on success it goes 1, 2, then 1, and the caller owns the reference that
    // is left.
    adder->AddRef();
    HRESULT hr = adder->QueryInterface(iid, out);
    adder->Release();  // gone again when iid was refused
    return hr;
  }
  HRESULT LockServer(int lock) override {
    g_locks += lock ? 1 : -1;
    return orv::S_OK;
  }
};

// One factory for the module's lifetime, handed out by every DllGetClassObject call.
Factory g_factory;

}  // namespace

ORV_TEST_EXPORT HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** out) {
  if (!out) return orv::E_POINTER;
  *out = nullptr;
  // Any class id other than kClsidAdder, even one that differs by one digit, is refused.
  if (!(clsid == comtest::kClsidAdder)) return orv::CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

// Unloading is allowed only when no object is alive and no lock is held.
ORV_TEST_EXPORT HRESULT DllCanUnloadNow() { return g_live == 0 && g_locks == 0 ? orv::S_OK : orv::S_FALSE; }

ORV_TEST_EXPORT HRESULT DllRegisterServer() {
  // Finds the file of the image holding this function, so the registration names wherever the
  // module was actually loaded from.
  std::string self = orv::Module::PathOfAddress(reinterpret_cast<const void*>(&DllRegisterServer));
  if (self.empty()) return orv::E_FAIL;
  // Also registers the readable class name, so that name leads back to the class id.
  return orv::RegisterInprocServer(comtest::kClsidAdder, self, comtest::kProgIdAdder);
}

ORV_TEST_EXPORT HRESULT DllUnregisterServer() { return orv::UnregisterInprocServer(comtest::kClsidAdder); }

ORV_TEST_EXPORT int OrvComTestLiveObjects() { return g_live; }
ORV_TEST_EXPORT int OrvComTestDestroyedObjects() { return g_destroyed; }
