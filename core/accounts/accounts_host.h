// What the account operations need from the session that owns them: the
// current and built-in users with their key handles, the workstation
// configuration and key, the random generator, the deleted-user list, the
// directories, the database files and the shared logged-on user. The session
// implements this and installs it for its lifetime; tests may install their
// own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto/random.h"
#include "core/crypto/rsa_key.h"
#include "core/policy/config.h"
#include "core/users/user.h"

namespace vkr {

class AccountsHost {
 public:
  virtual ~AccountsHost() = default;

  // The logged-on user of this process and its key handles.
  virtual bool LoggedOn() const = 0;
  virtual const CVKRUser& CurrentUser() const = 0;
  virtual void SetCurrentUser(const CVKRUser& user, crypto::RsaKeyHandle private_key,
                              crypto::RsaKeyHandle public_key) = 0;
  // Forgets the logged-on user of this process: flag, user and keys.
  virtual void ClearCurrentUser() = 0;

  // The built-in users the session holds, loaded on demand.
  virtual CVKRUser& KernelUser() = 0;
  virtual CVKRUser& ConsoleUser() = 0;
  virtual CVKRUser& OtpHolder() = 0;
  virtual uint32_t& ConsoleLoaded() = 0;
  virtual uint32_t& HolderLoaded() = 0;

  virtual CVKRConfig& Configuration() = 0;
  virtual std::array<uint8_t, 16>& WorkstationKey() = 0;
  virtual crypto::Random& Random() = 0;
  // A database file was rewritten and re-signed in this session.
  virtual bool DatabaseRewritten() const = 0;

  // The deleted-user list: sorted identifiers, reloaded from its database.
  virtual const std::vector<std::array<uint8_t, 20>>& DeletedUsers() const = 0;
  virtual void ReloadDeletedUsers() = 0;

  // The two directories ("Root" for the mini-user database, "Product" for
  // the others) and the label information text.
  virtual void WriteDirectories(const std::string& root, const std::string& product) = 0;
  virtual void ReadDirectories(std::string& root, std::string& product) = 0;
  virtual void WriteLabelInfo(const std::string& text) = 0;
  virtual std::string RootDirectory() const = 0;
  virtual std::string ProductDirectory() const = 0;

  // The installation directory (the product key's "Directory") where the
  // console-database library lives, and the console database's path
  // ("ConsoleDB"); empty when they cannot be read.
  virtual std::string InstallDirectory() const { return {}; }
  virtual std::string ConsoleDatabasePath() const { return {}; }

  // Creates the five database files anew, each left open, in the order
  // configuration, user, mini user, history, delete list.
  virtual void CreateDatabases() = 0;
  // Closes and opens them again: a created file keeps other writers out
  // until then.
  virtual void ReopenDatabases() = 0;

  // The logged-on user every process of the workstation shares.
  virtual void PublishLoggedOnUser(const CVKRUser& user) = 0;
  // Forgets the shared logged-on user when it names `name`.
  virtual void WithdrawLoggedOnUser(const std::string& name) = 0;
};

// Installs the host (nullptr removes it); it must outlive its installation.
void InstallAccountsHost(AccountsHost* host);
AccountsHost* InstalledAccountsHost();
// The installed host; NotOpen (29) when there is none.
AccountsHost& Accounts();

}  // namespace vkr
