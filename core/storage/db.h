// CVKRDB: the signed record file shared by the five databases. A file is a
// header followed by a chain of slots; every record carries the signature of
// the user who wrote it. The user and mini-user databases also keep an image
// of their records in a shared section that every process reads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/coding.h"
#include "core/storage/db_format.h"
#include "core/storage/storage_host.h"
#include "platform/file.h"
#include "platform/sections.h"
#include "vkr/vkr.h"

namespace vkr {

class CVKRDB;

using DbHeader = dbfmt::Header;

// A mapped view of a cache image; released when destroyed.
class CacheView {
 public:
  CacheView() = default;
  CacheView(CVKRDB* owner, std::shared_ptr<const orv::SectionView> view) : owner_(owner), view_(std::move(view)) {}
  ~CacheView();
  CacheView(CacheView&& o) noexcept : owner_(o.owner_), view_(std::move(o.view_)) { o.owner_ = nullptr; }
  CacheView& operator=(CacheView&&) = delete;
  CacheView(const CacheView&) = delete;

  const uint8_t* data() const { return view_ ? view_->data() : nullptr; }
  const std::shared_ptr<const orv::SectionView>& image() const { return view_; }
  size_t size() const { return view_ ? view_->size() : 0; }
  uint32_t EntryCount() const;

  // Calls f(entry, length) for each entry whose framing is sound; stops when f returns false.
  template <class F>
  void ForEachEntry(F&& f) const;

 private:
  CVKRDB* owner_ = nullptr;
  // The mapping of an image stays while any view of it is held, even when
  // the database has moved on to a newer section.
  std::shared_ptr<const orv::SectionView> view_;
};

class CVKRDB : public SessionDatabase {
 public:
  CVKRDB();
  ~CVKRDB() override;
  CVKRDB(const CVKRDB&) = delete;
  CVKRDB& operator=(const CVKRDB&) = delete;

  // ---- What each database class decides ----------------------------------
  virtual std::string GetClassName() const = 0;
  virtual std::string GetFilePath() const = 0;
  virtual uint32_t HeaderExtraSize() const { return 0; }
  // Fills the class-specific area of a new header (26 + area bytes) and may
  // lay out the rest of a new file.
  virtual void InitHeaderExtra(std::vector<uint8_t>& header);
  virtual std::string KeyName(const uint8_t* slot) const;
  virtual UserIdentifier KeyUuid(const uint8_t* slot) const;
  virtual uint32_t KeyId(const uint8_t* slot) const;
  virtual bool UpgradeFile() { return true; }
  virtual bool UsesSharedCache() const { return false; }
  // The part of a cache entry after its 8-byte head: name (100),
  // identifier (20), u16 key length, key.
  virtual std::vector<uint8_t> MakeCacheEntry(const uint8_t* slot);
  virtual uint16_t RecordClass() const = 0;
  // The class written into record bodies.
  virtual uint16_t BodyClass() const { return RecordClass(); }
  // Fixed file size, or 0 when the file grows freely.
  virtual uint32_t FixedFileSize() const { return 0; }
  // Cache sections are "VKR%05d." + this; nullptr for uncached classes.
  virtual const char* CacheSuffix() const { return nullptr; }
  // Where the shared state publishes this class's cache name.
  virtual size_t PublishedNameOffset() const { return shared_state::kUserCacheName; }
  // Mode 1 of RewriteFile: the class refreshes its header area in place.
  virtual void RefreshHeaderArea(std::vector<uint8_t>& header);

  // ---- Opening and closing ------------------------------------------------
  bool IsOpen() const override { return m_open; }
  // False when the file cannot be opened: a file error sets FileSys (6)
  // and its cause; a header that is not this format leaves the return code
  // and gives the refusal as the reason.
  bool Open(tdVKRVALIDATE* status) override;
  bool Close(tdVKRVALIDATE* status) override;
  bool Create(tdVKRVALIDATE* status);

  // ---- Records -------------------------------------------------------------
  bool FindByName(std::string_view name, uint32_t* offset);
  bool FindByUuid(const UserIdentifier& id, uint32_t* offset);
  bool FindById(uint32_t id, uint32_t* offset);
  DbHeader ReadHeader();
  // Reads the slot at offset into buffer (kMaxRecord bytes).
  void ReadRecord(uint8_t* buffer, uint32_t offset);
  // True when the record's signature verifies; otherwise the error is copied
  // into status and the result is false. `flag` has no effect.
  bool VerifyRecord(const uint8_t* slot, bool flag, tdVKRVALIDATE* status);
  void AddRecord(uint8_t* slot);
  void UpdateRecord(uint8_t* slot);
  void DeleteAt(uint32_t offset);
  bool DeleteByUuid(const UserIdentifier& id);
  bool DeleteByName(std::string_view name);
  uint16_t CountLive();

  // Cursor over the live records; the current one is in Record().
  bool AtEnd() const { return m_cursor == 0; }
  bool First();
  bool Next();
  uint32_t CursorOffset() const { return m_cursor; }
  uint32_t EndOffset();

