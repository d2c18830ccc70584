#include "convert/src/file_convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/base/coding.h"
#include "platform/file.h"

namespace orvconv {

using vkr::LoadLE16;
using vkr::LoadLE32;
using vkr::StoreLE16;
using vkr::StoreLE32;

namespace {

// File header fields.
constexpr size_t kHeaderSize = 26;
constexpr size_t kHdrMagic = 4, kHdrMajor = 6, kHdrMinor = 8, kHdrSlotCount = 10, kHdrReserved = 14,
                 kHdrFirstSlot = 18;
constexpr uint16_t kMagic = 3000;

struct Counter {
  ProgressFn progress = nullptr;
  void* context = nullptr;
  uint32_t done = 0;
  uint32_t total = 0;
  void Step() {
    ++done;
    if (progress) progress(context, done, total);
  }
};

// Reads and checks the fixed header of a database file.
bool ReadHeader(orv::File& file, uint64_t length, std::array<uint8_t, kHeaderSize>& header) {
  if (length < kHeaderSize) return false;
  file.ReadExactAt(0, header.data(), kHeaderSize);
  if (LoadLE16(header.data() + kHdrMagic) != kMagic || LoadLE16(header.data() + kHdrMajor) != 1) return false;
  const uint32_t first = LoadLE32(header.data() + kHdrFirstSlot);
  return first >= kHeaderSize && first <= length;
}

// Reads a file through a window of a few hundred records, never past its end.
class WindowReader {
 public:
  WindowReader(orv::File& file, uint64_t length) : file_(file), length_(length) {}
  // The bytes [offset, offset + n) of the file, n at most the window's
  // reserve; false when the file ends before them.
  bool Get(uint64_t offset, size_t n, const uint8_t** out) {
    if (offset > length_ || n > length_ - offset) return false;
    if (offset < start_ || offset + n > start_ + filled_) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, length_ - offset));
      buffer_.resize(kWindow);
      filled_ = file_.ReadAt(offset, buffer_.data(), want);
      start_ = offset;
      if (filled_ < n) return false;
    }
    *out = buffer_.data() + (offset - start_);
    return true;
  }

 private:
  static constexpr size_t kWindow = 1u << 20;
  orv::File& file_;
  uint64_t length_;
  std::vector<uint8_t> buffer_;
  uint64_t start_ = 0;
  size_t filled_ = 0;
};

// Gathers the records written one after the other and writes them in large pieces.
class BatchWriter {
 public:
  BatchWriter(orv::File& file, uint64_t offset) : file_(file), offset_(offset) {}
  void Append(const uint8_t* data, size_t n) {
    pending_.insert(pending_.end(), data, data + n);
    if (pending_.size() >= kBatch) Flush();
  }
  void Flush() {
    if (pending_.empty()) return;
    file_.WriteAt(offset_, pending_.data(), pending_.size());
    offset_ += pending_.size();
    pending_.clear();
  }

 private:
  static constexpr size_t kBatch = 1u << 20;
  orv::File& file_;
  uint64_t offset_;
  std::vector<uint8_t> pending_;
};

// A converted record's signer block holds whatever the record method carried
// over from the old record (old signer, old signature over the old body), so
// it can only fail to verify: the file is written unsigned instead, to be
// signed by the workstation's first primary logon.
uint16_t Unsign(uint8_t* record) {
  const uint32_t s = LoadLE32(record + slot::kSignedLength);
  std::memset(record + slot::kBody + s, 0, slot::kSignatureLength + 2);
  const uint32_t size = s + static_cast<uint32_t>(slot::kFraming);
  StoreLE32(record + slot::kSlotLength, size);
  StoreLE32(record + slot::kDataLength, size);
  return static_cast<uint16_t>(size);
}

