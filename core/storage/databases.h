// The five databases of a workstation, each a record file of its own class.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/db.h"
#include "core/users/user.h"

namespace vkr {


inline constexpr uint32_t kMiniFileSize = 63000;
inline constexpr uint32_t kMiniHeaderArea = 1892;
inline constexpr uint8_t kMiniFill = 0xCD;

class CVKRDBUser : public CVKRDB {
 public:
  std::string GetClassName() const override { return "CVKRDBUser"; }
  std::string GetFilePath() const override;
  std::string KeyName(const uint8_t* slot) const override;
  UserIdentifier KeyUuid(const uint8_t* slot) const override;
  bool UsesSharedCache() const override { return true; }
  std::vector<uint8_t> MakeCacheEntry(const uint8_t* slot) override;
  uint16_t RecordClass() const override { return dbfmt::kClassUserRecord; }
  const char* CacheSuffix() const override { return "USR"; }
  size_t PublishedNameOffset() const override { return shared_state::kUserCacheName; }

  // Reads the user named in `user` (by identifier when the name is empty);
  // NotFound (10), BadSignature (16) when `verify` and the check fails.
  void ReadUser(CVKRUser& user, bool verify);
  // Stores the user: replaced when a record of its name exists, else added.
  void SaveUser(const CVKRUser& user);
  // The first live user of class 4001 / 4002; false when there is none.
  bool FindSuperUser(CVKRUser& user) { return FindOfClass(VKR_CLASS_SUPER, user); }
  bool FindPrimaryUser(CVKRUser& user) { return FindOfClass(VKR_CLASS_PRIMARY, user); }
  // From the cache; NotFound (10) when absent.
  std::string NameForIdentifier(const UserIdentifier& id);
  UserIdentifier IdentifierForName(std::string_view name);
  // From the cache; empty when the name is not a user.
  std::vector<uint8_t> PublicKeyForName(std::string_view name);
  // `count` names of 100 bytes each, zero-filled, in cache order.
  void ListUsers(uint8_t* buffer, uint16_t count);

 private:
  bool FindOfClass(uint16_t user_class, CVKRUser& user);
};

class CVKRDBMini : public CVKRDB {
 public:
  std::string GetClassName() const override { return "CVKRDBMini"; }
  std::string GetFilePath() const override;
  uint32_t HeaderExtraSize() const override { return kMiniHeaderArea; }
  void InitHeaderExtra(std::vector<uint8_t>& header) override;
  void RefreshHeaderArea(std::vector<uint8_t>& header) override;
  std::string KeyName(const uint8_t* slot) const override;
  UserIdentifier KeyUuid(const uint8_t* slot) const override;
  bool UsesSharedCache() const override { return true; }
  std::vector<uint8_t> MakeCacheEntry(const uint8_t* slot) override;
  uint16_t RecordClass() const override { return dbfmt::kClassMiniRecord; }
  uint32_t FixedFileSize() const override { return kMiniFileSize; }
  const char* CacheSuffix() const override { return "MIN"; }
  size_t PublishedNameOffset() const override { return shared_state::kMiniCacheName; }
  bool Close(tdVKRVALIDATE* status) override;
  using CVKRDB::Close;

  void SaveMini(const CVKRUser& user);
  // Always verified: NotFound (10), BadSignature (16).
  void ReadMini(std::string_view name, CVKRUser& user);
  // Rebuilds the header area from configuration values 1001-1007 and writes it.
  void RefreshHeader();

  // The header area's texts, from the configuration database.
  static std::vector<uint8_t> ComposeHeaderArea();
};

class CVKRDBConfig : public CVKRDB {
 public:
  std::string GetClassName() const override { return "CVKRDBConfig"; }
  std::string GetFilePath() const override;
  uint32_t KeyId(const uint8_t* slot) const override;
  uint16_t RecordClass() const override { return dbfmt::kClassConfigRecord; }

  // Stores the 321 bytes under their record number (replaced or added).
  void SaveConfig(const tdVKRWSCONFIG& record);
  // The record of this number: NotFound (10) when there is none,
  // BadSignature (16) when its signature does not verify.
  tdVKRWSCONFIG ReadConfig(uint16_t record_number);
  // The text of a value record and whether its signature verifies; false
  // and the text " " when there is no such record.
  bool GetValue(uint16_t id, std::string& text);
  void SetValue(std::string_view text, uint16_t id);
};

// A password history as stored: the user identifier in its first 20 bytes
// and the length of the whole at offset 22.
struct PasswordHistoryBytes {
  std::vector<uint8_t> bytes;
  UserIdentifier Identifier() const;
  uint32_t Length() const;
};

class CVKRDBHistory : public CVKRDB {
 public:
  std::string GetClassName() const override { return "CVKRDBHistory"; }
  std::string GetFilePath() const override;
  UserIdentifier KeyUuid(const uint8_t* slot) const override;
  uint16_t RecordClass() const override { return dbfmt::kClassHistoryRecord; }
  uint16_t BodyClass() const override { return dbfmt::kClassConfigRecord; }

  void SaveHistory(const PasswordHistoryBytes& history);
  // Reads the history of the identifier in `history`; copies 8192 bytes
  // from the payload on.
  void ReadHistory(PasswordHistoryBytes& history, bool verify);
};

class CVKRDBDeleteList : public CVKRDB {
 public:
  std::string GetClassName() const override { return "CVKRDBDeleteList"; }
  std::string GetFilePath() const override;
  std::string KeyName(const uint8_t* slot) const override;
  UserIdentifier KeyUuid(const uint8_t* slot) const override;
  uint16_t RecordClass() const override { return dbfmt::kClassDeleteRecord; }
  uint16_t BodyClass() const override { return dbfmt::kClassConfigRecord; }

  // Records a deleted user created on this workstation; others are not
  // written (and that is no failure).
  void AddEntry(const CVKRUser& user);
  // The identifiers of every entry, sorted.
  std::vector<UserIdentifier> LoadIdentifiers();
};

// True when the identifier is on the sorted deleted-user list.
bool IsDeletedUser(const std::vector<UserIdentifier>& sorted, const UserIdentifier& id);

// The session's databases; NotOpen (29) when the session has none.
CVKRDBUser& UserDatabase();
CVKRDBMini& MiniDatabase();
CVKRDBConfig& ConfigDatabase();
CVKRDBHistory& HistoryDatabase();
CVKRDBDeleteList& DeleteListDatabase();

// Rewrites all five under the current signer, the mini-user file in its
// fixed-size mode. Each is tried; true when every one was rewritten.
bool RewriteAllDatabases();

// A new object of the class that keeps `kind`.
std::unique_ptr<CVKRDB> MakeDatabase(DatabaseKind kind);

}  // namespace vkr
