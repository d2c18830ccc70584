// The server side of object creation, for modules that make one class: its
// reference counting and its one static class factory.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/com.h"

namespace orv {

// An object answering for IUnknown and one interface, which deletes itself
// when its last reference goes.
template <class Interface, const GUID& kInterfaceId>
class SingleInterfaceObject : public Interface {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == kInterfaceId)) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  SingleInterfaceObject() = default;
  virtual ~SingleInterfaceObject() = default;

 private:
  std::atomic<uint32_t> refs_{0};
};

// A module's class factory for T: one static object, so its own references
// are not counted; LockServer counts into the module's lock count.
template <class T>
class StaticClassFactory final : public IClassFactory {
 public:
  explicit constexpr StaticClassFactory(std::atomic<int>* locks = nullptr) : locks_(locks) {}

  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }

  HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T;
    if (!object) return E_OUTOFMEMORY;
    object->AddRef();
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  }
  HRESULT LockServer(int lock) override {
    if (!locks_) return S_OK;
    if (lock) ++*locks_;
    else if (*locks_ > 0) --*locks_;
    return S_OK;
  }

 private:
  std::atomic<int>* locks_;
};

}  // namespace orv
