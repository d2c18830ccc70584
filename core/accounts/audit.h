// The account operations' audit events, written to the workstation's log.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace vkr {

enum AccountAuditEvent : uint16_t {
  kAuditOwnPassword = 5,
  kAuditRename = 20,
  kAuditPasswordSetByAdmin = 21,
  kAuditEnableDisable = 22,
  kAuditUserDeleted = 23,
  kAuditGuestLogons = 24,
  kAuditUserAdded = 50,
  kAuditRightsChanged = 57,
};

// Writes the event with its texts joined by ", " as its one text.
void AuditAccountEvent(uint16_t event, std::initializer_list<std::string> texts = {});

}  // namespace vkr
