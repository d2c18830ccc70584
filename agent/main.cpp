// orvagent: runs the DOS logon export once and ends. One agent at a time
// per product root: a second one started while the first runs leaves at
// once. It carries the core itself, so the entry points it calls are its own.
#include <cstdio>
#include <cstring>

#include "platform/private_files.h"
#include "platform/root.h"
#include "vkr/vkr.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "Usage: orvagent\n"
        "\n"
        "Puts the workstation key where the DOS logon reads it, for every user\n"
        "of the mini-user database, then ends. Needs a logged-on user (the\n"
        "logon holder of 'orvessa login'). Exit status 0, also when another\n"
        "agent is running or the export could not be made.\n");
    return 0;
  }
  const std::string run = orv::RootPath("run");
  if (!orv::EnsureDirectory(run)) return 0;
  auto lock = orv::InstanceLock::TryAcquire(run + "/orvagent.lock");
  if (!lock) return 0;
  tdVKRVALIDATE status{};
  if (VKRInit(&status) == 1) {
    VKRUserPunchDosFat(&status);
    VKRTerm(&status);
  }
  return 0;
}
