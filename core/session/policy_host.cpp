/*
 * Adapts the session kernel and the account operations to the PolicyHost interface, so the policy
 * layer can read logon state, rights and configuration and can add, delete or look up users
 * without reaching into the kernel itself; SessionPolicyHost hands out one shared instance.
 */
#include "core/session/policy_host.h"

#include <algorithm>
#include <cstring>

#include "core/accounts/logon.h"
#include "core/accounts/user_ops.h"
#include "core/policy/policy_host.h"
#include "core/session/kernel.h"

namespace vkr {

class PolicySessionHost final : public PolicyHost {
 public:
  bool LoggedOn() const override { return Kernel().IsLoggedOn(); }
  uint32_t CurrentRights() const override {
    const CVKRKernel& k = Kernel();
    // When nobody is logged on the rights read as 0, so a caller cannot tell that case from a user
    // who has no rights.
    return k.IsLoggedOn() ? k.CurrentUser().m_rights.Get() : 0;
  }
  std::string CurrentName() const override {
    const CVKRKernel& k = Kernel();
    return k.IsLoggedOn() ? k.CurrentUser().Name() : std::string();
  }
  bool IsCurrentPassword(const char* password) override {
    tdVKRVALIDATE v{};
    // Only the nonzero result counts; the validation status is filled in and then dropped.
    return ValidateCurrent(password, &v) != 0;
  }
  VKRBOOL LogOn(const tdVKRLOGON& logon, tdVKRVALIDATE* status) override {
    // The static_assert makes the byte copy fill the record exactly, and the copy is zeroed after
    // Authenticate so the logon data does not stay on the stack.
    static_assert(sizeof(tdVKRLOGON) == sizeof(LogonRecord));
    LogonRecord record;
    std::memcpy(&record, &logon, sizeof record);
    VKRBOOL ok = Authenticate(&record, status);
    std::memset(&record, 0, sizeof record);
    return ok;
  }
  CVKRConfig& Configuration() override { return Kernel().Config(); }
  const std::array<uint8_t, 16>& WorkstationKey() override { return Kernel().m_workstationKey; }
  void AddUser(tdVKRUSER& record, const char* password) override {
    AddProductRecordUser(record, password);
  }
  void DeleteUser(const char* name) override { DeleteProductRecordUser(name); }
  bool UserExists(const char* name) override {
    tdVKRUSER record{};
    // Copies at most one byte less than the field, so the zero-initialized last byte stays as the
    // terminator even for an overlong name.
    std::strncpy(record.szName, name, sizeof record.szName - 1);
    return GetUser(record);
  }
  bool IsDeletedUser(const uint8_t* identifier) override {
    UserIdentifier id;
    std::memcpy(id.data(), identifier, id.size());
    const auto& list = Kernel().DeletedUsers();
    // binary_search gives the right answer only if DeletedUsers() is sorted, and the caller must
    // supply at least id.size() bytes of identifier.
    return std::binary_search(list.begin(), list.end(), id);
  }
};

PolicyHost& SessionPolicyHost() {
  // A function-local static is built on the first call, with thread-safe initialization, and every
  // caller then shares it.
  static PolicySessionHost host;
  return host;
}

}  // namespace vkr
