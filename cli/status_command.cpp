// `orvessa status`: which root is in use and whether a session starts there.
#include <cstdio>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/root.h"
#include "cli/status.h"
#include "vkr/vkr.h"

namespace orvessa {
namespace {

constexpr CommandSyntax kStatusSyntax = {
    "status", "", "Start a session in the root directory in use and report what it found.", {}, 0, 0,
    "Exit status 1 when the session cannot start, e.g. because no workstation\n"
    "has been set up in the root directory yet.\n"};

}  // namespace

int RunStatus(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kStatusSyntax, args);
  if (a.help) return kExitOk;
  // CheckSession has already ended the session again, so the command only reports and leaves
  // nothing open.
  SessionCheck check = CheckSession();
  std::printf("root       %s\n", check.root.c_str());
  if (check.started) {
    std::printf("session    started, databases open\n");
    return kExitOk;
  }
  std::printf("session    could not start\n");
  // stdout is flushed first, so the root and session lines come out before the stderr explanation
  // when both reach one terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "orvessa: the session could not start: %s\n%s", check.Why().c_str(),
               NoWorkstationHelp(check.root).c_str());
  return kExitFailed;
}

}  // namespace orvessa