// Writes the converted form of `source` into `temporary` (steps 1-4 of a
// file conversion). Every read stays inside the source file; a broken chain
// of slots fails the file instead of being read past its end.
orv::HRESULT ConvertInto(RecordKind kind, const std::string& source, const std::string& temporary,
                         Counter& counter, SetReport* report) {
  try {
    orv::File in(source, orv::File::Access::kRead, orv::File::Disposition::kOpenExisting,
                 orv::File::Share::kExclusive);
    const uint64_t length = in.Length();
    std::array<uint8_t, kHeaderSize> header{};
    if (!ReadHeader(in, length, header)) return vkr::VKRCONV_E_FILE;
    orv::File out(temporary, orv::File::Access::kReadWrite, orv::File::Disposition::kCreateAlways,
                  orv::File::Share::kExclusive);
    StoreLE16(header.data() + kHdrMinor, 7);
    out.WriteAt(0, header.data(), kHeaderSize);

    const uint32_t slots = LoadLE32(header.data() + kHdrSlotCount);
    uint64_t in_at = LoadLE32(header.data() + kHdrFirstSlot);
    uint64_t out_at = in_at;
    uint32_t written = 0;
    WindowReader reader(in, length);
    BatchWriter writer(out, out_at);
    std::vector<uint8_t> converted(slot::kMaxRecord);
    // A record is converted from its own slot, the rest of the 8192 bytes
    // zero: the record method reads a first-field length more than the
    // fields hold (into what is the signer block, dropped here anyway), which
    // must not refuse a last record for want of file behind it.
    std::vector<uint8_t> source(slot::kMaxRecord, 0);
    for (uint32_t i = 0; i < slots; ++i) {
      if (in_at + slot::kPayload > length) return vkr::VKRCONV_E_FILE;
      // What the record may span: up to 8192 bytes, never past the file.
      const size_t got = static_cast<size_t>(std::min<uint64_t>(slot::kMaxRecord, length - in_at));
      const uint8_t* record = nullptr;
      if (!reader.Get(in_at, got, &record)) return vkr::VKRCONV_E_FILE;
      const uint32_t slot_length = LoadLE32(record + slot::kSlotLength);
      if (slot_length < slot::kPayload || slot_length > got) return vkr::VKRCONV_E_FILE;
      in_at += slot_length;

      std::memcpy(source.data(), record, slot_length);
      uint16_t size = slot::kMaxRecord;
      const orv::HRESULT hr = ConvertRecord(kind, slot::kMaxRecord, source.data(), &size, converted.data());
      std::memset(source.data(), 0, slot_length);
      if (orv::SUCCEEDED(hr)) {
        if (out_at + size > UINT32_MAX) return vkr::VKRCONV_E_FILE;
        if (LoadLE16(record + slot::kMinor) == 6) {
          size = Unsign(converted.data());
          if (report) ++report->upgraded;
        }
        StoreLE32(converted.data() + slot::kOwnOffset, static_cast<uint32_t>(out_at));
        writer.Append(converted.data(), size);
        out_at += size;
        ++written;
        if (report) ++report->converted;
      } else if (report) {
        ++report->dropped;
      }
      counter.Step();
    }
    writer.Flush();
    StoreLE32(header.data() + kHdrSlotCount, written);
    StoreLE32(header.data() + kHdrReserved, written);
    out.WriteAt(0, header.data(), kHeaderSize);
    out.Flush();
    out.Close();
    return orv::S_OK;
  } catch (const orv::FileError&) {
    return vkr::VKRCONV_E_FILE;
  }
}

// Puts a converted file in place: the old file gets the backup name as a
// second name (refused when that name exists), then the new one replaces
// the old name in one step.
orv::HRESULT Swap(const std::string& file, const std::string& backup, const std::string& temporary) {
  if (orv::Exists(backup)) return vkr::VKRCONV_E_BACKUPEXISTS;
  try {
    orv::LinkFile(file, backup);
  } catch (const orv::FileError&) {
    return orv::Exists(backup) ? vkr::VKRCONV_E_BACKUPEXISTS : vkr::VKRCONV_E_FILE;
  }
  try {
    orv::ReplaceFile(temporary, file);
  } catch (const orv::FileError&) {
    try {
      orv::Remove(backup);
    } catch (const orv::FileError&) {
    }
    return vkr::VKRCONV_E_FILE;
  }
  return orv::S_OK;
}

