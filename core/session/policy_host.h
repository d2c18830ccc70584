// The session's side of the workstation policy.
#pragma once

namespace vkr {

class PolicyHost;
PolicyHost& SessionPolicyHost();

}  // namespace vkr
