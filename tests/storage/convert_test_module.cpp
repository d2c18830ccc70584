// A stand-in converter object for the record file tests: converts user
// records by copying them and raising the minor version to 7, and keeps
// what it was asked so the tests can see the call.
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "core/storage/convert_interface.h"
#include "platform/com_server.h"
#include "platform/module.h"

// Gives the hooks below C linkage and default visibility, so the test can look each one up by its
// plain name in the loaded module.
#define ORV_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using orv::GUID;
using orv::HRESULT;

// Counts the Converter objects currently alive. The test reads it through OrvConvTestLiveObjects
// to check that the object made for a record is released once that record is done.
std::atomic<int> g_live{0};
// Raised by every conversion method except ConvertAllFiles. The user-record method raises it
// before any argument check, so a call that then fails is still counted.
std::atomic<int> g_calls{0};
std::atomic<int> g_last_sizes{0};  // source size << 16 | target size

// Reads two bytes as a little-endian value; for example, bytes 0x07, 0x00 give 7.
uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

class Converter final : public orv::SingleInterfaceObject<vkr::IVKRConvert, vkr::IID_IVKRConvert> {
 public:
  Converter() { ++g_live; }
  ~Converter() override { --g_live; }

  HRESULT ConvertUserRecord(uint16_t source_size, const uint8_t* source, uint16_t* target_size,
                            uint8_t* target) override {
    ++g_calls;
    // Stored before validation, so a failing call still leaves its sizes; a null target_size puts
    // 0 in the low half, and 8192 in both halves gives 8192 << 16 | 8192.
    g_last_sizes = source_size << 16 | (target_size ? *target_size : 0);
    // A source shorter than 28 bytes is rejected because the checks below read up to offset 27.
    // The target must hold the whole source for the copy below.
    if (!source || !target || !target_size || source_size < 28 || *target_size < source_size) return orv::E_POINTER;
    // The checks run in a fixed order: the class at 12, the in-use field at 26, the major version
    // at 14, then the minor version at 16. The first one that fails picks the returned code.
    if (Load16(source + 12) != 3001) return vkr::VKRCONV_E_WRONGCLASS;
    if (Load16(source + 26) == 0) return vkr::VKRCONV_E_NOTINUSE;
    if (Load16(source + 14) != 1) return vkr::VKRCONV_E_WRONGMAJOR;
    if (Load16(source + 16) != 6) return orv::S_OK;  // not a record to convert: target left alone
    // Copies source_size bytes and leaves *target_size unchanged. It then stamps minor 7 as a
    // little-endian 16-bit value at offset 16.
    std::memcpy(target, source, source_size);
    target[16] = 7;
    target[17] = 0;
    return orv::S_OK;
  }
  // The other record kinds are counted and refused with the wrong-class code.
  HRESULT ConvertMiniRecord(uint16_t, const uint8_t*, uint16_t*, uint8_t*) override { return Refuse(); }
  HRESULT ConvertConfigRecord(uint16_t, const uint8_t*, uint16_t*, uint8_t*) override { return Refuse(); }
  HRESULT ConvertDeleteListRecord(uint16_t, const uint8_t*, uint16_t*, uint8_t*) override { return Refuse(); }
  HRESULT ConvertHistoryRecord(uint16_t, const uint8_t*, uint16_t*, uint8_t*) override { return Refuse(); }
  // Unlike the record methods, this one does not raise g_calls.
  HRESULT ConvertAllFiles(int32_t, const char*, int32_t, const char*) override { return vkr::VKRCONV_E_FILE; }

 private:
  static HRESULT Refuse() {
    ++g_calls;
    return vkr::VKRCONV_E_WRONGCLASS;
  }
};

// The single factory that DllGetClassObject hands out; it lives for as long as the module stays
// loaded.
orv::StaticClassFactory<Converter> g_factory;

}  // namespace

ORV_TEST_EXPORT HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** out) {
  if (!out) return orv::E_POINTER;
  *out = nullptr;
  if (!(clsid == vkr::CLSID_VKRConvert)) return orv::CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

ORV_TEST_EXPORT HRESULT DllRegisterServer() {
  // Finds the module's own file from the address of one of its functions, so registration points
  // at whichever copy was actually loaded.
  std::string self = orv::Module::PathOfAddress(reinterpret_cast<const void*>(&DllRegisterServer));
  if (self.empty()) return orv::E_FAIL;
  return orv::RegisterInprocServer(vkr::CLSID_VKRConvert, self, vkr::kVKRConvertProgId);
}

ORV_TEST_EXPORT int OrvConvTestLiveObjects() { return g_live; }
ORV_TEST_EXPORT int OrvConvTestCalls() { return g_calls; }
ORV_TEST_EXPORT int OrvConvTestLastSizes() { return g_last_sizes; }
