// The label object behind a caller's tdVKRFILE: the fields of a file's
// label, its ACL and the work on them that needs the session (the current
// user, the user database, the keys).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/labels/label_format.h"
#include "vkr/vkr.h"

namespace vkr {

// One ACL entry of a label.
using CVKRAclEntry = labelfmt::AclEntry;

class CVKRLabel {
 public:
  // The defaults of a new object; the information text is the workstation's.
  CVKRLabel();
  ~CVKRLabel();
  CVKRLabel(const CVKRLabel&) = delete;
  CVKRLabel& operator=(const CVKRLabel&) = delete;

  // A fresh keyed label for the current user (and the recovery user).
  void New();
  // A new file key and IV, wrapped for every entry.
  void ResetKey();

  // Signs and sizes, then gives the serialised header.
  std::array<uint8_t, labelfmt::kHeaderSize> Info();
  // The file key unwrapped for the current user, then the IV.
  std::array<uint8_t, 32> Keys() const;

  // Reads the label of the file (by handle, or by name when handle is -1).
  void Read(const std::string& path, int32_t handle);
  // Writes the label at the start of an existing file.
  void Write(const std::string& path, int32_t handle);
  // Reads from bytes already in memory; `fileSize` is the size of the file
  // they came from. Used by Read and by the fuzz target.
  void Parse(std::span<const uint8_t> bytes, uint64_t fileSize, bool verify);
  // A label handed over in memory by the driver's relay: as Parse, without
  // the magic and the foreign-format tests.
  void ParseRelayed(std::span<const uint8_t> bytes);

  void SetAutoEncrypt(uint32_t flag);
  void SetEncryption(uint16_t method);
  void SetCompression(uint16_t value);
  void SetType(uint16_t type);
  static void CheckFileDate(std::span<const uint8_t, labelfmt::kDateSize> date);
  void SetFileName(std::string_view name);
  const std::string& FileName() const { return m_header.fileName; }

  // Membership: NotFound (10) when the user has no entry.
  void CheckCurrentUserMember() const;
  void CheckUserMember(std::string_view name) const;

  void AddUser(std::string_view name);
  void AddUser(const UserIdentifier& id);
  void DeleteUser(std::string_view name);
  void DeleteUser(const UserIdentifier& id);

  uint16_t UserCount() const;
  // Names (100 bytes each) or identifiers (20 bytes each) of the listed users.
  void ListNames(uint8_t* buffer, size_t size) const;
  void ListIdentifiers(uint8_t* buffer, size_t size) const;
  // The 42-byte ACL record of the named user's entry.
  std::array<uint8_t, labelfmt::kEntrySize> UserInfo(std::string_view name) const;

  const labelfmt::Header& Header() const { return m_header; }
  const std::vector<CVKRAclEntry>& Entries() const { return m_acl; }
  const std::vector<uint8_t>& Signature() const { return m_signature; }

  // The workstation's label information text (the registry value, else the
  // library's text).
  static std::string WorkstationText();
  static bool SetWorkstationText(std::string_view text);

 private:
  void Sign();
  void MakeKey();
  void WrapFor(CVKRAclEntry& entry);
  std::array<uint8_t, 16> UnwrapForCurrentUser() const;
  const CVKRAclEntry& FindEntry(const UserIdentifier& id) const;
  void AddEntry(const UserIdentifier& id, uint16_t type);
  std::vector<const CVKRAclEntry*> ListedUsers() const;
  void ParseFields(std::span<const uint8_t> bytes, uint64_t fileSize, bool verify, bool magic);
  void VerifySignature(std::span<const uint8_t, labelfmt::kHeaderSize> header, std::span<const uint8_t> acl);
  void ClearFileKey();

  labelfmt::Header m_header;
  std::vector<uint8_t> m_signature;
  std::vector<CVKRAclEntry> m_acl;
  std::vector<uint8_t> m_aclBlock;
  std::array<uint8_t, 16> m_digest{};
  std::array<uint8_t, 16> m_fileKey{};
  bool m_keyKnown = false;  // m_fileKey holds the key MakeKey made and wrapped
};

// The label objects handed out to callers: a pointer that is not one of
// them is refused before it is used.
void RegisterLabel(const CVKRLabel* label);
void UnregisterLabel(const CVKRLabel* label);
bool IsLiveLabel(const void* label);

// The driver's pass-through for raw accesses to a file. Labels declare it;
// the driver layer installs it. Without one, nothing is asked.
class FileOverride {
 public:
  virtual ~FileOverride() = default;
  virtual void Set(const std::string& path) = 0;
  virtual void Reset(const std::string& path) = 0;
};
void InstallFileOverride(FileOverride* hook);

// Holds the pass-through for one path while it lives.
class ScopedFileOverride {
 public:
  explicit ScopedFileOverride(std::string path);
  ~ScopedFileOverride();
  ScopedFileOverride(const ScopedFileOverride&) = delete;
  ScopedFileOverride& operator=(const ScopedFileOverride&) = delete;

 private:
  std::string path_;
};

}  // namespace vkr
