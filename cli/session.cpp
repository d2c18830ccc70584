/*
 * Ties one library session to an object: the constructor calls VKRInit and the destructor VKRTerm,
 * and LoggedOn, RequireLogon and UserName ask the library for the current user in between. Each
 * throw in the constructor is preceded by its own VKRTerm, because a constructor that throws never
 * reaches the destructor.
 */
#include "cli/session.h"

#include <cstring>

#include "cli/args.h"
#include "cli/holder.h"
#include "cli/root.h"
#include "cli/status.h"

namespace orvessa {

Session::Session(Logon logon) {
  if (!VKRInit(&status_)) {
    tdVKRVALIDATE v{};
    VKRTerm(&v);
    throw Failure("the session could not start: " +
                  (status_.iReturn ? StatusWords(status_) : std::string("the databases could not be opened")) +
                  "\n" + NoWorkstationHelp(RootInUse()));
  }
  if (LoggedOn()) {
    // Use keeps the logon holder from timing out.
    TellHolder("touch");
  } else if (logon == Logon::kRequired) {
    tdVKRVALIDATE v{};
    VKRTerm(&v);
    throw Failure("nobody is logged on: run 'orvessa login NAME' first");
  }
}

Session::~Session() {
  tdVKRVALIDATE v{};
  VKRTerm(&v);
}

bool Session::LoggedOn(tdVKRUSER* user) const {
  tdVKRUSER u{};
  tdVKRVALIDATE v{};
  const bool on = VKRUserGetCurrent(&u, &v) != 0;
  // user is filled even when nobody is logged on, and is then all zero.
  if (user) *user = u;
  return on;
}

void Session::RequireLogon() const {
  if (!LoggedOn()) throw Failure("nobody is logged on: run 'orvessa login NAME' first");
}

std::string Session::UserName() const {
  tdVKRUSER u{};
  if (!LoggedOn(&u)) return {};
  return std::string(u.szName, strnlen(u.szName, sizeof u.szName));
}

}  // namespace orvessa
