/*
 * Works out the root directory in this order: a non-empty ORVESSA_ROOT, /var/lib/orvessa for
 * effective uid 0, an absolute XDG_DATA_HOME plus /orvessa, and otherwise HOME (or /tmp) plus
 * /.local/share/orvessa, with trailing slashes trimmed. CheckSession starts a session there and
 * ends it again whatever the outcome, keeping only the result for Why.
 */
#include "cli/root.h"

#include <unistd.h>

#include <cstdlib>

#include "cli/status.h"

namespace orvessa {

std::string RootInUse() {
  std::string root;
  const char* env = std::getenv("ORVESSA_ROOT");
  if (env && *env) {
    root = env;
  } else if (::geteuid() == 0) {
    root = "/var/lib/orvessa";
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    root = std::string(xdg) + "/orvessa";
  } else {
    const char* home = std::getenv("HOME");
    root = std::string(home && *home ? home : "/tmp") + "/.local/share/orvessa";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // For example, ORVESSA_ROOT=/data/ gives /data, while a root of just / stays /.
  return root;
}

SessionCheck CheckSession() {
  SessionCheck check;
  check.root = RootInUse();
  check.started = VKRInit(&check.status) != 0;
  tdVKRVALIDATE ignored{};
  VKRTerm(&ignored);
  return check;
}

std::string SessionCheck::Why() const {
  // The library can refuse without a code when the databases are missing.
  if (!status.iReturn) return "the databases could not be opened (the library gave no reason code)";
  return StatusWords(status);
}

std::string NoWorkstationHelp(const std::string& root) {
  return "No workstation has been set up in " + root +
         " yet: its user and configuration databases do not exist there.\n"
         "'orvessa init --user NAME' creates them. The 'cipher' commands work without\n"
         "a workstation; users, labels and protected folders need one.\n";
}

}  // namespace orvessa
