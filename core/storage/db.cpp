/*
 * Implements the record file behind all five databases. The file holds a header followed by a
 * chain of variable-length slots, and the chain is walked by offset from the header's first slot
 * for slot_count steps. Reads retry short transfers and validate every slot head before using it.
 * Writers take the file's writer lock, check that the path still names the opened file, and then
 * either reuse a free slot that is large enough or append a new one. Derived classes supply the
 * path, the keys and, where they use it, a shared cache that lookups consult instead of walking
 * the file. Records are verified against the current signer and converted from an older version
 * when they are read.
 */
#include "core/storage/db.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "core/storage/convert_interface.h"
#include "core/storage/record_signer.h"
#include "core/storage/session_keys.h"
#include "platform/settings.h"
#include "platform/text_case.h"

namespace vkr {

using namespace dbfmt;

namespace {

// A short read is retried this many times before the chain is treated as corrupt.
constexpr int kReadAttempts = 5;

// A signer installed through InstallRecordSigner takes precedence; while this is null, the
// session's signer is used.
RecordSigner* g_signer = nullptr;
// While this is null, records are converted through the registered converter object instead.
RecordConverter g_converter = nullptr;

}  // namespace

bool UnsignedRecordsPending() {
  // A missing settings key means no whole-set conversion has left unsigned records behind.
  auto key = orv::SettingsKey::OpenExisting(orv::Hive::kLocalMachine, kLibrarySettingsKey);
  if (!key) return false;
  std::optional<std::string> value = key->QueryString(kUnsignedRecordsValue);
  // Only the exact text "1" counts; any other text, or no value at all, reads as false.
  return value && *value == "1";
}

void EndUnsignedRecords() {
  // Removes only the value and leaves the key in place; a missing key means there is nothing to
  // end.
  if (auto key = orv::SettingsKey::OpenExisting(orv::Hive::kLocalMachine, kLibrarySettingsKey))
    key->DeleteValue(kUnsignedRecordsValue);
}

bool NameFieldEquals(const uint8_t* field, std::string_view name) {
  // The name ends at the first NUL, or at kNameSize bytes when the field is full, and the
  // comparison ignores case.
  const void* nul = std::memchr(field, 0, kNameSize);
  size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : kNameSize;
  return orv::EqualsNoCase(std::string_view(reinterpret_cast<const char*>(field), n), name);
}

namespace {

// Converts one record with the registered converter object, created for the
// call and released after it. False when there is none or it refuses.
bool ConvertWithObject(uint16_t record_class, const uint8_t* in, uint8_t* out) {
  IVKRConvert* converter = nullptr;
  // A failed creation and a success that returns no pointer both count as having no converter.
  if (orv::FAILED(orv::CoCreateInstance(CLSID_VKRConvert, nullptr, orv::CLSCTX_INPROC_SERVER, IID_IVKRConvert,
                                        reinterpret_cast<void**>(&converter))) ||
      !converter) {
    return false;
  }
  // Both sizes are passed as kMaxRecord, so `out` must hold that many bytes.
  constexpr uint16_t kSize = kMaxRecord;
  uint16_t target_size = kSize;
  // A class with no matching method keeps E_INVALIDARG, which counts as a refusal.
  orv::HRESULT hr = orv::E_INVALIDARG;
  switch (record_class) {
    case dbfmt::kClassUserRecord: hr = converter->ConvertUserRecord(kSize, in, &target_size, out); break;
    case dbfmt::kClassMiniRecord: hr = converter->ConvertMiniRecord(kSize, in, &target_size, out); break;
    case dbfmt::kClassConfigRecord: hr = converter->ConvertConfigRecord(kSize, in, &target_size, out); break;
    case dbfmt::kClassHistoryRecord: hr = converter->ConvertHistoryRecord(kSize, in, &target_size, out); break;
    case dbfmt::kClassDeleteRecord: hr = converter->ConvertDeleteListRecord(kSize, in, &target_size, out); break;
    default: break;
  }
  // The object is released after the single call, whatever the outcome, so no reference outlives
  // the conversion.
  converter->Release();
  return orv::SUCCEEDED(hr);
}

// Raises the error that a corrupt chain of slots gives.
[[noreturn]] void BadChain() { Raise(VKR_BADCOUNT); }

}  // namespace

RecordSigner* CurrentRecordSigner() { return g_signer ? g_signer : &SessionRecordSigner(); }
void InstallRecordSigner(RecordSigner* signer) { g_signer = signer; }
RecordConverter CurrentRecordConverter() { return g_converter; }
void InstallRecordConverter(RecordConverter converter) { g_converter = converter; }

// m_record is the kMaxRecord-byte working buffer; BeginRecord, ReadChecked and the cursor methods
// all leave the current record in it.
CVKRDB::CVKRDB() : m_record(kMaxRecord, 0) {}

CVKRDB::~CVKRDB() {
  // The qualified call runs the base Close, because a derived override cannot be reached from a
  // base destructor; any exception is swallowed.
  if (m_open) {
    try {
      tdVKRVALIDATE status{};
      CVKRDB::Close(&status);
    } catch (...) {
    }
  }
}

// ---- Class defaults -----------------------------------------------------------

void CVKRDB::InitHeaderExtra(std::vector<uint8_t>&) {}
void CVKRDB::RefreshHeaderArea(std::vector<uint8_t>&) {}
std::string CVKRDB::KeyName(const uint8_t*) const { return {}; }
UserIdentifier CVKRDB::KeyUuid(const uint8_t*) const { return {}; }
uint32_t CVKRDB::KeyId(const uint8_t*) const { return 0; }
std::vector<uint8_t> CVKRDB::MakeCacheEntry(const uint8_t*) { return {}; }

// ---- Positioned transfers ---------------------------------------------------

size_t CVKRDB::ReadAt(uint64_t offset, uint8_t* buffer, size_t count) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    size_t got = m_file.ReadAt(offset, buffer, count);
    if (got == count) return got;
    // A slot near the end of the file: enough when the whole slot came in.
    if (got >= 4 && got >= LoadLE32(buffer)) return got;
  }
  // After every attempt came up short of both the requested count and the slot's own length, the
  // read is treated as a corrupt chain.
  Raise(VKR_BADCOUNT);
}

