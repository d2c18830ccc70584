// The in-memory user: every field of the public record, held in its value
// type, plus the user's key material. It converts to and from the public
// record tdVKRUSER and encodes and decodes the payloads of the user database
// and the mini-user database.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/users/date.h"
#include "core/users/value_types.h"
#include "vkr/vkr.h"

namespace vkr {

using Bytes = std::vector<uint8_t>;
using Key16 = std::array<uint8_t, 16>;
// A user identifier as the databases and the deleted-user list hold it.
using UserIdentifier = std::array<uint8_t, 20>;

// User identifier: 16-byte UUID and 4-byte extension, compared on all 20
// bytes. The text member is kept for callers that label an identifier; no
// conversion fills it.
struct CVKRUserId {
  static constexpr size_t kSize = 20;
  std::array<uint8_t, kSize> bytes{};
  std::string text;

  void SetBytes(std::span<const uint8_t, kSize> b) { std::copy(b.begin(), b.end(), bytes.begin()); }
  bool IsZero() const;
  friend bool operator==(const CVKRUserId& a, const CVKRUserId& b) { return a.bytes == b.bytes; }
};

// The cipher engine's private-key object. The engine supplies the concrete
// type; the user only holds it (shared, so that assigning a user keeps the
// unwrapped key).
class CVKRPrivateKey {
 public:
  virtual ~CVKRPrivateKey() = default;
};

// An outside component that keeps key material for the user, as the user
// record stores it (variable field 12).
struct CVKRKeyProvider {
  static constexpr size_t kFixedSize = 72;
  uint16_t word0 = 1;  // written as 1 whatever it held
  uint16_t word2 = 7;  // written as 7 whatever it held
  uint16_t carried = 0;
  std::array<uint8_t, 16> classId{};
  std::array<uint8_t, 48> carriedBytes{};
  Bytes data;  // handed to the provider

  friend bool operator==(const CVKRKeyProvider&, const CVKRKeyProvider&) = default;
};

class CVKRUser {
 public:
  // Sizes of the stored forms' fixed parts.
  static constexpr size_t kRecordFixed = 362;
  static constexpr size_t kRecordFields = 12;
  static constexpr size_t kMiniFixed = 152;
  static constexpr size_t kMiniFields = 8;
  static constexpr size_t kWrapped = 13;

  // All texts empty, identifier zero, dates now, numbers 0, no keys.
  CVKRUser();

  // Sets every public field through its value type, in record order. A
  // rejected field raises Validate; the fields before it stay set.
  void SetFromPublic(const tdVKRUSER& pub);
  // Writes every public field; the word at 286 keeps what the buffer held,
  // 300 and 302 become 0.
  void GetPublic(tdVKRUSER* pub) const;

  // Length-checked (at most 100), stored in upper case.
  void SetName(std::string_view name) { m_name.Set(name); }
  const std::string& Name() const { return m_name.Get(); }

  // The user-database payload: 362-byte fixed part and twelve variable
  // fields. exportRecord sets the word at 318 (records of a user export).
  Bytes EncodeRecord(bool exportRecord = false) const;
  // Decodes a user-database payload. A payload too short for its fixed part
  // or for the lengths it declares raises BadArea (7); a field its value
  // type rejects raises Validate. On failure the user is unchanged.
  void DecodeRecord(std::span<const uint8_t> payload);

  // The mini-user payload: 152-byte fixed part and eight variable fields.
  Bytes EncodeMini() const;
  // Decodes a mini-user payload into the fields it carries (name,
  // identifier, three flags, eight wrapped values); same failures as
  // DecodeRecord.
  void DecodeMini(std::span<const uint8_t> payload);

  // Whether the user belongs in the mini-user database: DOS-loggable and of
  // a class the DOS logon knows (never a key-list user).
  bool KeptInMini() const;

  // Wrapped value Wn, n = 1..13.
  Bytes& W(int n) { return m_wrapped.at(static_cast<size_t>(n - 1)); }
  const Bytes& W(int n) const { return m_wrapped.at(static_cast<size_t>(n - 1)); }

  // Public fields.
  CVKRUserName m_name;
  CVKRUserDesc m_description;
  CVKRUserId m_userId;
  CVKRCreation m_creation;
  CVKRUserClass m_class;
  uint32_t m_flag224 = 0;  // 16 bits in the records
  CVKRDate m_lastLogon;
  CVKRDate m_date2;
  CVKRDate m_keyPairDate;
  CVKRDate m_created;
  CVKRDate m_passwordSet;
  CVKRBool m_disabled;
  CVKRBool m_dosLoggable;
  CVKRRights m_rights;
  CVKRMaxLife m_maxLife;
  CVKRMinLife m_minLife;
  CVKRPrompt m_prompt;
  CVKRGrace m_grace;
  CVKRMinLen m_minLen;
  CVKRHistory m_history;
  CVKRBool m_caseSensitive;
  CVKRBool m_oneTime;
  CVKRBool m_flag292;
  CVKRBool m_alpha;
  CVKRBool m_mixed;
  CVKRBool m_adminReset;
  CVKRGuestCount m_guestCount;
  uint16_t m_field306 = 0;
  CVKRBool m_highChars;
  CVKRDriveLocks m_driveLocks;
  uint16_t m_keySize = 0;
  uint32_t m_field316 = 0;  // 16 bits in the public record, not stored

  // Key material.
  Key16 m_passwordHash{};
  Bytes m_publicKey;  // BER
  std::shared_ptr<const CVKRPrivateKey> m_privateKey;
  Key16 m_k1{};
  Key16 m_k2{};
  Key16 m_k3{};
  Key16 m_k4{};
  std::array<Bytes, kWrapped> m_wrapped;
  // Variable field 8 of the user record: the logon's key values of a user
  // kept out of the mini-user database, as the account layer packs them;
  // empty for every other user.
  Bytes m_logonKeys;
  bool m_hasKeyProvider = false;  // the record held a key-provider field
  CVKRKeyProvider m_keyProvider;
  CVKRDate m_date6;

 private:
  void DecodeRecordInto(std::span<const uint8_t> payload);
  void DecodeMiniInto(std::span<const uint8_t> payload);
};

}  // namespace vkr
