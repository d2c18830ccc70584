/*
 * Keeps a label at the start of a file: a fixed header, an RSA signature, then an encoded ACL
 * block, before the file's data offset. CVKRLabel holds the parsed header, signature, ACL entries
 * and a 16-byte file key, with m_keyKnown marking a key made by this object rather than unwrapped
 * from an entry. New, AddEntry and MakeKey draw a random key and encrypt it under each member's
 * public key. Sign drops deleted users, digests header and ACL and signs with the current user's
 * private key. Write stores the three parts; Read and Parse read them back and check the signature
 * with the writer's public key.
 */
#include "core/labels/label.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <functional>

#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/base/strings.h"
#include "core/crypto/der.h"
#include "core/crypto/handle_registry.h"
#include "core/crypto/key_lookup.h"
#include "core/crypto/random.h"
#include "core/crypto/rsa_cipher.h"
#include "core/crypto/wipe.h"
#include "core/storage/databases.h"
#include "core/storage/storage_host.h"
#include "platform/file.h"
#include "platform/settings.h"

namespace vkr {

using namespace labelfmt;

namespace {

// Settings path under the local-machine hive that holds the workstation text read by
// WorkstationText and written by SetWorkstationText.
constexpr const char* kLibraryKey = "Software\\Quorvane\\Orvessa\\VKR\\";
constexpr const char* kLabelInfoValue = "LabelInfo";
// A stored text this long or longer is passed over for the fallback, and SetWorkstationText
// refuses it, so both sides keep the same limit.
constexpr size_t kLabelInfoBuffer = 300;
constexpr uint32_t kDefaultInfoText = 1503;
constexpr size_t kMaxFileName = 260;
// Each listed name takes a fixed slot of this many bytes in ListNames' buffer; the name is cut to
// 99 characters before it is stored.
constexpr size_t kNameSlot = 100;

// One public-key operation on a whole block into the library's result buffer.
std::vector<uint8_t> RsaOp(const crypto::RsaKeyHandle* key, uint16_t method, bool encrypt,
                           const uint8_t* in, size_t n) {
  // The block's length fields are 16-bit, so a longer input is refused rather than cut short by
  // the cast below.
  if (n > UINT16_MAX) Raise(VKR_BADAREA);
  std::vector<uint8_t> out(kRsaBuffer);
  tdVKRCRYPT block{};
  block.pInput = const_cast<uint8_t*>(in);
  block.iInputLength = static_cast<uint16_t>(n);
  block.pOutput = out.data();
  block.iOutputCapacity = static_cast<uint16_t>(out.size());
  // On failure whatever the operation wrote into the buffer is wiped before the exception goes on.
  try {
    crypto::RsaBlockCrypt(block, method, encrypt, key);
  } catch (...) {
    crypto::Wipe(out.data(), out.size());
    throw;
  }
  out.resize(block.iOutputLength);
  return out;
}

const CVKRUser& CurrentUser() {
  // VKR_NOIANDA covers both a missing storage host and a host with nobody logged on.
  const CVKRUser* user = HasStorageHost() ? Host().LoggedOnUser() : nullptr;
  if (!user) Raise(VKR_NOIANDA);
  return *user;
}

Date Now() {
  Date d;
  CVKRDate::Now().GetBytes(d);
  return d;
}

// The workstation's deleted users; none when the session keeps no list.
std::vector<UserIdentifier> DeletedUsers() {
  if (!HasStorageHost()) return {};
  SessionDatabase* db = Host().Database(DatabaseKind::kDeleteList);
  if (!db || !db->IsOpen()) return {};
  return DeleteListDatabase().LoadIdentifiers();
}

// Every byte difference is OR-ed in, so the loop always runs over all n bytes whatever the first
// mismatch.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// Clears a key copy whatever happens.
struct KeyWipe {
  uint8_t* p;
  size_t n;
  ~KeyWipe() { crypto::Wipe(p, n); }
};

// Only one hook is held; ScopedFileOverride calls it only when one is installed.
FileOverride* g_override = nullptr;

using ReadAtFn = std::function<size_t(uint64_t, uint8_t*, size_t)>;

}  // namespace

void RegisterLabel(const CVKRLabel* label) { crypto::RegisterHandle(label, crypto::HandleKind::kLabel); }
void UnregisterLabel(const CVKRLabel* label) { crypto::UnregisterHandle(label, crypto::HandleKind::kLabel); }
bool IsLiveLabel(const void* label) { return crypto::IsLiveHandle(label, crypto::HandleKind::kLabel); }

void InstallFileOverride(FileOverride* hook) { g_override = hook; }

// Set on construction and Reset on destruction bracket the file access in Read and Write, which
// build this object only for paths opened by name (handle -1).
ScopedFileOverride::ScopedFileOverride(std::string path) : path_(std::move(path)) {
  if (g_override) g_override->Set(path_);
}
ScopedFileOverride::~ScopedFileOverride() {
  if (g_override) g_override->Reset(path_);
}

// ---- The object -------------------------------------------------------------

CVKRLabel::CVKRLabel() {
  m_header.labelType = kTypeKeyed;
  m_header.method = VKR_METHOD_RC4;
  m_header.infoText = WorkstationText();
  m_header.writeDate = m_header.creationDate = m_header.fileDate = Now();
}

CVKRLabel::~CVKRLabel() { ClearFileKey(); }

void CVKRLabel::ClearFileKey() {
  // Only the bytes are zeroed; with m_keyKnown false, Keys and AddEntry unwrap the current user's
  // copy from the ACL instead of using m_fileKey.
  crypto::Wipe(m_fileKey.data(), m_fileKey.size());
  m_keyKnown = false;
}

std::string CVKRLabel::WorkstationText() {
  // The string resource is the fallback; a stored value replaces it only if shorter than
  // kLabelInfoBuffer and free of embedded NULs, so a 300-character value is passed over.
  const char* fallback = LoadString(kDefaultInfoText);
  std::string text = fallback ? fallback : "";
  if (auto key = orv::SettingsKey::OpenExisting(orv::Hive::kLocalMachine, kLibraryKey)) {
    auto value = key->QueryString(kLabelInfoValue);
    if (value && value->size() < kLabelInfoBuffer && value->find('\0') == std::string::npos) text = *value;
  }
  return text;
}

bool CVKRLabel::SetWorkstationText(std::string_view text) {
  // A text the reader would pass over for the library's own is refused, not
  // stored as if it had been taken.
  if (text.size() >= kLabelInfoBuffer) return false;
  auto key = orv::SettingsKey::Open(orv::Hive::kLocalMachine, kLibraryKey);
  return key && key->SetString(kLabelInfoValue, text);
}

// ---- Keys -----------------------------------------------------------------

void CVKRLabel::WrapFor(CVKRAclEntry& entry) {
  // The entry's user record supplies the public key and key-pair date; the file key is encrypted
  // under that key, and the entry records the date of the key used.
  CVKRUser user;
  user.m_userId.bytes = entry.id;
  UserDatabase().ReadUser(user, true);
  crypto::RsaKeyHandle key = crypto::DecodePublicKeyBer(user.m_publicKey.data(), user.m_publicKey.size());
  Date keyDate;
  user.m_keyPairDate.GetBytes(keyDate);
  entry.wrappedKey = RsaOp(&key, VKR_METHOD_RSA_PUBLIC, true, m_fileKey.data(), m_fileKey.size());
  entry.keyDate = keyDate;
}

void CVKRLabel::MakeKey() {
  ClearFileKey();
  std::array<uint8_t, kIvSize> iv;
  // Key and IV are drawn before any wrapping; the IV reaches the header only once every entry has
  // been wrapped.
  crypto::SessionRandom().Fill(m_fileKey.data(), m_fileKey.size());
  crypto::SessionRandom().Fill(iv.data(), iv.size());
  // Every entry gets the new key, or none does.
  std::vector<CVKRAclEntry> wrapped = m_acl;
  // Wrapping works on a copy, so on failure m_acl keeps its old wrapped keys while the new file
  // key is wiped and m_keyKnown is false.
  try {
    for (CVKRAclEntry& e : wrapped) WrapFor(e);
  } catch (...) {
    ClearFileKey();
    throw;
  }
  m_acl = std::move(wrapped);
  m_header.iv = iv;
  // domestic is recomputed because the method may have changed since the last key was made.
  m_header.domestic = IsDomesticMethod(m_header.method) ? 1 : 0;
  m_keyKnown = true;
}

void CVKRLabel::ResetKey() { MakeKey(); }

// A user entry is returned as soon as it is found; a recovery entry, the last one matching, only
// when no user entry exists; with neither, VKR_NOTFOUND.
const CVKRAclEntry& CVKRLabel::FindEntry(const UserIdentifier& id) const {
  const CVKRAclEntry* recovery = nullptr;
  for (const CVKRAclEntry& e : m_acl) {
    if (e.id != id) continue;
    if (e.type == kEntryUser) return e;
    if (e.type == kEntryRecovery) recovery = &e;
  }
  if (!recovery) Raise(VKR_NOTFOUND);
  return *recovery;
}

std::array<uint8_t, 16> CVKRLabel::UnwrapForCurrentUser() const {
  const CVKRUser& user = CurrentUser();
  const CVKRAclEntry& e = FindEntry(user.m_userId.bytes);
  // An empty wrapped key, as left on every entry by a switch to the rule type, is reported as
  // VKR_NOAREA.
  if (e.wrappedKey.empty()) Raise(VKR_NOAREA);
  if (e.id != user.m_userId.bytes) Raise(VKR_NOTCURRENT);
  const crypto::RsaKeyHandle* key = crypto::RequireCurrentUserPrivateKey();
  std::vector<uint8_t> out = RsaOp(key, VKR_METHOD_RSA_PRIVATE, false, e.wrappedKey.data(), e.wrappedKey.size());
  // The decrypted bytes are wiped on every exit, including the raise below; any length but 16
  // counts as a bad signature with reason 0.
  KeyWipe wipe{out.data(), out.size()};
  if (out.size() != 16) Raise(VKR_BADSIGNATURE, 0);
  std::array<uint8_t, 16> k;
  std::memcpy(k.data(), out.data(), k.size());
  return k;
}

std::array<uint8_t, 32> CVKRLabel::Keys() const {
  // The key this object made itself is at hand for any user who holds an
  // entry for it; anybody else must open a wrapped copy.
  std::array<uint8_t, 16> key;
  // Even with the key at hand, the current user's entry must carry a wrapped key; FindEntry raises
  // VKR_NOTFOUND when there is no entry at all.
  if (m_keyKnown) {
    if (FindEntry(CurrentUser().m_userId.bytes).wrappedKey.empty()) Raise(VKR_NOAREA);
    key = m_fileKey;
  } else {
    key = UnwrapForCurrentUser();
  }
  // Bytes 0 to 15 of the result are the file key and bytes 16 to 31 the header's IV.
  std::array<uint8_t, 32> out;
  std::memcpy(out.data(), key.data(), 16);
  std::memcpy(out.data() + 16, m_header.iv.data(), 16);
  crypto::Wipe(key.data(), key.size());
  return out;
}

// ---- Signing ----------------------------------------------------------------

void CVKRLabel::Sign() {
  // Entries of users on the workstation's delete list are removed from m_acl for good, not just
  // left out of the signed block.
  std::vector<UserIdentifier> deleted = DeletedUsers();
  std::vector<CVKRAclEntry> kept;
  kept.reserve(m_acl.size());
  for (CVKRAclEntry& e : m_acl) {
    if (!IsDeletedUser(deleted, e.id)) kept.push_back(std::move(e));
  }
  m_acl = std::move(kept);
  m_aclBlock = EncodeAcl(m_acl);
  // Every field the digest covers is current before it is taken.
  m_header.aclCount = static_cast<uint16_t>(m_acl.size());
  m_header.aclLength = static_cast<uint16_t>(m_aclBlock.size());
  auto header = EncodeHeader(m_header);
  // The digest covers the encoded header and the ACL block and is signed with the current user's
  // private key.
  m_digest = Digest(header, m_aclBlock);
  const crypto::RsaKeyHandle* key = crypto::RequireCurrentUserPrivateKey();
  std::vector<uint8_t> signature = RsaOp(key, VKR_METHOD_RSA_PRIVATE, true, m_digest.data(), m_digest.size());
  if (signature.size() > UINT16_MAX) Raise(VKR_BADAREA);
  m_signature = std::move(signature);
  m_header.signatureLength = static_cast<uint16_t>(m_signature.size());
  // The data offset is recomputed from the old one and the label's new total length: header plus
  // signature plus ACL block.
  m_header.dataOffset = SizeDataOffset(m_header.dataOffset, kHeaderSize + m_signature.size() + m_aclBlock.size());
}

// Signing first makes the returned header carry the current ACL count, lengths and data offset;
// Write relies on this.
std::array<uint8_t, kHeaderSize> CVKRLabel::Info() {
  Sign();
  return EncodeHeader(m_header);
}

void CVKRLabel::VerifySignature(std::span<const uint8_t, kHeaderSize> header, std::span<const uint8_t> acl) {
  // Any lookup or decode failure, from the library or the database, becomes VKR_BADSIGNATURE with
  // kReasonUnknownWriter.
  crypto::RsaKeyHandle key;
  try {
    std::string name = UserDatabase().NameForIdentifier(m_header.writer);
    std::vector<uint8_t> ber = UserDatabase().PublicKeyForName(name);
    if (ber.empty()) Raise(VKR_NOTFOUND);
    key = crypto::DecodePublicKeyBer(ber.data(), ber.size());
  } catch (const CVKRException&) {
    Raise(VKR_BADSIGNATURE, kReasonUnknownWriter);
  } catch (const CDBException&) {
    Raise(VKR_BADSIGNATURE, kReasonUnknownWriter);
  }
  // The digest is taken over the bytes as read, not over a re-encoding, and is kept in m_digest.
  m_digest = Digest(header, acl);
  // A signature that does not open with the writer's key is as bad as one
  // over other bytes.
  std::vector<uint8_t> opened;
  try {
    opened = RsaOp(&key, VKR_METHOD_RSA_PUBLIC, false, m_signature.data(), m_signature.size());
  } catch (const CVKRException&) {
    Raise(VKR_BADSIGNATURE, 0);
  }
  if (opened.size() != m_digest.size() || !SameBytes(opened.data(), m_digest.data(), m_digest.size())) {
    Raise(VKR_BADSIGNATURE, 0);
  }
}

// ---- Reading and writing ------------------------------------------------------

namespace {

// Reads exactly n bytes at offset, or fails as a label cut short.
std::vector<uint8_t> ReadPart(const ReadAtFn& read, uint64_t offset, size_t n) {
  std::vector<uint8_t> b(n);
  // A short read raises VKR_NOLABEL; a zero-length part is never read.
  if (n && read(offset, b.data(), n) < n) Raise(VKR_NOLABEL, 0);
  return b;
}

// A header that is not ours: a file of the old format, a self-decrypting
// executable, or simply no label.
[[noreturn]] void RaiseForeign(const std::array<uint8_t, kHeaderSize>& h, const ReadAtFn& read) {
  // Checked in order: the old format, then an executable whose 100-byte tail at its end, if at
  // least 38 bytes arrive, holds the eight-byte marker at offset 30.
  if (IsOldFormat(h)) Raise(VKR_NOLABEL, kReasonOldFormat);
  if (h[0] == 'M' && h[1] == 'Z') {
    if (uint64_t end = ExecutableEnd(std::span<const uint8_t, 6>(h.data(), 6))) {
      uint8_t tail[100];
      size_t n = read(end, tail, sizeof tail);
      if (n >= 38 && std::memcmp(tail + 30, "VIDUDURU", 8) == 0) Raise(VKR_NOLABEL, kReasonSelfDecrypting);
    }
  }
  Raise(VKR_NOLABEL, 0);
}

}  // namespace

// Parse checks the magic and the data offset against the real file size; ParseRelayed skips the
// magic, passes UINT64_MAX as the size and always verifies.
void CVKRLabel::Parse(std::span<const uint8_t> bytes, uint64_t fileSize, bool verify) {
  ParseFields(bytes, fileSize, verify, true);
}

void CVKRLabel::ParseRelayed(std::span<const uint8_t> bytes) { ParseFields(bytes, UINT64_MAX, true, false); }

void CVKRLabel::ParseFields(std::span<const uint8_t> bytes, uint64_t fileSize, bool verify, bool magic) {
  ClearFileKey();  // a key made here belongs to the label being replaced
  // Reads at or past the end return fewer bytes and never throw; the header check and ReadPart
  // turn a short count into VKR_NOLABEL.
  ReadAtFn read = [&](uint64_t offset, uint8_t* out, size_t n) -> size_t {
    if (offset >= bytes.size()) return 0;
    size_t take = std::min<uint64_t>(n, bytes.size() - offset);
    std::memcpy(out, bytes.data() + offset, take);
    return take;
  };
  std::array<uint8_t, kHeaderSize> raw;
  if (read(0, raw.data(), raw.size()) < raw.size()) Raise(VKR_NOLABEL, 0);
  if (magic && !HasMagic(raw)) RaiseForeign(raw, read);
  labelfmt::Header header = ParseHeader(raw);
  std::vector<uint8_t> signature = ReadPart(read, kHeaderSize, header.signatureLength);
  std::vector<uint8_t> acl = ReadPart(read, kHeaderSize + header.signatureLength, header.aclLength);
  if (acl.size() > kMaxAclBlock) Raise(VKR_BADAREA);
  // Everything is read, checked and decoded into locals first, so a malformed label raises with
  // the members other than the file key left as they were.
  const uint64_t labelEnd = kHeaderSize + signature.size() + acl.size();
  if (!DataOffsetValid(header.dataOffset, labelEnd, fileSize)) Raise(VKR_BADAREA);
  std::vector<CVKRAclEntry> entries = ParseAcl(acl);
  m_header = std::move(header);
  m_signature = std::move(signature);
  m_aclBlock = std::move(acl);
  m_acl = std::move(entries);
  // Verification runs after the members are replaced, so a bad signature raises with the parsed
  // label already in place.
  if (verify) VerifySignature(raw, m_aclBlock);
}

void CVKRLabel::Read(const std::string& path, int32_t handle) {
  orv::File file;
  std::optional<ScopedFileOverride> pass;
  if (handle == -1) {
    pass.emplace(path);
    if (file.TryOpen(path, orv::File::Access::kRead, orv::File::Disposition::kOpenExisting,
                     orv::File::Share::kDenyNone) != orv::FileCause::kNone) {
      Raise(VKR_NOLABEL, 0);
    }
  } else {
    file = orv::File::Borrow(handle, path);
  }
  uint64_t size;
  std::vector<uint8_t> bytes;
  try {
    size = file.Length();
    // The header names the lengths of the rest; both are 16-bit, so a label
    // is never more than the header and two 64 KiB parts.
    std::array<uint8_t, kHeaderSize> raw;
    size_t n = file.ReadAt(0, raw.data(), raw.size());
    if (n < raw.size()) Raise(VKR_NOLABEL, 0);
    size_t want = kHeaderSize;
    if (HasMagic(raw)) {
      // Only the label's own bytes are wanted: with a signature length of 128 and an ACL length of
      // 300 that is kHeaderSize plus 428, capped at the file size below.
      want += LoadLE16(raw.data() + kSignatureLength) + size_t{LoadLE16(raw.data() + kAclLength)};
    } else if (raw[0] == 'M' && raw[1] == 'Z') {
      uint64_t end = ExecutableEnd(std::span<const uint8_t, 6>(raw.data(), 6));
      if (end > 0 && end < size) {
        // Only the tail an executable's check looks at, in place.
        uint8_t tail[100];
        size_t t = file.ReadAt(end, tail, sizeof tail);
        if (t >= 38 && std::memcmp(tail + 30, "VIDUDURU", 8) == 0) Raise(VKR_NOLABEL, kReasonSelfDecrypting);
      }
      // A header with neither the magic nor the executable mark falls through with only the header
      // read, and Parse's foreign check tells the old format from no label.
      Raise(VKR_NOLABEL, 0);
    }
    bytes.resize(std::min<uint64_t>(want, size));
    std::memcpy(bytes.data(), raw.data(), raw.size());
    if (bytes.size() > raw.size()) {
      // A short read shrinks the buffer to what arrived, leaving Parse to report the label cut
      // short.
      bytes.resize(raw.size() + file.ReadAt(raw.size(), bytes.data() + raw.size(), bytes.size() - raw.size()));
    }
  } catch (const orv::FileError&) {
    // File errors while reading become VKR_NOLABEL, like a file without a label.
    Raise(VKR_NOLABEL, 0);
  }
  Parse(bytes, size, true);
}

void CVKRLabel::Write(const std::string& path, int32_t handle) {
  const CVKRUser& user = CurrentUser();
  // Writer and write date are set before Info signs, so the new header carries both.
  m_header.writer = user.m_userId.bytes;
  m_header.writeDate = Now();
  auto header = Info();
  orv::File file;
  std::optional<ScopedFileOverride> pass;
  try {
    if (handle == -1) {
      pass.emplace(path);
      file.Open(path, orv::File::Access::kReadWrite, orv::File::Disposition::kOpenExisting,
                orv::File::Share::kDenyNone);
    } else {
      file = orv::File::Borrow(handle, path);
    }
    // A file that already carries contents behind a label keeps them where
    // they are: the new label must fit before them.
    uint8_t current[kHeaderSize];
    const uint64_t length = file.Length();
    // Only a labelled file whose data offset lies inside the file fixes the offset; otherwise the
    // offset computed by Sign is kept.
    if (file.ReadAt(0, current, sizeof current) == sizeof current &&
        HasMagic(std::span<const uint8_t, kHeaderSize>(current, kHeaderSize))) {
      const uint32_t contents = LoadLE32(current + kDataOffset);
      if (contents < length) {
        const uint64_t end = kHeaderSize + m_signature.size() + m_aclBlock.size();
        // The old offset must be a multiple of kAlign and not before the new label's end: with a
        // label end of 600, an old offset of 512 raises VKR_BADAREA.
        if (contents % kAlign != 0 || end > contents) Raise(VKR_BADAREA);
        m_header.dataOffset = contents;
        // The header was encoded before the old offset was known, so its bytes are patched as well
        // as the field.
        StoreLE32(header.data() + kDataOffset, contents);
      }
    }
    file.Seek(0);
    file.Write(header.data(), header.size());
    file.Write(m_signature.data(), m_signature.size());
    file.Write(m_aclBlock.data(), m_aclBlock.size());
    // What lies between the label and the contents is padding: a label
    // written over a longer one leaves no stale bytes there.
    const uint64_t end = kHeaderSize + m_signature.size() + m_aclBlock.size();
    // Zeros run only to the smaller of data offset and file length, so a file shorter than the
    // offset is not lengthened.
    const uint64_t padEnd = std::min<uint64_t>(m_header.dataOffset, file.Length());
    if (padEnd > end) {
      std::vector<uint8_t> zeros(padEnd - end, 0);
      file.WriteAt(end, zeros.data(), zeros.size());
    }
    // A borrowed handle is left open for its owner.
    if (handle == -1) file.Close();
  } catch (const orv::FileError& e) {
    // The operating system's error code goes out cut to 16 bits as the reason.
    Raise(VKR_FILESYS, static_cast<uint16_t>(e.os_error()));
  }
}

// ---- Fields -------------------------------------------------------------------

void CVKRLabel::SetAutoEncrypt(uint32_t flag) {
  if (flag > 1) RaiseValidate(kFieldBool);
  m_header.autoEncrypt = static_cast<uint16_t>(flag);
}

void CVKRLabel::SetEncryption(uint16_t method) {
  if (!IsLabelMethod(method)) RaiseValidate(kFieldMethod);
  m_header.method = method;
  m_header.domestic = IsDomesticMethod(method) ? 1 : 0;
}

void CVKRLabel::SetCompression(uint16_t value) {
  if (value < 3101 || value > 3102) RaiseValidate(kFieldCompression);
  m_header.compression = value;
}

void CVKRLabel::SetType(uint16_t type) {
  if (type < 3200 || type > 3203) RaiseValidate(kFieldLabelType);
  // Setting the current type again does nothing, so no new key is made.
  if (type == m_header.labelType) return;
  m_header.labelType = type;
  // Switching to keyed makes a new key wrapped for every entry; switching to rule drops every
  // wrapped key and the file key; other types change only the field.
  if (type == kTypeKeyed) {
    MakeKey();
  } else if (type == kTypeRule) {
    for (CVKRAclEntry& e : m_acl) e.wrappedKey.clear();
    ClearFileKey();
  }
}

void CVKRLabel::CheckFileDate(std::span<const uint8_t, kDateSize> date) {
  CVKRDate d;
  d.SetBytes(date);
}

void CVKRLabel::SetFileName(std::string_view name) {
  if (name.size() > kMaxFileName) RaiseValidate(kFieldFileName);
  m_header.fileName.assign(name);
}

// ---- Users --------------------------------------------------------------------

void CVKRLabel::CheckCurrentUserMember() const { FindEntry(CurrentUser().m_userId.bytes); }

void CVKRLabel::CheckUserMember(std::string_view name) const {
  FindEntry(UserDatabase().IdentifierForName(name));
}

void CVKRLabel::AddEntry(const UserIdentifier& id, uint16_t type) {
  // One user entry per user: a second would survive the deletion of the first.
  if (type == kEntryUser) {
    for (const CVKRAclEntry& e : m_acl) {
      if (e.type == kEntryUser && e.id == id) Raise(VKR_DUPLICATE);
    }
  }
  CVKRAclEntry entry;
  entry.id = id;
  entry.type = type;
  // Only keyed labels wrap a key for the new entry; a key not made here is unwrapped from the
  // current user's entry into m_fileKey for the wrapping, wiped on every exit, and m_keyKnown
  // stays false.
  if (m_header.labelType == kTypeKeyed) {
    if (m_keyKnown) {
      FindEntry(CurrentUser().m_userId.bytes);  // only a member hands the key on
      WrapFor(entry);
    } else {
      KeyWipe wipe{m_fileKey.data(), m_fileKey.size()};
      m_fileKey = UnwrapForCurrentUser();
      WrapFor(entry);
    }
  }
  m_acl.push_back(std::move(entry));
}

void CVKRLabel::AddUser(std::string_view name) { AddEntry(UserDatabase().IdentifierForName(name), kEntryUser); }
void CVKRLabel::AddUser(const UserIdentifier& id) { AddEntry(id, kEntryUser); }

void CVKRLabel::DeleteUser(std::string_view name) { DeleteUser(UserDatabase().IdentifierForName(name)); }

void CVKRLabel::DeleteUser(const UserIdentifier& id) {
  // Every user entry of the identifier goes: a label read from elsewhere
  // may carry the same user twice.
  size_t before = m_acl.size();
  std::erase_if(m_acl, [&](const CVKRAclEntry& e) { return e.type == kEntryUser && e.id == id; });
  // Recovery entries are never removed here; VKR_NOTFOUND means no user entry matched.
  if (m_acl.size() == before) Raise(VKR_NOTFOUND);
}

std::vector<const CVKRAclEntry*> CVKRLabel::ListedUsers() const {
  // Users on the delete list are left out of the listing, the count and both list calls, though
  // their entries stay until Sign.
  std::vector<UserIdentifier> deleted = DeletedUsers();
  std::vector<const CVKRAclEntry*> listed;
  for (const CVKRAclEntry& e : m_acl) {
    if (e.type == kEntryUser && !IsDeletedUser(deleted, e.id)) listed.push_back(&e);
  }
  return listed;
}

uint16_t CVKRLabel::UserCount() const { return static_cast<uint16_t>(ListedUsers().size()); }

void CVKRLabel::ListNames(uint8_t* buffer, size_t size) const {
  size_t at = 0;
  for (const CVKRAclEntry* e : ListedUsers()) {
    std::string name = UserDatabase().NameForIdentifier(e->id);
    // The name lookup runs before the space check, so a null buffer fails only when there is
    // someone to list; three users need 300 bytes.
    if (!buffer || at + kNameSlot > size) Raise(VKR_BADAREA);
    StoreFixedText(buffer + at, kNameSlot, name.substr(0, kNameSlot - 1));
    at += kNameSlot;
  }
}

void CVKRLabel::ListIdentifiers(uint8_t* buffer, size_t size) const {
  size_t at = 0;
  for (const CVKRAclEntry* e : ListedUsers()) {
    // Each identifier takes kIdSize bytes with no separator; a null buffer fails only when there
    // is someone to list.
    if (!buffer || at + kIdSize > size) Raise(VKR_BADAREA);
    std::memcpy(buffer + at, e->id.data(), kIdSize);
    at += kIdSize;
  }
}

std::array<uint8_t, kEntrySize> CVKRLabel::UserInfo(std::string_view name) const {
  return FindEntry(UserDatabase().IdentifierForName(name)).Record();
}

// ---- A new label ----------------------------------------------------------------

void CVKRLabel::New() {
  const CVKRUser& user = CurrentUser();
  m_header.creator = m_header.writer = user.m_userId.bytes;
  m_header.creationDate = m_header.writeDate = Now();
  m_acl.clear();
  m_header.method = VKR_METHOD_RC4;
  m_header.compression = kCompressionNone;
  m_header.autoEncrypt = 1;
  // While the type is rule, AddEntry wraps nothing; switching to keyed, MakeKey then wraps one
  // fresh key for the creator and any recovery entry, which comes from the super user or else the
  // primary user.
  m_header.labelType = kTypeRule;
  AddEntry(user.m_userId.bytes, kEntryUser);
  CVKRUser recovery;
  if (UserDatabase().FindSuperUser(recovery) || UserDatabase().FindPrimaryUser(recovery)) {
    AddEntry(recovery.m_userId.bytes, kEntryRecovery);
  }
  m_header.labelType = kTypeKeyed;
  MakeKey();
  // Signing last gives the new label a valid signature, ACL block and data offset before any
  // Write.
  Sign();
}

}  // namespace vkr