void CVKRDB::WriteAt(uint64_t offset, const uint8_t* buffer, size_t count) {
  // Each write is flushed before it returns.
  m_file.WriteAt(offset, buffer, count);
  m_file.Flush();
}

// Another process may have rewritten the file (a new file under the same
// name); follow it so that nothing is written into the replaced one.
void CVKRDB::CheckCurrentFile() {
  // Reopening by path replaces m_file with the new file, and a closed database skips the check.
  if (m_open && !m_file.SameFileAsPath()) OpenFile();
}

// ---- Header -------------------------------------------------------------------

DbHeader CVKRDB::ReadHeader() {
  if (!m_open) Raise(VKR_NOTOPEN);
  CheckCurrentFile();
  uint8_t raw[kHeaderSize];
  // A header that cannot be read in full raises BadCount instead of decoding a partial one.
  if (m_file.ReadAt(0, raw, sizeof raw) != sizeof raw) Raise(VKR_BADCOUNT);
  return DecodeHeader(raw);
}

void CVKRDB::WriteHeader(const DbHeader& h) {
  uint8_t raw[kHeaderSize];
  EncodeHeader(h, raw);
  WriteAt(0, raw, sizeof raw);
}

// ---- Open, close, create --------------------------------------------------------

void CVKRDB::OpenFile() {
  // Other processes may keep the file open read-write at the same time, so writers rely on the
  // writer lock to take turns.
  m_file.Open(GetFilePath(), orv::File::Access::kReadWrite, orv::File::Disposition::kOpenExisting,
              orv::File::Share::kDenyNone);
}

