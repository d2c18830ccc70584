// The account operations' audit events. The audit log itself is another
// component's; until it is installed the events go nowhere.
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

using AuditSink = void (*)(uint16_t event, const std::string* texts, size_t count);
// Installs where the events go (nullptr: nowhere).
void InstallAuditSink(AuditSink sink);

void AuditAccountEvent(uint16_t event, std::initializer_list<std::string> texts = {});

}  // namespace vkr
