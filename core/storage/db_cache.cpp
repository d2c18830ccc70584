// The shared record cache and the whole-file rewrite.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "core/storage/db.h"
#include "core/storage/record_signer.h"

namespace vkr {

using namespace dbfmt;

namespace {

constexpr int kSectionAttempts = 20;
constexpr auto kSectionRetryWait = std::chrono::milliseconds(1000);
constexpr uint32_t kMaxSequence = 99999;

std::string SectionName(uint32_t sequence, const char* suffix) {
  char name[16];
  std::snprintf(name, sizeof name, "VKR%05u.%s", sequence, suffix);
  return name;
}

// Bumps the view-count word of a section; informational only.
void AddToViewWord(const orv::SectionView& view, int delta) {
  if (view.size() >= 4) StoreLE32(view.data(), LoadLE32(view.data()) + static_cast<uint32_t>(delta));
}

}  // namespace

CacheView::~CacheView() {
  if (owner_ && view_) {
    AddToViewWord(*view_, -1);
    if (owner_->m_views) --owner_->m_views;
  }
}

uint32_t CacheView::EntryCount() const {
  return data() && size() >= kImageHead ? LoadLE32(data() + kImageEntries) : 0;
}

std::string CVKRDB::GetPublishedSectionName() {
  const uint8_t* state = Host().SharedStateForCache();
  m_publishedName = LoadFixedText(state + PublishedNameOffset(), shared_state::kCacheNameSize);
  return m_publishedName;
}

std::string CVKRDB::NextSectionName() {
  std::string published = GetPublishedSectionName();
  uint32_t sequence = 1;
  if (published.size() >= 8) {
    uint32_t n = 0;
    bool digits = true;
    for (size_t i = 3; i < 8; ++i) {
      if (published[i] < '0' || published[i] > '9') digits = false;
      n = n * 10 + static_cast<uint32_t>(published[i] - '0');
    }
    sequence = digits ? n + 1 : 1;
    if (sequence > kMaxSequence) sequence = 0;
  }
  m_sequence = sequence;
  m_sectionName = SectionName(sequence, CacheSuffix());
  return m_sectionName;
}

void CVKRDB::PublishSection() {
  if (!UsesSharedCache()) return;
  uint8_t* state = Host().SharedStateForCache();
  StoreFixedText(state + PublishedNameOffset(), shared_state::kCacheNameSize, m_sectionName);
  state[PublishedNameOffset() + shared_state::kCacheNameSize - 1] = 0;
  m_publishedName = m_sectionName;
}

// Creates the section for an image under the next free name and publishes
// it. A name that some process still holds (the counter came round again)
// carries an old image: it is passed over for the next one.
static std::unique_ptr<orv::SharedSection> CreateImageSection(CVKRDB& db, const std::vector<uint8_t>& image) {
  for (int attempt = 0; attempt < kSectionAttempts; ++attempt) {
    std::string name = db.NextSectionName();
    bool created = false;
    auto section = orv::SharedSection::Create(
        name, image.size(), [&](uint8_t* p, size_t n) { std::memcpy(p, image.data(), n); }, &created);
    if (section && created) return section;
    if (section) {
      // Publish the stale name so that the next name moves past it.
      db.PublishSection();
      continue;
    }
    std::this_thread::sleep_for(kSectionRetryWait);
  }
  Raise(VKR_BADAREA);
}

void CVKRDB::CreateEmptySection() {
  std::vector<uint8_t> image(kImageHead, 0);
  StoreLE32(image.data() + kImageFirst, kImageHead);
  StoreLE32(image.data() + kImageSize, kImageHead);
  m_section = CreateImageSection(*this, image);
  m_image.reset();
  PublishSection();
}

// The cache entry of a live slot. A record of an older version keeps its key
// elsewhere, so its entry is made from the converted record; when it cannot
// be converted, the entry keeps its name and identifier (same places in
// every version) and no key rather than bytes from the wrong place.
std::vector<uint8_t> CVKRDB::CacheEntryOf(const uint8_t* slot) {
  if (LoadLE16(slot + kVersionMajor) == kMajor && LoadLE16(slot + kVersionMinor) == kMinor)
    return MakeCacheEntry(slot);
  std::vector<uint8_t> converted(kMaxRecord, 0);
  try {
    ConvertRecord(RecordClass(), slot, converted.data());
    return MakeCacheEntry(converted.data());
  } catch (const CVKRException&) {
  }
  std::vector<uint8_t> entry = MakeCacheEntry(slot);
  if (entry.size() >= kNameSize + kIdSize + 2) {
    entry.resize(kNameSize + kIdSize + 2);
    StoreLE16(entry.data() + kNameSize + kIdSize, 0);
  }
  return entry;
}

void CVKRDB::RebuildCache() {
  if (!UsesSharedCache() || m_rebuilding) return;
  std::vector<uint8_t> image(kImageHead, 0);
  uint32_t entries = 0;
  Walk(true, [&](uint32_t offset, const uint8_t* slot, bool live) {
    if (!live) return true;
    std::vector<uint8_t> body = CacheEntryOf(slot);
    if (body.size() < kEntryKey - kEntryName) return true;
    size_t at = image.size();
    image.resize(at + kEntryName + body.size());
    StoreLE32(image.data() + at + kEntryLength, static_cast<uint32_t>(kEntryName + body.size()));
    StoreLE32(image.data() + at + kEntrySlot, offset);
    std::memcpy(image.data() + at + kEntryName, body.data(), body.size());
    ++entries;
    return true;
  });
  StoreLE32(image.data() + kImageEntries, entries);
  StoreLE32(image.data() + kImageFirst, kImageHead);
  StoreLE32(image.data() + kImageSize, static_cast<uint32_t>(image.size()));
  // Views of the old image stay valid in their own mappings; the old section
  // lives on while anyone holds it.
  m_section = CreateImageSection(*this, image);
  m_image.reset();
  PublishSection();
}

CacheView CVKRDB::GetCache() {
  if (!UsesSharedCache()) Raise(VKR_BADAREA);
  for (int attempt = 0; attempt < kSectionAttempts; ++attempt) {
    std::string published = GetPublishedSectionName();
    if (!m_section || published != m_sectionName) {
      auto section = published.empty() ? nullptr : orv::SharedSection::Open(published);
      if (!section) {
        // Nobody holds the published image any more: make it anew from the file.
        RebuildCache();
        continue;
      }
      m_section = std::move(section);
      m_sectionName = published;
      m_image.reset();
    }
    if (!m_image) {
      // Mapped once per section: lookups then cost no system call.
      auto view = std::make_shared<orv::SectionView>(m_section->Map());
      if (!*view || view->size() < kImageHead) Raise(VKR_BADAREA);
      m_image = std::move(view);
    }
    ++m_views;
    AddToViewWord(*m_image, +1);
    return CacheView(this, m_image);
  }
  Raise(VKR_BADAREA);
}

// ---- Whole-file rewrite ------------------------------------------------------------

bool CVKRDB::RewriteFile(int mode, tdVKRVALIDATE* status, const RecordStep& step) {
  struct RebuildingFlag {
    bool& flag;
    explicit RebuildingFlag(bool& f) : flag(f) { flag = true; }
    ~RebuildingFlag() { flag = false; }
  };
  std::string temp_path = Host().ProductDirectory() + "!ORVCVT.TMP";
  try {
    if (!m_open) Raise(VKR_NOTOPEN);
    CheckCurrentFile();
    auto lock = m_file.LockWriters();
    CheckCurrentFile();
    RebuildingFlag rebuilding(m_rebuilding);
    orv::File temp;
    temp.Open(temp_path, orv::File::Access::kReadWrite, orv::File::Disposition::kCreateAlways,
              orv::File::Share::kDenyNone);

    uint32_t area = HeaderExtraSize();
    std::vector<uint8_t> header(kHeaderSize + area, 0);
    if (mode == 1) {
      // The fixed-size file keeps its header area, refreshed in place.
      m_file.ReadExactAt(0, header.data(), header.size());
      RefreshHeaderArea(header);
      WriteAt(kHeaderSize, header.data() + kHeaderSize, area);
    }
    DbHeader fresh = EmptyFileHeader(area);
    EncodeHeader(fresh, header.data());
    temp.WriteAt(0, header.data(), header.size());

    uint32_t count = 0;
    uint64_t end = header.size();
    std::vector<uint8_t> record(kMaxRecord);
    Walk(true, [&](uint32_t offset, const uint8_t* slot, bool live) {
      if (!live) return true;
      std::memcpy(record.data(), slot, kMaxRecord);
      StoreLE32(record.data() + kOwnOffset, offset);
      if (LoadLE16(record.data() + kVersionMajor) != kMajor || LoadLE16(record.data() + kVersionMinor) != kMinor)
        ConvertRecord(RecordClass(), record.data(), record.data());
      if (step) step(record.data());
      uint32_t old_slot = LoadLE32(record.data() + kSlotLength);
      SignRecord(record.data());
      uint32_t data_length = LoadLE32(record.data() + kDataLength);
      StoreLE32(record.data() + kSlotLength, std::max(old_slot, data_length));
      if (FixedFileSize() && end + data_length > FixedFileSize()) Raise(VKR_BADAREA);
      temp.WriteAt(end, record.data(), data_length);
      end += LoadLE32(record.data() + kSlotLength);
      ++count;
      return true;
    });
    fresh.slot_count = count;
    EncodeHeader(fresh, header.data());

    std::string path = GetFilePath();
    if (mode == 1) {
      uint32_t size = FixedFileSize();
      std::vector<uint8_t> image(size, 0);
      size_t got = temp.ReadAt(0, image.data(), std::min<uint64_t>(size, temp.Length()));
      std::memcpy(image.data(), header.data(), kHeaderSize);
      WriteAt(0, image.data(), std::max<size_t>(got, kHeaderSize));
      temp.Close();
      orv::Remove(temp_path);
      lock = orv::File::WriterLock();
      m_file.Close();
    } else {
      temp.WriteAt(0, header.data(), kHeaderSize);
      temp.Flush();
      temp.Close();
      lock = orv::File::WriterLock();
      m_file.Close();
      orv::SetAttributes(path, orv::kAttrNormal);
      orv::Remove(path);
      orv::Rename(temp_path, path);
    }
    m_open = false;
    m_rebuilding = false;
    tdVKRVALIDATE open_status{};
    if (!Open(&open_status)) Raise(VKR_NOTOPEN, open_status.iReason);
    Host().NoteDatabaseRewritten();
    return true;
  } catch (const CVKRException& e) {
    e.CopyToStatus(status);
  } catch (const orv::FileError& e) {
    FileErrorToStatus(e, status);
  }
  return false;
}

}  // namespace vkr
