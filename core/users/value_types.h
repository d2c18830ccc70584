// Checked values: every field of a user (and of the other records that
// validate what they hold) is set through one of these, which rejects a value
// outside its domain with Validate (2) and the type's class number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/exception.h"

namespace vkr {

// Validation class numbers (reason of Validate; the name is string 3000 + n).
enum ValueClass : uint16_t {
  kClassUnknown = 0,
  kClassUser = 1,
  kClassDate = 2,
  kClassPassHash = 3,
  kClassVersion = 4,
  kClassUserName = 5,
  kClassUuid = 6,
  kClassDriveLocks = 8,
  kClassMaxLife = 16,
  kClassMinLife = 17,
  kClassMinLen = 18,
  kClassPrompt = 19,
  kClassGrace = 20,
  kClassHistory = 22,
  kClassRights = 27,
  kClassUserClass = 45,
  kClassCreation = 46,
  kClassUserDesc = 68,
  kClassGuestCount = 70,
  kClassNewPassword = 78,
  kClassBool = 82,
  kClassUShort = 85,
  kClassULong = 86,
};

// Domains a checked value may have.
struct AnyValue {
  template <class T>
  static constexpr bool Accepts(T) { return true; }
};

template <auto Lo, auto Hi>
struct InRange {
  template <class T>
  static constexpr bool Accepts(T v) { return v >= static_cast<T>(Lo) && v <= static_cast<T>(Hi); }
};

template <auto... Allowed>
struct OneOf {
  template <class T>
  static constexpr bool Accepts(T v) { return ((v == static_cast<T>(Allowed)) || ...); }
};

using BoolDomain = InRange<0, 1>;

// A number of type T that only ever holds a value its Domain accepts.
template <class T, uint16_t Class, class Domain = AnyValue>
class CVKRValue {
 public:
  using value_type = T;
  static constexpr uint16_t kClass = Class;

  constexpr CVKRValue() = default;

  static constexpr bool Accepts(T v) { return Domain::Accepts(v); }
  void Set(T v) {
    if (!Domain::Accepts(v)) RaiseValidate(Class);
    m_value = v;
  }
  constexpr T Get() const { return m_value; }

  friend constexpr bool operator==(const CVKRValue& a, const CVKRValue& b) { return a.m_value == b.m_value; }

 private:
  T m_value{};  // every domain used here contains 0 or is set before use
};

// A text of at most MaxLen characters (bytes).
template <uint16_t Class, size_t MaxLen>
class CVKRText {
 public:
  static constexpr uint16_t kClass = Class;
  static constexpr size_t kMaxLen = MaxLen;

  void Set(std::string_view text) {
    if (text.size() > MaxLen) RaiseValidate(Class);
    m_text.assign(text);
  }
  const std::string& Get() const { return m_text; }

  friend bool operator==(const CVKRText& a, const CVKRText& b) { return a.m_text == b.m_text; }

 protected:
  std::string m_text;
};

// The value types of a user.
using CVKRBool = CVKRValue<uint32_t, kClassBool, BoolDomain>;  // held as 32 bits
using CVKRUserClass = CVKRValue<uint16_t, kClassUserClass, InRange<VKR_CLASS_SUPER, VKR_CLASS_INTERNAL>>;
using CVKRCreation = CVKRValue<uint16_t, kClassCreation, OneOf<VKR_CREATED_HERE, VKR_CREATED_IMPORTED>>;
using CVKRRights = CVKRValue<uint32_t, kClassRights>;
using CVKRDriveLocks = CVKRValue<uint32_t, kClassDriveLocks>;
using CVKRMaxLife = CVKRValue<uint16_t, kClassMaxLife>;
using CVKRMinLife = CVKRValue<uint16_t, kClassMinLife>;
using CVKRMinLen = CVKRValue<uint16_t, kClassMinLen>;
using CVKRPrompt = CVKRValue<uint16_t, kClassPrompt>;
using CVKRGrace = CVKRValue<uint16_t, kClassGrace>;
using CVKRHistory = CVKRValue<uint32_t, kClassHistory>;  // 32 bits in the stored record
using CVKRGuestCount = CVKRValue<uint16_t, kClassGuestCount>;
using CVKRUserDesc = CVKRText<kClassUserDesc, 100>;

// A user name: length-checked, then kept in upper case so that lookups find
// the user whatever case the caller used.
class CVKRUserName : public CVKRText<kClassUserName, 100> {
 public:
  void Set(std::string_view text);
};

}  // namespace vkr