  // ---- Composing records ---------------------------------------------------
  uint8_t* Record() { return m_record.data(); }
  // Starts a record of this class in Record() and returns its payload.
  uint8_t* BeginRecord(size_t payload_length);
  // Fills the signer block and signature of the record in `slot` from the
  // current signer and sets its data and slot lengths.
  static void SignRecord(uint8_t* slot);
  // Signs the record in Record() and stores it over the live record found
  // at `existing` (a find's result), or adds it when there was none.
  void SignAndStore(bool found, uint32_t existing);
  // Reads the record at offset into Record(), verifies it when asked
  // (BadSignature on failure) and converts an older version.
  void ReadChecked(uint32_t offset, bool verify);
  // The last two steps of ReadChecked, on the record already in Record().
  void CheckAndConvert(bool verify);
  // The payload of the record in Record() and its length (S - 16).
  const uint8_t* Payload() const { return m_record.data() + dbfmt::kPayload; }
  size_t PayloadLength() const;
  void ConvertRecord(uint16_t record_class, const uint8_t* in, uint8_t* out);
  // What the shared cache keeps of a live slot, of any version.
  std::vector<uint8_t> CacheEntryOf(const uint8_t* slot);

  // ---- Cache and rewrite ---------------------------------------------------
  CacheView GetCache();
  // The cache entry with this name (case-insensitive) or identifier in the
  // image of `cache`, or nullptr. An index built once per published image
  // keeps these lookups flat as the database grows.
  const uint8_t* CachedEntryByName(const CacheView& cache, std::string_view name);
  const uint8_t* CachedEntryById(const CacheView& cache, const UserIdentifier& id);
  void RebuildCache();
  void PublishSection();
  std::string NextSectionName();
  std::string GetPublishedSectionName();
  // Called on each live record (slot bytes, already at this version) of a
  // rewrite before it is signed again; it may change the payload and its
  // signed length. What it throws ends the rewrite.
  using RecordStep = std::function<void(uint8_t* slot)>;
  bool RewriteFile(int mode, tdVKRVALIDATE* status, const RecordStep& step = {});
  const std::string& CurrentSectionName() const { return m_sectionName; }

 protected:
  // Walks every slot; f(offset, slot bytes read, in_use) returns false to stop.
  // `full` reads whole records instead of their first 28 bytes.
  using SlotVisitor = std::function<bool(uint32_t offset, const uint8_t* slot, bool live)>;
  void Walk(bool full, const SlotVisitor& f);

  orv::File m_file;
  std::vector<uint8_t> m_record;

 private:
  friend class CacheView;
  struct SlotHead {
    uint32_t slot_length;
    uint32_t data_length;
    uint16_t in_use;
  };

  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t count);
  void WriteAt(uint64_t offset, const uint8_t* buffer, size_t count);
  // Reads `want` bytes of the slot at offset (zero-filled past the end of
  // the file) in one transfer and checks its head against the file.
  SlotHead ReadSlot(uint32_t offset, uint8_t* buffer, size_t want, uint64_t file_length);
  void CheckCurrentFile();
  void WriteHeader(const DbHeader& h);
  void AddLocked(uint8_t* slot);
  void DeleteLocked(uint32_t offset);
  bool AdvanceCursor(uint32_t offset, uint32_t remaining);
  void CreateEmptySection();
  void OpenFile();

  bool m_open = false;
  bool m_rebuilding = false;
  uint32_t m_cursor = 0;
  uint32_t m_cursorRemaining = 0;
  std::unique_ptr<orv::SharedSection> m_section;
  std::shared_ptr<const orv::SectionView> m_image;  // mapping of m_section
  std::string m_sectionName;
  std::string m_publishedName;
  uint32_t m_views = 0;
  uint32_t m_sequence = 1;

  void IndexCache(const CacheView& cache);
  std::shared_ptr<const orv::SectionView> m_indexedImage;  // held: its address names it
  std::unordered_map<std::string, uint32_t> m_nameIndex;   // upper-case name -> entry position
  std::unordered_map<std::string, uint32_t> m_idIndex;     // 20 identifier bytes -> entry position
};

// Whether the databases still hold the unsigned records of a whole-set
// conversion (see convert_interface.h), and the end of that state once
// every record is signed.
bool UnsignedRecordsPending();
void EndUnsignedRecords();

// A NUL-padded name field against a name, through the fixed case table.
bool NameFieldEquals(const uint8_t* field, std::string_view name);

template <class F>
void CacheView::ForEachEntry(F&& f) const {
  using namespace dbfmt;
  if (!data() || size() < kImageHead) return;
  uint32_t count = LoadLE32(data() + kImageEntries);
  size_t limit = LoadLE32(data() + kImageSize);
  if (limit > size()) limit = size();
  size_t pos = LoadLE32(data() + kImageFirst);
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + kEntryKey > limit) return;
    uint32_t len = LoadLE32(data() + pos);
    uint16_t key_len = LoadLE16(data() + pos + kEntryKeyLength);
    if (len < kEntryKey + key_len || len > limit - pos) return;
    if (!f(data() + pos, len)) return;
    pos += len;
  }
}

}  // namespace vkr