bool CVKRDB::Open(tdVKRVALIDATE* status) {
  if (m_open) return true;
  std::string path = GetFilePath();
  try {
    // Attributes are set before opening; a missing file fails here and is reported through the
    // status.
    orv::SetAttributes(path, orv::kAttrHidden | orv::kAttrSystem);
    OpenFile();
  } catch (const orv::FileError& e) {
    FileErrorToStatus(e, status);
    return false;
  }
  uint8_t raw[kHeaderSize];
  uint16_t refusal = 0;
  // The checks run in order: a short header gives NotOpen, a wrong magic gives Validate, and a
  // version mismatch is accepted only if UpgradeFile succeeds, otherwise giving VersionTooOld.
  if (m_file.ReadAt(0, raw, sizeof raw) != sizeof raw) {
    refusal = VKR_NOTOPEN;
  } else if (LoadLE16(raw + kHdrMagic) != kMagic) {
    refusal = VKR_VALIDATE;
  } else if ((LoadLE16(raw + kHdrMajor) != kMajor || LoadLE16(raw + kHdrMinor) != kMinor) && !UpgradeFile()) {
    refusal = VKR_VERSIONTOOOLD;
  }
  if (refusal) {
    // The status pointer is optional; the file is closed in every refusal, so a failed open holds
    // nothing.
    if (status) status->iReason = refusal;
    m_file.Close();
    return false;
  }
  // m_open is set before the cache rebuild so that the file reads inside it pass the open check; a
  // throw undoes the flag and closes the file.
  m_open = true;
  if (UsesSharedCache()) {
    try {
      // Made from the file with the writers held off, so that no image of
      // this process's ever stands published in place of a newer one, and
      // never an empty one first: others start up and look users up
      // meanwhile.
      auto lock = m_file.LockWriters();
      RebuildCache();
    } catch (...) {
      m_open = false;
      m_file.Close();
      throw;
    }
  }
  return true;
}

bool CVKRDB::Close(tdVKRVALIDATE*) {
  // The state is cleared first and the path saved before closing, because closing the file would
  // lose the path.
  m_open = false;
  m_cursor = 0;
  std::string path = m_file.path();
  if (m_file.is_open()) m_file.Close();
  if (!path.empty()) {
    try {
      orv::SetAttributes(path, orv::kAttrReadOnly | orv::kAttrHidden | orv::kAttrSystem);
    } catch (const orv::FileError&) {
      // A file that went away needs no attributes.
    }
  }
  return true;
}

bool CVKRDB::Create(tdVKRVALIDATE* status) {
  if (m_open) Close(status);
  std::string path = GetFilePath();
  try {
    // Clearing the read-only attribute that Close leaves behind lets kCreateAlways overwrite an
    // existing file.
    orv::SetAttributes(path, orv::kAttrNormal);
  } catch (const orv::FileError&) {
    // A missing file is what Create expects.
  }
  m_file.Open(path, orv::File::Access::kReadWrite, orv::File::Disposition::kCreateAlways,
              orv::File::Share::kDenyWrite);
  // The new file holds only the header and the class's extra header area, all zero apart from the
  // encoded header; for the mini file that area is kMiniHeaderArea bytes.
  std::vector<uint8_t> header(kHeaderSize + HeaderExtraSize(), 0);
  EncodeHeader(EmptyFileHeader(HeaderExtraSize()), header.data());
  WriteAt(0, header.data(), header.size());
  m_open = true;
  // The file has no records yet, so its shared cache starts out empty.
  if (UsesSharedCache()) CreateEmptySection();
  InitHeaderExtra(header);
  return true;
}

// ---- Walking ---------------------------------------------------------------------

CVKRDB::SlotHead CVKRDB::ReadSlot(uint32_t offset, uint8_t* buffer, size_t want, uint64_t file_length) {
  // The offset must lie past the header and leave room for a slot head before the end of the file;
  // otherwise the chain is corrupt.
  if (offset < kHeaderSize || uint64_t{offset} + kSlotHeadRead > file_length) BadChain();
  // Reads no further than the end of the file; for example, wanting kMaxRecord bytes with 100
  // bytes left reads 100, and the rest is zeroed below.
  size_t n = static_cast<size_t>(std::min<uint64_t>(want, file_length - offset));
  if (ReadAt(offset, buffer, n) < kSlotHeadRead) BadChain();
  SlotHead s{LoadLE32(buffer + kSlotLength), LoadLE32(buffer + kDataLength), LoadLE16(buffer + kInUse)};
  // A slot must hold its own framing, lie inside the file and fit a record;
  // anything else would make the walk spin or read out of bounds.
  if (s.slot_length < kSlotHeadRead || s.slot_length > kMaxRecord || s.data_length > s.slot_length ||
      uint64_t{offset} + s.slot_length > file_length)
    BadChain();
  // Zeroing the unread tail keeps bytes from an earlier slot out of the buffer.
  if (n < want) std::memset(buffer + n, 0, want - n);
  return s;
}

