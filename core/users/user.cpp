/*
 * Converts a user between the public tdVKRUSER struct, the user-database payload and the mini-user
 * payload. Each payload is a fixed part of little-endian fields followed by variable fields, whose
 * u16 lengths sit in a table inside the fixed part; Assemble builds that layout, and Split checks
 * and cuts it. The tables kRecordFieldW and kMiniFieldW name the wrapped value W(n) that each
 * variable field carries; the public key, logon keys and key provider are handled by hand.
 * Decoding runs on a copy that replaces *this only after every field has decoded, so a malformed
 * payload raises and leaves the user unchanged.
 */
#include "core/users/user.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/base/coding.h"
#include "core/base/exception.h"
#include "platform/text_case.h"

namespace vkr {
namespace {

// Offsets of the user-database payload's fixed part.
namespace rec {
// The five dates sit at 226 + 8 × i and end at 265. The history at 284 is four bytes wide here,
// while the public struct keeps it in 16 bits. Nothing writes bytes 300 to 303, and the u16 length
// table starts at 320.
constexpr size_t kName = 0, kDescription = 100, kUserId = 200, kCreation = 220, kClass = 222,
                 kFlag224 = 224, kDates = 226, kDisabled = 266, kDosLoggable = 268, kRights = 270,
                 kMaxLife = 274, kMinLife = 276, kPrompt = 278, kGrace = 280, kMinLen = 282,
                 kHistory = 284, kCaseSensitive = 288, kOneTime = 290, kFlag292 = 292, kAlpha = 294,
                 kMixed = 296, kAdminReset = 298, kGuestCount = 304, kField306 = 306,
                 kHighChars = 308, kDriveLocks = 310, kKeySize = 314, kExport = 318,
                 kLengths = 320;
}  // namespace rec

// Offsets of the mini-user payload's fixed part.
namespace mini {
// The mini fixed part holds the name, identifier and three flags; its u16 lengths start at 126,
// one for each entry of kMiniFieldW.
constexpr size_t kName = 0, kUserId = 100, kCaseSensitive = 120, kAdminReset = 122, kDisabled = 124,
                 kLengths = 126;
}  // namespace mini

// Which wrapped value each variable field of the stored forms holds (0: not
// a wrapped value, handled by the caller).
constexpr int kRecordFieldW[CVKRUser::kRecordFields] = {0, 9, 1, 2, 3, 4, 10, 0, 11, 12, 13, 0};
// The mini form carries wrapped values 2, 3, 4 and 11, which the user record also carries at
// positions 3, 4, 5 and 8, plus values 5 to 8, which only the mini table names.
constexpr int kMiniFieldW[CVKRUser::kMiniFields] = {2, 5, 6, 7, 8, 3, 4, 11};

// Offsets in the key-provider field.
constexpr size_t kProviderLength = 4, kProviderCarried = 6, kProviderClassId = 8,
                 kProviderCarriedBytes = 24;

// The public struct is treated as bytes so that its fields are read and written as little-endian
// values at their offsetof positions (PUB), not through the struct's members.
const uint8_t* Bytes8(const tdVKRUSER* pub) { return reinterpret_cast<const uint8_t*>(pub); }
uint8_t* Bytes8(tdVKRUSER* pub) { return reinterpret_cast<uint8_t*>(pub); }

#define PUB(field) offsetof(tdVKRUSER, field)

// A text that starts at p and ends at the first NUL, at most `limit` bytes
// (the end of the caller's record), so that a text without a terminator runs
// on into the next field, as callers of the public record expect, but never
// beyond the record.
std::string_view TextAt(const uint8_t* p, size_t limit) {
  // memchr searches only `limit` bytes, so a field with no NUL yields all of them; for example, a
  // 100-byte name with no terminator becomes a 100-character text.
  const void* nul = std::memchr(p, 0, limit);
  size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : limit;
  return {reinterpret_cast<const char*>(p), n};
}

// The span claims 8 bytes at p, so callers must point at a date with 8 bytes behind it in their
// buffer.
std::span<const uint8_t, 8> Date8(const uint8_t* p) { return std::span<const uint8_t, 8>(p, 8); }
std::span<uint8_t, 8> Date8(uint8_t* p) { return std::span<uint8_t, 8>(p, 8); }


// Lengths are stored as u16, so 65535 passes and 65536 raises BadArea.
uint16_t CheckedLength(size_t n) {
  if (n > 0xFFFF) Raise(VKR_BADAREA);
  return static_cast<uint16_t>(n);
}

Bytes EncodeProvider(const CVKRUser& u) {
  const CVKRKeyProvider& kp = u.m_keyProvider;
  // An absent provider is encoded as an empty field, and DecodeProvider reads that zero length
  // back as no provider.
  if (kp.data.empty()) return {};
  Bytes out(CVKRKeyProvider::kFixedSize + kp.data.size());
  // Checking the whole field's size also keeps the data size below 65536, so the u16 data length
  // stored below loses nothing.
  CheckedLength(out.size());
  StoreLE16(out.data() + 0, 1);
  StoreLE16(out.data() + 2, 7);
  StoreLE16(out.data() + kProviderLength, static_cast<uint16_t>(kp.data.size()));
  StoreLE16(out.data() + kProviderCarried, kp.carried);
  std::copy(kp.classId.begin(), kp.classId.end(), out.begin() + kProviderClassId);
  std::copy(kp.carriedBytes.begin(), kp.carriedBytes.end(), out.begin() + kProviderCarriedBytes);
  std::copy(kp.data.begin(), kp.data.end(), out.begin() + CVKRKeyProvider::kFixedSize);
  return out;
}

void DecodeProvider(std::span<const uint8_t> field, CVKRUser& u) {
  // The provider is reset to its defaults first, so an empty field leaves no provider data and
  // m_hasKeyProvider false.
  u.m_hasKeyProvider = !field.empty();
  u.m_keyProvider = CVKRKeyProvider{};
  if (field.empty()) return;
  if (field.size() < CVKRKeyProvider::kFixedSize) Raise(VKR_BADAREA);
  const uint8_t* p = field.data();
  const size_t length = LoadLE16(p + kProviderLength);
  // For example, a declared data length of 10 requires the field to be exactly kFixedSize + 10
  // bytes; any other size raises BadArea.
  if (CVKRKeyProvider::kFixedSize + length != field.size()) Raise(VKR_BADAREA);
  CVKRKeyProvider& kp = u.m_keyProvider;
  kp.word0 = LoadLE16(p);
  kp.word2 = LoadLE16(p + 2);
  kp.carried = LoadLE16(p + kProviderCarried);
  std::copy_n(p + kProviderClassId, kp.classId.size(), kp.classId.begin());
  std::copy_n(p + kProviderCarriedBytes, kp.carriedBytes.size(), kp.carriedBytes.begin());
  kp.data.assign(p + CVKRKeyProvider::kFixedSize, p + field.size());
}

// Appends the variable fields behind a fixed part and stores their lengths.
Bytes Assemble(size_t fixed, size_t lengthsAt, const std::vector<const Bytes*>& fields) {
  // The length table at lengthsAt must have 2 bytes per field inside the fixed part; field i's
  // length goes at lengthsAt + 2i, so in the user record field 11's length is at 342.
  size_t total = fixed;
  for (const Bytes* f : fields) total += f->size();
  // The fixed part is sized first, and the caller fills it after the return; the fields follow it
  // in table order, and reserve sizes the buffer once for all of them.
  Bytes out(fixed);
  out.reserve(total);
  for (size_t i = 0; i < fields.size(); ++i) {
    StoreLE16(out.data() + lengthsAt + 2 * i, CheckedLength(fields[i]->size()));
    out.insert(out.end(), fields[i]->begin(), fields[i]->end());
  }
  return out;
}

// Splits the variable part behind a fixed part by the stored lengths.
std::vector<std::span<const uint8_t>> Split(std::span<const uint8_t> payload, size_t fixed,
                                            size_t lengthsAt, size_t count) {
  // The whole fixed part must be present before the table inside it is read. For example, with 50
  // bytes left after the earlier fields, a stored length of 50 fits and 51 raises BadArea; bytes
  // after the last field are not checked.
  if (payload.size() < fixed) Raise(VKR_BADAREA);
  std::vector<std::span<const uint8_t>> out;
  size_t at = fixed;
  for (size_t i = 0; i < count; ++i) {
    const size_t n = LoadLE16(payload.data() + lengthsAt + 2 * i);
    if (n > payload.size() - at) Raise(VKR_BADAREA);
    out.push_back(payload.subspan(at, n));
    at += n;
  }
  return out;
}

}  // namespace

bool CVKRUserId::IsZero() const {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The text goes through the base Set and is then upper-cased in place, so the name this stores is
// upper case whatever the caller passed.
void CVKRUserName::Set(std::string_view text) {
  CVKRText::Set(text);
  m_text = orv::ToUpper(m_text);
}

CVKRUser::CVKRUser() = default;

// Members are assigned one by one in place, so when a date raises Validate the members before it
// already hold their new values; iZero300 and iZero302 are not read.
void CVKRUser::SetFromPublic(const tdVKRUSER& pub) {
  const uint8_t* p = Bytes8(&pub);
  // Each text ends with its field: a name of 100 characters does not run on
  // into the description, nor the description into the identifier.
  m_name.Set(TextAt(p + PUB(szName), sizeof pub.szName));
  m_description.Set(TextAt(p + PUB(szDescription), sizeof pub.szDescription));
  m_userId.SetBytes(std::span<const uint8_t, CVKRUserId::kSize>(p + PUB(tUserId), CVKRUserId::kSize));
  m_creation.Set(LoadLE16(p + PUB(iCreation)));
  m_class.Set(LoadLE16(p + PUB(iClass)));
  m_flag224 = LoadLE16(p + PUB(iFlag224));
  m_lastLogon.SetBytes(Date8(p + PUB(dtLastLogon)));
  m_date2.SetBytes(Date8(p + PUB(dtDate2)));
  m_keyPairDate.SetBytes(Date8(p + PUB(dtKeyPair)));
  m_created.SetBytes(Date8(p + PUB(dtCreated)));
  m_passwordSet.SetBytes(Date8(p + PUB(dtPasswordSet)));
  m_disabled.Set(LoadLE16(p + PUB(bDisabled)));
  m_dosLoggable.Set(LoadLE16(p + PUB(bDosLoggable)));
  m_rights.Set(LoadLE32(p + PUB(lRights)));
  m_maxLife.Set(LoadLE16(p + PUB(iMaxLife)));
  m_minLife.Set(LoadLE16(p + PUB(iMinLife)));
  m_prompt.Set(LoadLE16(p + PUB(iPrompt)));
  m_grace.Set(LoadLE16(p + PUB(iGrace)));
  m_minLen.Set(LoadLE16(p + PUB(iMinLen)));
  m_history.Set(LoadLE16(p + PUB(iHistory)));
  m_caseSensitive.Set(LoadLE16(p + PUB(bCaseSensitive)));
  m_oneTime.Set(LoadLE16(p + PUB(bOneTime)));
  m_flag292.Set(LoadLE16(p + PUB(bFlag292)));
  m_alpha.Set(LoadLE16(p + PUB(bAlpha)));
  m_mixed.Set(LoadLE16(p + PUB(bMixed)));
  m_adminReset.Set(LoadLE16(p + PUB(bAdminReset)));
  m_guestCount.Set(LoadLE16(p + PUB(iGuestCount)));
  m_field306 = LoadLE16(p + PUB(iField306));
  m_highChars.Set(LoadLE16(p + PUB(bHighChars)));
  m_driveLocks.Set(LoadLE32(p + PUB(lDriveLocks)));
  m_keySize = LoadLE16(p + PUB(iKeySize));
  // m_field316 comes only from the public struct; EncodeRecord does not store it, and offset 318
  // of the record holds the export flag.
  m_field316 = LoadLE16(p + PUB(iField316));
}

// Writes every field of the public struct, with the history narrowed to 16 bits.
void CVKRUser::GetPublic(tdVKRUSER* pub) const {
  uint8_t* p = Bytes8(pub);
  StoreFixedText(p + PUB(szName), sizeof pub->szName, m_name.Get());
  StoreFixedText(p + PUB(szDescription), sizeof pub->szDescription, m_description.Get());
  std::copy(m_userId.bytes.begin(), m_userId.bytes.end(), p + PUB(tUserId));
  StoreLE16(p + PUB(iCreation), m_creation.Get());
  StoreLE16(p + PUB(iClass), m_class.Get());
  StoreLE16(p + PUB(iFlag224), static_cast<uint16_t>(m_flag224));
  m_lastLogon.GetBytes(Date8(p + PUB(dtLastLogon)));
  m_date2.GetBytes(Date8(p + PUB(dtDate2)));
  m_keyPairDate.GetBytes(Date8(p + PUB(dtKeyPair)));
  m_created.GetBytes(Date8(p + PUB(dtCreated)));
  m_passwordSet.GetBytes(Date8(p + PUB(dtPasswordSet)));
  StoreLE16(p + PUB(bDisabled), static_cast<uint16_t>(m_disabled.Get()));
  StoreLE16(p + PUB(bDosLoggable), static_cast<uint16_t>(m_dosLoggable.Get()));
  StoreLE32(p + PUB(lRights), m_rights.Get());
  StoreLE16(p + PUB(iMaxLife), m_maxLife.Get());
  StoreLE16(p + PUB(iMinLife), m_minLife.Get());
  StoreLE16(p + PUB(iPrompt), m_prompt.Get());
  StoreLE16(p + PUB(iGrace), m_grace.Get());
  StoreLE16(p + PUB(iMinLen), m_minLen.Get());
  StoreLE16(p + PUB(iHistory), static_cast<uint16_t>(m_history.Get()));
  StoreLE16(p + PUB(bCaseSensitive), static_cast<uint16_t>(m_caseSensitive.Get()));
  StoreLE16(p + PUB(bOneTime), static_cast<uint16_t>(m_oneTime.Get()));
  StoreLE16(p + PUB(bFlag292), static_cast<uint16_t>(m_flag292.Get()));
  StoreLE16(p + PUB(bAlpha), static_cast<uint16_t>(m_alpha.Get()));
  StoreLE16(p + PUB(bMixed), static_cast<uint16_t>(m_mixed.Get()));
  StoreLE16(p + PUB(bAdminReset), static_cast<uint16_t>(m_adminReset.Get()));
  // These two words have no member behind them and are always written as 0.
  StoreLE16(p + PUB(iZero300), 0);
  StoreLE16(p + PUB(iZero302), 0);
  StoreLE16(p + PUB(iGuestCount), m_guestCount.Get());
  StoreLE16(p + PUB(iField306), m_field306);
  StoreLE16(p + PUB(bHighChars), static_cast<uint16_t>(m_highChars.Get()));
  StoreLE32(p + PUB(lDriveLocks), m_driveLocks.Get());
  StoreLE16(p + PUB(iKeySize), m_keySize);
  StoreLE16(p + PUB(iField316), static_cast<uint16_t>(m_field316));
}

Bytes CVKRUser::EncodeRecord(bool exportRecord) const {
  // The provider and the empty field are locals because fields keeps only pointers, so they must
  // live until Assemble has copied them.
  const Bytes provider = EncodeProvider(*this);
  const Bytes empty;
  std::vector<const Bytes*> fields;
  // Field 0 is the public key, field 7 the logon keys and field 11 the key provider; the other
  // indices take the wrapped value that their table entry names, or an empty field when that entry
  // is 0.
  for (size_t i = 0; i < kRecordFields; ++i) {
    if (kRecordFieldW[i]) fields.push_back(&W(kRecordFieldW[i]));
    else if (i == 0) fields.push_back(&m_publicKey);
    else if (i == 11) fields.push_back(&provider);
    else if (i == 7) fields.push_back(&m_logonKeys);
    else fields.push_back(&empty);
  }
  // Assemble returns the fixed part with only the lengths filled in, so the fixed fields are
  // written after it.
  Bytes out = Assemble(kRecordFixed, rec::kLengths, fields);
  uint8_t* p = out.data();
  StoreFixedText(p + rec::kName, 100, m_name.Get());
  StoreFixedText(p + rec::kDescription, 100, m_description.Get());
  std::copy(m_userId.bytes.begin(), m_userId.bytes.end(), p + rec::kUserId);
  StoreLE16(p + rec::kCreation, m_creation.Get());
  StoreLE16(p + rec::kClass, m_class.Get());
  StoreLE16(p + rec::kFlag224, static_cast<uint16_t>(m_flag224));
  const CVKRDate* dates[5] = {&m_lastLogon, &m_date2, &m_keyPairDate, &m_created, &m_passwordSet};
  // The dates go to 226, 234, 242, 250 and 258, in the order last logon, date2, key pair, created,
  // password set.
  for (size_t i = 0; i < 5; ++i) dates[i]->GetBytes(Date8(p + rec::kDates + 8 * i));
  StoreLE16(p + rec::kDisabled, static_cast<uint16_t>(m_disabled.Get()));
  StoreLE16(p + rec::kDosLoggable, static_cast<uint16_t>(m_dosLoggable.Get()));
  StoreLE32(p + rec::kRights, m_rights.Get());
  StoreLE16(p + rec::kMaxLife, m_maxLife.Get());
  StoreLE16(p + rec::kMinLife, m_minLife.Get());
  StoreLE16(p + rec::kPrompt, m_prompt.Get());
  StoreLE16(p + rec::kGrace, m_grace.Get());
  StoreLE16(p + rec::kMinLen, m_minLen.Get());
  // The history takes four bytes here, against 16 bits in the public struct.
  StoreLE32(p + rec::kHistory, m_history.Get());
  StoreLE16(p + rec::kCaseSensitive, static_cast<uint16_t>(m_caseSensitive.Get()));
  StoreLE16(p + rec::kOneTime, static_cast<uint16_t>(m_oneTime.Get()));
  StoreLE16(p + rec::kFlag292, static_cast<uint16_t>(m_flag292.Get()));
  StoreLE16(p + rec::kAlpha, static_cast<uint16_t>(m_alpha.Get()));
  StoreLE16(p + rec::kMixed, static_cast<uint16_t>(m_mixed.Get()));
  StoreLE16(p + rec::kAdminReset, static_cast<uint16_t>(m_adminReset.Get()));
  StoreLE16(p + rec::kGuestCount, m_guestCount.Get());
  StoreLE16(p + rec::kField306, m_field306);
  StoreLE16(p + rec::kHighChars, static_cast<uint16_t>(m_highChars.Get()));
  StoreLE32(p + rec::kDriveLocks, m_driveLocks.Get());
  StoreLE16(p + rec::kKeySize, m_keySize);
  // DecodeRecord does not read this export flag back.
  StoreLE16(p + rec::kExport, exportRecord ? 1 : 0);
  return out;
}

void CVKRUser::DecodeRecord(std::span<const uint8_t> payload) {
  // Because decoding goes into a copy, a raise from Split, a date or the provider leaves *this as
  // it was.
  CVKRUser decoded(*this);  // all or nothing
  decoded.DecodeRecordInto(payload);
  *this = std::move(decoded);
}

void CVKRUser::DecodeRecordInto(std::span<const uint8_t> payload) {
  // Split runs first so that a payload shorter than kRecordFixed raises BadArea before any fixed
  // field is read.
  const auto fields = Split(payload, kRecordFixed, rec::kLengths, kRecordFields);
  const uint8_t* p = payload.data();
  m_name.Set(LoadFixedText(p + rec::kName, 100));
  m_description.Set(LoadFixedText(p + rec::kDescription, 100));
  m_userId.SetBytes(std::span<const uint8_t, CVKRUserId::kSize>(p + rec::kUserId, CVKRUserId::kSize));
  m_creation.Set(LoadLE16(p + rec::kCreation));
  m_class.Set(LoadLE16(p + rec::kClass));
  m_flag224 = LoadLE16(p + rec::kFlag224);
  CVKRDate* dates[5] = {&m_lastLogon, &m_date2, &m_keyPairDate, &m_created, &m_passwordSet};
  // A stored date out of range raises Validate here, and that discards the whole decode.
  for (size_t i = 0; i < 5; ++i) dates[i]->SetBytes(Date8(p + rec::kDates + 8 * i));
  m_disabled.Set(LoadLE16(p + rec::kDisabled));
  m_dosLoggable.Set(LoadLE16(p + rec::kDosLoggable));
  m_rights.Set(LoadLE32(p + rec::kRights));
  m_maxLife.Set(LoadLE16(p + rec::kMaxLife));
  m_minLife.Set(LoadLE16(p + rec::kMinLife));
  m_prompt.Set(LoadLE16(p + rec::kPrompt));
  m_grace.Set(LoadLE16(p + rec::kGrace));
  m_minLen.Set(LoadLE16(p + rec::kMinLen));
  m_history.Set(LoadLE32(p + rec::kHistory));
  m_caseSensitive.Set(LoadLE16(p + rec::kCaseSensitive));
  m_oneTime.Set(LoadLE16(p + rec::kOneTime));
  m_flag292.Set(LoadLE16(p + rec::kFlag292));
  m_alpha.Set(LoadLE16(p + rec::kAlpha));
  m_mixed.Set(LoadLE16(p + rec::kMixed));
  m_adminReset.Set(LoadLE16(p + rec::kAdminReset));
  m_guestCount.Set(LoadLE16(p + rec::kGuestCount));
  m_field306 = LoadLE16(p + rec::kField306);
  m_highChars.Set(LoadLE16(p + rec::kHighChars));
  m_driveLocks.Set(LoadLE32(p + rec::kDriveLocks));
  m_keySize = LoadLE16(p + rec::kKeySize);
  m_publicKey.assign(fields[0].begin(), fields[0].end());
  for (size_t i = 0; i < kRecordFields; ++i)
    if (kRecordFieldW[i]) W(kRecordFieldW[i]).assign(fields[i].begin(), fields[i].end());
  m_logonKeys.assign(fields[7].begin(), fields[7].end());
  // The provider is decoded last, and its own size checks can still raise after every other field
  // has decoded into the copy.
  DecodeProvider(fields[11], *this);
}

// Only the name, identifier, three flags and the wrapped values of kMiniFieldW are written; the
// description, dates, rights and the rest stay out of the mini form.
Bytes CVKRUser::EncodeMini() const {
  std::vector<const Bytes*> fields;
  for (int w : kMiniFieldW) fields.push_back(&W(w));
  Bytes out = Assemble(kMiniFixed, mini::kLengths, fields);
  uint8_t* p = out.data();
  StoreFixedText(p + mini::kName, 100, m_name.Get());
  std::copy(m_userId.bytes.begin(), m_userId.bytes.end(), p + mini::kUserId);
  StoreLE16(p + mini::kCaseSensitive, static_cast<uint16_t>(m_caseSensitive.Get()));
  StoreLE16(p + mini::kAdminReset, static_cast<uint16_t>(m_adminReset.Get()));
  StoreLE16(p + mini::kDisabled, static_cast<uint16_t>(m_disabled.Get()));
  return out;
}

void CVKRUser::DecodeMini(std::span<const uint8_t> payload) {
  // Members that the mini form lacks keep the values *this already had, since decoding starts from
  // a copy of it.
  CVKRUser decoded(*this);
  decoded.DecodeMiniInto(payload);
  *this = std::move(decoded);
}

void CVKRUser::DecodeMiniInto(std::span<const uint8_t> payload) {
  const auto fields = Split(payload, kMiniFixed, mini::kLengths, kMiniFields);
  const uint8_t* p = payload.data();
  m_name.Set(LoadFixedText(p + mini::kName, 100));
  m_userId.SetBytes(std::span<const uint8_t, CVKRUserId::kSize>(p + mini::kUserId, CVKRUserId::kSize));
  m_caseSensitive.Set(LoadLE16(p + mini::kCaseSensitive));
  m_adminReset.Set(LoadLE16(p + mini::kAdminReset));
  m_disabled.Set(LoadLE16(p + mini::kDisabled));
  // Every mini variable field is a wrapped value, so the table alone fills them.
  for (size_t i = 0; i < kMiniFields; ++i) W(kMiniFieldW[i]).assign(fields[i].begin(), fields[i].end());
}

// Only the five listed classes can be kept in the mini form, and only with a non-zero DOS-loggable
// flag; any other class gives false.
bool CVKRUser::KeptInMini() const {
  switch (m_class.Get()) {
    case VKR_CLASS_SUPER:
    case VKR_CLASS_PRIMARY:
    case VKR_CLASS_SECONDARY:
    case VKR_CLASS_GUEST:
    case VKR_CLASS_INTERNAL:
      return m_dosLoggable.Get() != 0;
    default:
      return false;
  }
}

}  // namespace vkr
