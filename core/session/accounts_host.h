// The session's side of the account operations: the host they reach the
// session through, and the recovery of a user logged on in another process.
#pragma once

#include "vkr/vkr.h"

namespace vkr {

class AccountsHost;
AccountsHost& SessionAccountsHost();

// Logs this process on as the user the shared state names, if any.
void RecoverSharedLogon(tdVKRVALIDATE* status);

}  // namespace vkr
