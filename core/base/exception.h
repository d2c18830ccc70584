// The error carried inside the core: return code, reason, detail.
#pragma once

#include <cstdint>

#include "vkr/vkr.h"

class CVKRException {
 public:
  CVKRException(uint16_t code, uint16_t reason) : m_code(code), m_reason(reason), m_detail(0) {}

  uint16_t Code() const { return m_code; }
  uint16_t Reason() const { return m_reason; }
  uint16_t Detail() const { return m_detail; }

  // Copies the three fields into the caller's record, in the order code, reason, detail.
  void CopyToStatus(tdVKRVALIDATE* status) const {
    if (!status) return;
    status->iReturn = m_code;
    status->iReason = m_reason;
    status->iDetail = m_detail;
  }

 private:
  uint16_t m_code;
  uint16_t m_reason;
  uint16_t m_detail;
};

// The database layer's exception: a 32-bit return code.
class CDBException {
 public:
  explicit CDBException(int32_t code) : m_code(code) {}
  int32_t Code() const { return m_code; }

 private:
  int32_t m_code;
};

namespace vkr {

[[noreturn]] inline void Raise(uint16_t code, uint16_t reason = 0) { throw CVKRException(code, reason); }

// A value type rejected a value: Validate with the value type's class number.
[[noreturn]] inline void RaiseValidate(uint16_t value_class) { Raise(VKR_VALIDATE, value_class); }

}  // namespace vkr
