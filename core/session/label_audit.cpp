// The label layer's audit events (a user who is not in a file's label) go
// where the account events go: one audit sink for the session.
#include <string>

#include "core/accounts/audit.h"
#include "core/labels/secure_stream.h"

namespace vkr {
namespace {

void ForwardLabelEvent(uint16_t event, const std::string& path) { AuditAccountEvent(event, {path}); }

const bool kInstalled = (InstallLabelAuditSink(&ForwardLabelEvent), true);

}  // namespace
}  // namespace vkr