void CVKRDB::Walk(bool full, const SlotVisitor& f) {
  DbHeader h = ReadHeader();
  uint64_t file_length = m_file.Length();
  uint32_t offset = h.first_slot;
  // A full walk reads each whole record for visitors that need its keys, and a partial walk reads
  // only the slot head.
  std::vector<uint8_t> slot(full ? kMaxRecord : kSlotHeadRead);
  for (uint32_t i = 0; i < h.slot_count; ++i) {
    SlotHead s = ReadSlot(offset, slot.data(), slot.size(), file_length);
    // The walk stops when the visitor returns false, and otherwise after slot_count slots even if
    // more bytes follow.
    if (!f(offset, slot.data(), s.in_use != 0)) return;
    offset += s.slot_length;
  }
}

uint32_t CVKRDB::EndOffset() {
  DbHeader h = ReadHeader();
  uint32_t end = h.first_slot;
  Walk(false, [&](uint32_t offset, const uint8_t* slot, bool) {
    // After the walk, end is one past the last slot; with no slots it stays at first_slot.
    end = offset + LoadLE32(slot + kSlotLength);
    return true;
  });
  return end;
}

void CVKRDB::ReadRecord(uint8_t* buffer, uint32_t offset) {
  if (!m_open) Raise(VKR_NOTOPEN);
  ReadSlot(offset, buffer, kMaxRecord, m_file.Length());
}

// ---- Finding ---------------------------------------------------------------------

bool CVKRDB::FindByName(std::string_view name, uint32_t* offset) {
  if (UsesSharedCache()) {
    CacheView cache = GetCache();
    const uint8_t* e = CachedEntryByName(cache, name);
    // Each cache entry carries its slot offset, so a hit needs no file read.
    if (e) *offset = LoadLE32(e + kEntrySlot);
    return e != nullptr;
  }
  bool found = false;
  // The first live match wins, and returning !found stops the walk right after it.
  Walk(true, [&](uint32_t at, const uint8_t* slot, bool live) {
    if (live && orv::EqualsNoCase(KeyName(slot), name)) {
      *offset = at;
      found = true;
    }
    return !found;
  });
  return found;
}

void CVKRDB::IndexCache(const CacheView& cache) {
  // The indexes are rebuilt only when the cache image has changed.
  if (m_indexedImage && m_indexedImage == cache.image()) return;
  m_nameIndex.clear();
  m_idIndex.clear();
  m_indexedImage = cache.image();
  // With no cache data both indexes stay empty, but the image is still remembered, so the next
  // call does not rebuild.
  if (!cache.data()) return;
  cache.ForEachEntry([&](const uint8_t* e, uint32_t) {
    // Positions are stored relative to the start of the cache, and lookups add them back to the
    // current view's base.
    const uint32_t pos = static_cast<uint32_t>(e - cache.data());
    const void* nul = std::memchr(e + kEntryName, 0, kNameSize);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - (e + kEntryName)) : kNameSize;
    // The first entry of a name wins, as a walk would find it.
    m_nameIndex.emplace(orv::ToUpper(std::string_view(reinterpret_cast<const char*>(e + kEntryName), n)), pos);
    // Identifiers are keyed by their raw kIdSize bytes, and emplace keeps the first entry when two
    // share an identifier.
    m_idIndex.emplace(std::string(reinterpret_cast<const char*>(e + kEntryId), kIdSize), pos);
    return true;
  });
}

const uint8_t* CVKRDB::CachedEntryByName(const CacheView& cache, std::string_view name) {
  IndexCache(cache);
  // The name is upper-cased here just as the index was built, so the lookup ignores case.
  auto it = m_nameIndex.find(orv::ToUpper(name));
  return it == m_nameIndex.end() ? nullptr : cache.data() + it->second;
}

const uint8_t* CVKRDB::CachedEntryById(const CacheView& cache, const UserIdentifier& id) {
  IndexCache(cache);
  auto it = m_idIndex.find(std::string(reinterpret_cast<const char*>(id.data()), id.size()));
  return it == m_idIndex.end() ? nullptr : cache.data() + it->second;
}

bool CVKRDB::FindByUuid(const UserIdentifier& id, uint32_t* offset) {
  if (UsesSharedCache()) {
    CacheView cache = GetCache();
    const uint8_t* e = CachedEntryById(cache, id);
    if (e) *offset = LoadLE32(e + kEntrySlot);
    return e != nullptr;
  }
  bool found = false;
  Walk(true, [&](uint32_t at, const uint8_t* slot, bool live) {
    if (live && KeyUuid(slot) == id) {
      *offset = at;
      found = true;
    }
    return !found;
  });
  return found;
}

