// The mini-user database: a fixed-size file the DOS logon reads, with the
// workstation's messages in its header area.
#include <cstring>

#include "core/base/exception.h"
#include "core/base/strings.h"
#include "core/storage/databases.h"
#include "platform/private_files.h"

namespace vkr {

using namespace dbfmt;

namespace {
// Name and identifier offsets within a mini payload; they match where CVKRUser::EncodeMini puts
// the name (0) and identifier (100), so KeyName, KeyUuid and MakeCacheEntry read what SaveMini
// wrote.
constexpr size_t kMiniName = 0;
constexpr size_t kMiniId = 100;
constexpr uint32_t kBannerString = 1502;
constexpr uint16_t kFirstMessage = 1001;
constexpr uint16_t kLastUserValue = 1007;
// ComposeHeaderArea lays out the header area as follows: the banner string in the first 256 bytes,
// config values 1001 to 1006 in the next 256-byte slots (offsets 256 to 1536), and value 1007, the
// last user, at 1792 in a 100-byte slot.
constexpr size_t kTextStride = 256;
constexpr size_t kLastUserOffset = 1792;
}  // namespace

std::string CVKRDBMini::GetFilePath() const { return Host().DatabasePath(DatabaseKind::kMini, "QDMINI.ORV"); }

std::string CVKRDBMini::KeyName(const uint8_t* slot) const { return LoadFixedText(slot + kPayload + kMiniName, kNameSize); }

UserIdentifier CVKRDBMini::KeyUuid(const uint8_t* slot) const {
  UserIdentifier id;
  std::memcpy(id.data(), slot + kPayload + kMiniId, kIdSize);
  return id;
}

// The entry has the user cache's layout of 100 name bytes, 20 identifier bytes and a u16 key
// length, 122 bytes in all, and the zero fill provides that length.
std::vector<uint8_t> CVKRDBMini::MakeCacheEntry(const uint8_t* slot) {
  // Mini users carry no public key: name, identifier and a key length of 0.
  std::vector<uint8_t> entry(kNameSize + kIdSize + 2, 0);
  std::memcpy(entry.data(), slot + kPayload + kMiniName, kNameSize);
  std::memcpy(entry.data() + kNameSize, slot + kPayload + kMiniId, kIdSize);
  return entry;
}

std::vector<uint8_t> CVKRDBMini::ComposeHeaderArea() {
  std::vector<uint8_t> area(kMiniHeaderArea, 0);
  auto put = [&](size_t at, size_t width, const std::string& text) {
    // For example, a 300-character value in a 256-byte slot keeps its first 255 characters, and
    // the byte after them stays 0 from the area's zero fill.
    size_t n = std::min(text.size(), width - 1);  // always NUL-terminated
    std::memcpy(area.data() + at, text.data(), n);
  };
  put(0, kTextStride, LoadString(kBannerString));
  // Without a config database of that type the cast yields nullptr, and every value read below
  // comes out empty.
  CVKRDBConfig* config = dynamic_cast<CVKRDBConfig*>(Host().Database(DatabaseKind::kConfig));
  auto value = [&](uint16_t id) {
    std::string text;
    if (config && config->IsOpen()) config->GetValue(id, text);
    // A value that holds a single space is written as empty.
    return text == " " ? std::string() : text;
  };
  // For example, id 1003 lands at 256 × (1003 − 1001 + 1) = 768; the loop stops before 1007, which
  // has its own narrower slot.
  for (uint16_t id = kFirstMessage; id < kLastUserValue; ++id)
    put(kTextStride * (id - kFirstMessage + 1), kTextStride, value(id));
  put(kLastUserOffset, kNameSize, value(kLastUserValue));
  return area;
}

void CVKRDBMini::InitHeaderExtra(std::vector<uint8_t>& header) {
  // After a DOS export the file holds the workstation key: its owner alone
  // may read it.
  orv::MakeOwnerOnly(GetFilePath());
  // The header area is filled in before the header is copied into the file image, so the first
  // write already carries the messages.
  RefreshHeaderArea(header);
  // The whole fixed-size file: header first, 0xCD after it.
  std::vector<uint8_t> file(kMiniFileSize, kMiniFill);
  // The header must fit in kMiniFileSize bytes; everything after it keeps the fill byte, and one
  // write covers the whole fixed size.
  std::memcpy(file.data(), header.data(), header.size());
  m_file.WriteAt(0, file.data(), file.size());
  m_file.Flush();
}

// A short header is grown with zeros to hold the area, but a longer one is never shrunk; the area
// then overwrites the bytes right after the 26 fixed header bytes.
void CVKRDBMini::RefreshHeaderArea(std::vector<uint8_t>& header) {
  std::vector<uint8_t> area = ComposeHeaderArea();
  if (header.size() < kHeaderSize + area.size()) header.resize(kHeaderSize + area.size(), 0);
  std::memcpy(header.data() + kHeaderSize, area.data(), area.size());
}

// Only the header area is rewritten in place, at offset 26, under the writers' lock, so the fixed
// header and the slots stay as they are; a closed database raises NotOpen.
void CVKRDBMini::RefreshHeader() {
  if (!IsOpen()) Raise(VKR_NOTOPEN);
  std::vector<uint8_t> area = ComposeHeaderArea();
  auto lock = m_file.LockWriters();
  m_file.WriteAt(kHeaderSize, area.data(), area.size());
  m_file.Flush();
}

// A file shorter than kMiniFileSize is padded with the fill byte up to that size before the base
// close; a longer file is left as it is.
bool CVKRDBMini::Close(tdVKRVALIDATE* status) {
  if (IsOpen() && m_file.is_open()) {
    try {
      uint64_t length = m_file.Length();
      if (length < kMiniFileSize) {
        std::vector<uint8_t> fill(kMiniFileSize - length, kMiniFill);
        m_file.WriteAt(length, fill.data(), fill.size());
      }
    } catch (const orv::FileError&) {
      // Closing goes on; the file keeps the length it had.
    }
  }
  return CVKRDB::Close(status);
}

void CVKRDBMini::SaveMini(const CVKRUser& user) {
  Bytes payload = user.EncodeMini();
  std::memcpy(BeginRecord(payload.size()), payload.data(), payload.size());
  uint32_t offset = 0;
  bool found = FindByName(user.Name(), &offset);
  SignAndStore(found, offset);
}

void CVKRDBMini::ReadMini(std::string_view name, CVKRUser& user) {
  uint32_t offset;
  if (!FindByName(name, &offset)) Raise(VKR_NOTFOUND);
  // Mini reads always pass true as the check flag, whereas ReadHistory and ReadUser let their
  // callers choose.
  ReadChecked(offset, true);
  user.DecodeMini({Payload(), PayloadLength()});
}

}  // namespace vkr
