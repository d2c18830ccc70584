// The DOS logon export: the workstation key put in the clear into every
// mini-user record, where the pre-boot logon program reads it.
#pragma once

namespace vkr {

// Rewrites the mini-user database with the workstation key in W5 and the
// administrator-reset state for every user in it (their user records
// follow). Refused with FileSys (6), reason 5 (access denied), unless the
// mini-user database and its folder belong to this process's user and are
// closed to everyone else: the file is about to hold the key in the clear.
void PunchDosFat();

}  // namespace vkr