// Numeric ids are never cached, so this lookup always walks the file.
bool CVKRDB::FindById(uint32_t id, uint32_t* offset) {
  bool found = false;
  Walk(true, [&](uint32_t at, const uint8_t* slot, bool live) {
    if (live && KeyId(slot) == id) {
      *offset = at;
      found = true;
    }
    return !found;
  });
  return found;
}

uint16_t CVKRDB::CountLive() {
  // With a cache the count is the number of cache entries rather than a walk; both paths narrow
  // the result to 16 bits.
  if (UsesSharedCache()) return static_cast<uint16_t>(GetCache().EntryCount());
  uint32_t count = 0;
  Walk(false, [&](uint32_t, const uint8_t*, bool live) {
    count += live;
    return true;
  });
  return static_cast<uint16_t>(count);
}

// ---- Cursor ----------------------------------------------------------------------

bool CVKRDB::AdvanceCursor(uint32_t offset, uint32_t remaining) {
  uint64_t file_length = m_file.Length();
  while (remaining > 0) {
    // Free slots are skipped; each read fills m_record, so on success the buffer holds the live
    // record at the cursor.
    SlotHead s = ReadSlot(offset, m_record.data(), kMaxRecord, file_length);
    if (s.in_use) {
      m_cursor = offset;
      m_cursorRemaining = remaining;
      return true;
    }
    offset += s.slot_length;
    --remaining;
  }
  // Running out of slots resets the cursor to 0, which Next treats as the end.
  m_cursor = 0;
  m_cursorRemaining = 0;
  return false;
}

bool CVKRDB::First() {
  DbHeader h = ReadHeader();
  return AdvanceCursor(h.first_slot, h.slot_count);
}

bool CVKRDB::Next() {
  if (m_cursor == 0) return false;
  // The current record is still in the buffer: its slot length says where the next begins.
  uint32_t slot_length = LoadLE32(m_record.data() + kSlotLength);
  return AdvanceCursor(m_cursor + slot_length, m_cursorRemaining - 1);
}

// ---- Changing records -----------------------------------------------------------

uint8_t* CVKRDB::BeginRecord(size_t payload_length) {
  // The payload together with the record head and the signature block must fit in one record, or
  // BadArea is raised.
  if (kPayload + payload_length + kSignature > kMaxRecord) Raise(VKR_BADAREA);
  uint8_t* r = m_record.data();
  // Zeroing clears any earlier record, so unused fields, including the signer block, start out
  // empty.
  std::memset(r, 0, kMaxRecord);
  // The record carries BodyClass; for the history and delete-list classes that is the config
  // record class.
  StoreLE16(r + kClass, BodyClass());
  StoreLE16(r + kVersionMajor, kMajor);
  StoreLE16(r + kVersionMinor, kMinor);
  StoreLE32(r + kPayloadOffset, kPayloadStart);
  // The signed length runs from kBody to the end of the payload, and SignRecord places the signer
  // block right after it.
  StoreLE32(r + kSignedLength, static_cast<uint32_t>(kPayloadStart + payload_length));
  StoreLE16(r + kInUse, 1);
  return r + kPayload;
}

void CVKRDB::SignRecord(uint8_t* slot) {
  RecordSigner* signer = CurrentRecordSigner();
  // Without a signer no record can be written.
  if (!signer) Raise(VKR_NOIANDA);
  uint32_t s = LoadLE32(slot + kSignedLength);
  if (kBody + s + kSignature > kMaxRecord) Raise(VKR_BADAREA);
  SignerIdentity who = signer->Identity();
  uint8_t* block = slot + kBody + s;
  StoreFixedText(block + kSignerName, kNameSize, who.name);
  std::memcpy(block + kSignerId, who.id.data(), kIdSize);
  StoreFixedText(block + kSignerText, kNameSize, who.text);
  // The signature covers the s bytes from kBody, so the signer block itself is not part of what is
  // signed.
  std::vector<uint8_t> signature = signer->Sign({slot + kBody, s});
  if (signature.size() > kMaxSignature || kBody + s + kSignature + signature.size() > kMaxRecord)
    Raise(VKR_BADAREA);
  StoreLE16(block + kSignatureLen, static_cast<uint16_t>(signature.size()));
  std::memcpy(block + kSignature, signature.data(), signature.size());
  // Both lengths are set to the exact data length; AddLocked or UpdateRecord later widen
  // kSlotLength to the size of a reused slot.
  uint32_t data_length = static_cast<uint32_t>(s + signature.size() + kFraming);
  StoreLE32(slot + kDataLength, data_length);
  StoreLE32(slot + kSlotLength, data_length);
}

