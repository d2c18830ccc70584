// What the record files need from the session that owns them: where the
// files live, the other databases, the shared state that publishes the
// cache sections, and who is logged on to sign. Storage declares it; the
// session implements it and installs it for its lifetime; tests may
// install their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/crypto/rsa_key.h"
#include "core/users/user.h"

namespace vkr {

// The databases in the order the start-up opens them.
enum class DatabaseKind { kUser, kMini, kConfig, kHistory, kDeleteList };
inline constexpr int kDatabaseCount = 5;

// A database as the session sees it: created at start-up, opened in order,
// closed at the end.
class SessionDatabase {
 public:
  virtual ~SessionDatabase() = default;
  // Opens the file; false, with the reason in the status, when it cannot.
  virtual bool Open(tdVKRVALIDATE* status) = 0;
  virtual bool Close(tdVKRVALIDATE* status) = 0;
  virtual bool IsOpen() const = 0;
};

// Byte layout of the shared state "VKRMAP.001".
namespace shared_state {
inline constexpr const char* kName = "VKRMAP.001";
inline constexpr size_t kSize = 142;
inline constexpr size_t kUserName = 0;       // 100 bytes, upper case, NUL-padded
inline constexpr size_t kUserNameSize = 100;
inline constexpr size_t kPasswordHash = 100;  // 16 bytes
inline constexpr size_t kUserCacheName = 116;  // 13 bytes, "VKR%05d.USR"
inline constexpr size_t kMiniCacheName = 129;  // 13 bytes, "VKR%05d.MIN"
inline constexpr size_t kCacheNameSize = 13;
static_assert(kMiniCacheName + kCacheNameSize == kSize);
}  // namespace shared_state

class StorageHost {
 public:
  virtual ~StorageHost() = default;

  // Full path of a database file: its directory followed directly by the name.
  virtual std::string DatabasePath(DatabaseKind kind, const std::string& file_name) const = 0;
  // The product directory (ends in '/'), home of the whole-file rewrites.
  virtual std::string ProductDirectory() const = 0;
  // The session's database of a kind, or nullptr when it has none.
  virtual SessionDatabase* Database(DatabaseKind kind) const = 0;
  // The shared state, mapped for the session's lifetime; BadArea (7) when
  // the session has none.
  virtual uint8_t* SharedStateForCache() = 0;

  // The logged-on user of this process and its key handles; nullptr when
  // nobody is logged on (or the key is not loaded).
  virtual const CVKRUser* LoggedOnUser() const = 0;
  virtual const crypto::RsaKeyHandle* LoggedOnPrivateKey() const = 0;
  virtual const crypto::RsaKeyHandle* LoggedOnPublicKey() const = 0;

  // Events the session keeps count of.
  virtual void NoteConverterUsed() = 0;
  virtual void NoteDatabaseRewritten() = 0;
};

// Installs the host (nullptr removes it). The object must outlive its
// installation.
void InstallStorageHost(StorageHost* host);
// The installed host; raises NotOpen (29) when there is none.
StorageHost& Host();
bool HasStorageHost();

}  // namespace vkr
