// A workstation whose first user ALICE holds every policy right, a session
// with auditing started from its configuration, and the audit log's records.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "orvaudit.h"
#include "tests/accounts/workstation.h"

namespace policytest {

inline constexpr uint32_t kAllRights = VKR_RIGHT_MESSAGES | VKR_RIGHT_POLICY | VKR_RIGHT_UNINSTALL |
                                       VKR_RIGHT_BOOTLOCK | VKR_RIGHT_SET_PASSWORD;

class PolicyTest : public accountstest::WorkstationTest {
 protected:
  void SetUp() override;
  // Ends the session and starts a new one (auditing starts with it).
  static void Restart();
  // Logs ALICE on; BOB (secondary, no rights) is added on the first call.
  static void LogonAlice();
  void LogonBob();

  // The log's records after this process's buffer is written.
  static std::vector<orvaudit::Record> Records();
  // (code, text) of the records from index `from` on.
  static std::vector<std::pair<uint16_t, std::string>> Events(size_t from = 0);
  static tdVKRWSCONFIG Stored();
  static tdVKRVALIDATE Set(tdVKRWSCONFIG config, VKRBOOL* result = nullptr);

  bool bob_added_ = false;
};

}  // namespace policytest