void CVKRDB::SignAndStore(bool found, uint32_t existing) {
  SignRecord(Record());
  if (found) {
    // UpdateRecord locates the slot to replace through the kOwnOffset stored in the record.
    StoreLE32(Record() + kOwnOffset, existing);
    UpdateRecord(Record());
  } else {
    AddRecord(Record());
  }
}

void CVKRDB::AddRecord(uint8_t* slot) {
  if (!m_open) Raise(VKR_NOTOPEN);
  CheckCurrentFile();
  // The file is checked before locking and again under the lock, because another process may
  // replace it while this one waits.
  auto lock = m_file.LockWriters();
  CheckCurrentFile();
  AddLocked(slot);
  RebuildCache();
}

void CVKRDB::AddLocked(uint8_t* slot) {
  uint32_t data_length = LoadLE32(slot + kDataLength);
  if (data_length < kSlotHeadRead || data_length > kMaxRecord) Raise(VKR_BADAREA);
  StoreLE16(slot + kInUse, 1);
  DbHeader h = ReadHeader();
  uint32_t reuse = 0, end = h.first_slot;
  Walk(false, [&](uint32_t offset, const uint8_t* head, bool live) {
    uint32_t slot_length = LoadLE32(head + kSlotLength);
    // First fit: the first free slot at least as long as the record is reused, and it keeps its
    // own length so the chain stays intact.
    if (!live && slot_length >= data_length) {
      reuse = offset;
      StoreLE32(slot + kSlotLength, slot_length);  // the record keeps the larger slot
      return false;
    }
    end = offset + slot_length;
    return true;
  });
  if (reuse) {
    StoreLE32(slot + kOwnOffset, 0);
    // Only data_length bytes are written; the rest of a larger reused slot keeps its old bytes,
    // which the lengths exclude.
    WriteAt(reuse, slot, data_length);
    return;
  }
  // An empty chain starts where its header says; a start inside the header
  // or past the end of the file is a corrupt header, not a place to write.
  if (end < kHeaderSize || end > m_file.Length()) BadChain();
  uint32_t limit = FixedFileSize();
  // A fixed-size file refuses a record that would pass its limit; for example, an end of 62900
  // plus a 200-byte record exceeds 63000.
  if (limit && uint64_t{end} + data_length > limit) Raise(VKR_BADAREA);
  StoreLE32(slot + kSlotLength, data_length);
  StoreLE32(slot + kOwnOffset, 0);
  WriteAt(end, slot, data_length);
  // The slot count grows only when a slot is appended; reusing a slot leaves the header unchanged.
  h.slot_count += 1;
  WriteHeader(h);
}

void CVKRDB::UpdateRecord(uint8_t* slot) {
  if (!m_open) Raise(VKR_NOTOPEN);
  CheckCurrentFile();
  auto lock = m_file.LockWriters();
  CheckCurrentFile();
  uint32_t offset = LoadLE32(slot + kOwnOffset);
  uint8_t head[kSlotHeadRead];
  SlotHead existing = ReadSlot(offset, head, sizeof head, m_file.Length());
  uint32_t new_length = LoadLE32(slot + kSlotLength);
  // A record that fits its slot is written in place and keeps the slot's length; a longer one
  // frees the old slot and is added elsewhere, possibly at a different offset.
  if (new_length <= existing.slot_length) {
    StoreLE32(slot + kSlotLength, existing.slot_length);
    WriteAt(offset, slot, LoadLE32(slot + kDataLength));
    return;  // the cache learns of in-place changes with the next add or delete
  }
  DeleteLocked(offset);
  AddLocked(slot);
  RebuildCache();
}

void CVKRDB::DeleteAt(uint32_t offset) {
  if (!m_open) Raise(VKR_NOTOPEN);
  CheckCurrentFile();
  auto lock = m_file.LockWriters();
  CheckCurrentFile();
  DeleteLocked(offset);
  RebuildCache();
}

void CVKRDB::DeleteLocked(uint32_t offset) {
  uint8_t head[kSlotHeadRead];
  ReadSlot(offset, head, sizeof head, m_file.Length());
  // Deleting only clears the in-use flag, and the slot stays in the chain for reuse.
  StoreLE16(head + kInUse, 0);
  WriteAt(offset, head, sizeof head);
}