void RemoveQuietly(const std::string& path) {
  try {
    if (orv::Exists(path)) orv::Remove(path);
  } catch (const orv::FileError&) {
  }
}

void FlushQuietly(const std::string& folder) {
  try {
    orv::FlushDirectory(folder);
  } catch (const orv::FileError&) {
  }
}

// The slot count of a file, for the progress total; false when its header
// cannot be read.
bool Peek(const std::string& path, uint32_t* slots) {
  try {
    orv::File in(path, orv::File::Access::kRead, orv::File::Disposition::kOpenExisting, orv::File::Share::kDenyNone);
    std::array<uint8_t, kHeaderSize> header{};
    if (!ReadHeader(in, in.Length(), header)) return false;
    *slots = LoadLE32(header.data() + kHdrSlotCount);
    return true;
  } catch (const orv::FileError&) {
    return false;
  }
}

}  // namespace

orv::HRESULT ConvertFile(RecordKind kind, const std::string& folder, const char* name, const char* backup,
                         SetReport* report) {
  const std::string file = folder + name;
  const std::string backup_path = folder + backup;
  const std::string temporary = folder + "CVT.ORV";
  if (orv::Exists(backup_path)) return vkr::VKRCONV_E_BACKUPEXISTS;
  Counter counter;
  orv::HRESULT hr = ConvertInto(kind, file, temporary, counter, report);
  if (orv::SUCCEEDED(hr)) hr = Swap(file, backup_path, temporary);
  if (orv::FAILED(hr)) RemoveQuietly(temporary);
  else FlushQuietly(folder);
  return hr;
}

orv::HRESULT ConvertSet(const std::string& mini_folder, const std::string& database_folder, bool needs_old,
                        ProgressFn progress, void* context, SetReport* report) {
  SetReport local;
  if (!report) report = &local;
  *report = SetReport{};
  auto folder_of = [&](const SetFile& f) -> const std::string& { return f.mini_folder ? mini_folder : database_folder; };

  Counter counter{progress, context, 0, 0};
  for (size_t i = 0; i < 5; ++i) {
    const SetFile& f = kSetFiles[i];
    uint32_t slots = 0;
    if (orv::Exists(folder_of(f) + f.backup)) {
      report->failed_file = static_cast<int>(i);
      return vkr::VKRCONV_E_BACKUPEXISTS;
    }
    if (!Peek(folder_of(f) + f.name, &slots)) {
      report->failed_file = static_cast<int>(i);
      return vkr::VKRCONV_E_FILE;
    }
    counter.total += slots;
  }

  // Every file into its temporary; the set stays as it was until all five
  // have converted.
  auto discard = [&](size_t from) {
    for (size_t i = from; i < 5; ++i) RemoveQuietly(folder_of(kSetFiles[i]) + kSetFiles[i].temporary);
  };
  for (size_t i = 0; i < 5; ++i) {
    const SetFile& f = kSetFiles[i];
    orv::HRESULT hr = ConvertInto(f.kind, folder_of(f) + f.name, folder_of(f) + f.temporary, counter, report);
    if (orv::FAILED(hr)) {
      report->failed_file = static_cast<int>(i);
      discard(0);
      return hr;
    }
  }
  if (needs_old && report->upgraded == 0) {
    discard(0);
    return vkr::VKRCONV_E_WRONGMINOR;
  }
  for (size_t i = 0; i < 5; ++i) {
    const SetFile& f = kSetFiles[i];
    orv::HRESULT hr = Swap(folder_of(f) + f.name, folder_of(f) + f.backup, folder_of(f) + f.temporary);
    if (orv::FAILED(hr)) {
      // Put back the old files already swapped: their backups are the old bytes.
      for (size_t j = 0; j < i; ++j) {
        const SetFile& g = kSetFiles[j];
        try {
          orv::ReplaceFile(folder_of(g) + g.backup, folder_of(g) + g.name);
        } catch (const orv::FileError&) {
        }
      }
      report->failed_file = static_cast<int>(i);
      discard(i);
      return hr;
    }
  }
  FlushQuietly(mini_folder);
  FlushQuietly(database_folder);
  return orv::S_OK;
}

}  // namespace orvconv
