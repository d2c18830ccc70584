/*
 * Joins an account event's texts and hands them to the workstation audit log, only while auditing
 * is active.
 */
#include "core/accounts/audit.h"

#include "core/policy/audit.h"

namespace vkr {

void AuditAccountEvent(uint16_t event, std::initializer_list<std::string> texts) {
  if (!AuditActive()) return;
  std::string text;
  for (const std::string& t : texts) {
    if (!text.empty()) text += ", ";
    text += t;
  }
  // An event with no texts, or only empty ones, is logged with a null text.
  AddAuditEvent(event, text.empty() ? nullptr : text.c_str());
}

}  // namespace vkr
