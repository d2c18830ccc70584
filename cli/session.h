// A session of the library in the root in use, for the commands that need
// one: started when the object is made, ended when it goes.
#pragma once

#include <string>

#include "vkr/vkr.h"

namespace orvessa {

class Session {
 public:
  enum class Logon { kOptional, kRequired };

  // Throws Failure with the library's reason (and, for a root without a
  // workstation, how to make one); with kRequired also when nobody is
  // logged on. A logged-on session tells the logon holder it is in use.
  explicit Session(Logon logon = Logon::kOptional);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool LoggedOn(tdVKRUSER* user = nullptr) const;
  void RequireLogon() const;
  // The logged-on user's name; empty when nobody is.
  std::string UserName() const;
  // What the start reported (a logon the library could not recover shows here).
  const tdVKRVALIDATE& status() const { return status_; }

 private:
  tdVKRVALIDATE status_{};
};

}  // namespace orvessa
