// The class and interface the object-creation tests and their server module share.
#pragma once

#include "platform/com.h"

namespace comtest {

// {6A1F3C20-5B7E-4D21-9C0A-1E2F3A4B5C6D}
inline constexpr orv::GUID kClsidAdder = {0x6A1F3C20, 0x5B7E, 0x4D21, {0x9C, 0x0A, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C, 0x6D}};
// {6A1F3C21-5B7E-4D21-9C0A-1E2F3A4B5C6D}
inline constexpr orv::GUID kIidAdder = {0x6A1F3C21, 0x5B7E, 0x4D21, {0x9C, 0x0A, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C, 0x6D}};
inline constexpr const char* kProgIdAdder = "ORVTEST.ADDER";

class IAdder : public orv::IUnknown {
 public:
  virtual orv::HRESULT Add(int a, int b, int* sum) = 0;
  // Adds to a total kept by the object, to tell one object from another.
  virtual int Accumulate(int v) = 0;

 protected:
  ~IAdder() = default;
};

// Exported by the module besides the usual entry points.
using LiveObjectsFn = int (*)();         // objects alive now
using DestroyedObjectsFn = int (*)();    // objects whose destructor ran

}  // namespace comtest