bool CVKRDB::DeleteByUuid(const UserIdentifier& id) {
  uint32_t offset;
  if (!FindByUuid(id, &offset)) return false;
  DeleteAt(offset);
  return true;
}

bool CVKRDB::DeleteByName(std::string_view name) {
  uint32_t offset;
  if (!FindByName(name, &offset)) return false;
  DeleteAt(offset);
  return true;
}

// ---- Signatures and versions ------------------------------------------------------

bool CVKRDB::VerifyRecord(const uint8_t* slot, bool, tdVKRVALIDATE* status) {
  try {
    uint32_t data_length = LoadLE32(slot + kDataLength);
    uint32_t s = LoadLE32(slot + kSignedLength);
    // The lengths are checked before the signer block is located, so a damaged record cannot point
    // outside the buffer.
    if (data_length > kMaxRecord || s < kPayloadStart || uint64_t{s} + kFraming > data_length) Raise(VKR_BADCOUNT);
    const uint8_t* block = slot + kBody + s;
    uint16_t l = LoadLE16(block + kSignatureLen);
    // The signed part, the signature and the framing must add up exactly to the data length.
    if (uint64_t{s} + l + kFraming != data_length) Raise(VKR_BADCOUNT);
    std::string signer = LoadFixedText(block + kSignerName, kNameSize);
    bool current_version = LoadLE16(slot + kVersionMajor) == kMajor && LoadLE16(slot + kVersionMinor) == kMinor;
    if (signer.empty()) {
      // Only a record of the previous version, on its way through the
      // converter, or one a whole-set conversion wrote and no logon has
      // signed yet, may come without a signer.
      if (!current_version || UnsignedRecordsPending()) return true;
      Raise(VKR_RSA);
    }
    RecordSigner* verifier = CurrentRecordSigner();
    if (!verifier) Raise(VKR_RSA);
    verifier->Verify(signer, {slot + kBody, s}, {block + kSignature, l});
    return true;
  } catch (const CVKRException& e) {
    // Any CVKRException becomes a false result, with its reason copied into the status.
    e.CopyToStatus(status);
    return false;
  }
}

void CVKRDB::ConvertRecord(uint16_t record_class, const uint8_t* in, uint8_t* out) {
  RecordConverter convert = CurrentRecordConverter();
  uint16_t length = kMaxRecord;
  std::vector<uint8_t> result(kMaxRecord, 0);
  // An installed converter function takes precedence over the converter object.
  bool converted = convert ? convert(record_class, in, result.data(), &length)
                           : ConvertWithObject(record_class, in, result.data());
  if (!converted) Raise(VKR_VERSIONTOOOLD);
  // A converter that reports success on a record it did not understand (an
  // unknown version leaves the target as it was given) must not put a blank
  // record in the place of the old one.
  if (LoadLE16(result.data() + kVersionMajor) != kMajor || LoadLE16(result.data() + kVersionMinor) != kMinor)
    Raise(VKR_VERSIONTOOOLD);
  Host().NoteConverterUsed();
  // The conversion goes through a separate buffer, so `in` and `out` may be the same record, as
  // CheckAndConvert passes them.
  std::memcpy(out, result.data(), kMaxRecord);
}

void CVKRDB::ReadChecked(uint32_t offset, bool verify) {
  ReadRecord(m_record.data(), offset);
  CheckAndConvert(verify);
}

size_t CVKRDB::PayloadLength() const {
  uint32_t s = LoadLE32(m_record.data() + kSignedLength);
  // Rejects a signed length below the payload start or past the buffer; a signed length equal to
  // kPayloadStart gives a payload of 0.
  if (s < kPayloadStart || kBody + s > kMaxRecord) Raise(VKR_BADCOUNT);
  return s - kPayloadStart;
}

void CVKRDB::CheckAndConvert(bool verify) {
  if (verify) {
    tdVKRVALIDATE status{};
    // Any verification failure, whatever its reason, comes out as BadSignature.
    if (!VerifyRecord(m_record.data(), false, &status)) Raise(VKR_BADSIGNATURE);
  }
  // Verification runs on the record as stored, before conversion rewrites it in m_record.
  if (LoadLE16(m_record.data() + kVersionMajor) != kMajor || LoadLE16(m_record.data() + kVersionMinor) != kMinor)
    ConvertRecord(RecordClass(), m_record.data(), m_record.data());
}

}  // namespace vkr
