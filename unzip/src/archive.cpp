#include "archive.h"

#include "bitstream.h"
#include "error.h"

namespace orvunz {
namespace {

// Reads exactly n bytes at off; false at the end of the file.
bool ReadExact(ArchiveFile& file, uint64_t off, uint8_t* buf, size_t n) {
  return file.ReadAt(off, buf, n) == n;
}

// After the data of an entry written with bit 3, a descriptor may follow:
// with its signature, or without it, when its three fields repeat the
// local header's. Returns the bytes to skip.
uint64_t DescriptorLength(ArchiveFile& file, uint64_t off, const uint8_t* header) {
  uint8_t d[4 + kDescriptorSize];
  size_t got = file.ReadAt(off, d, sizeof d);
  if (got >= 4 && LoadLE32(d) == kDescriptorSig) return 4 + kDescriptorSize;
  if (!(LoadLE16(header + local::kFlags) & kFlagDescriptor) || got < kDescriptorSize) return 0;
  uint32_t crc = LoadLE32(header + local::kCrc);
  bool sizes = LoadLE32(d + 4) == LoadLE32(header + local::kCompressed) &&
               LoadLE32(d + 8) == LoadLE32(header + local::kUncompressed);
  bool crc_ok = crc == 0 || LoadLE32(d) == crc;
  // A signature that follows right away belongs to the next record, not to a descriptor.
  uint32_t first = LoadLE32(d);
  if (first == kLocalSig || first == kCentralSig || first == kEndSig) return 0;
  return sizes && crc_ok ? kDescriptorSize : 0;
}

}  // namespace

int ScanArchive(ArchiveFile& file, std::vector<DirEntry>* entries) {
  entries->clear();
  uint64_t off = 0;
  for (;;) {
    uint8_t h[kCentralHeaderSize];
    if (!ReadExact(file, off, h, 4)) return kNotZip;
    uint32_t sig = LoadLE32(h);
    if (sig == kLocalSig) {
      if (!ReadExact(file, off + 4, h + 4, kLocalHeaderSize - 4)) return kShortRead;
      off += kLocalHeaderSize + uint64_t{LoadLE16(h + local::kNameLen)} +
             LoadLE16(h + local::kExtraLen) + LoadLE32(h + local::kCompressed);
      off += DescriptorLength(file, off, h);
    } else if (sig == kCentralSig) {
      if (!ReadExact(file, off + 4, h + 4, kCentralHeaderSize - 4)) return kShortRead;
      DirEntry e;
      e.flags = LoadLE16(h + central::kFlags);
      e.method = LoadLE16(h + central::kMethod);
      e.dos_time = LoadLE16(h + central::kTime);
      e.dos_date = LoadLE16(h + central::kDate);
      e.crc = LoadLE32(h + central::kCrc);
      e.compressed = LoadLE32(h + central::kCompressed);
      e.uncompressed = LoadLE32(h + central::kUncompressed);
      e.external_attr = LoadLE32(h + central::kExternalAttr);
      e.local_offset = LoadLE32(h + central::kLocalOffset);
      size_t name_len = LoadLE16(h + central::kNameLen);
      size_t keep = name_len < kMaxNameLength ? name_len : kMaxNameLength;
      e.name.resize(keep);
      e.name_cut = keep < name_len;
      if (keep && !ReadExact(file, off + kCentralHeaderSize,
                             reinterpret_cast<uint8_t*>(e.name.data()), keep)) {
        return kShortRead;
      }
      off += kCentralHeaderSize + uint64_t{name_len} + LoadLE16(h + central::kExtraLen) +
             LoadLE16(h + central::kCommentLen);
      entries->push_back(std::move(e));
    } else if (sig == kEndSig) {
      return kOk;
    } else {
      return kNotZip;
    }
  }
}

uint64_t LocateData(ArchiveFile& file, const DirEntry& entry) {
  if (entry.local_offset > file.Size()) Fail(kSeekError);
  uint8_t h[kLocalHeaderSize];
  if (!ReadExact(file, entry.local_offset, h, sizeof h)) Fail(kShortRead);
  if (LoadLE32(h) != kLocalSig) Fail(kDataError);
  return uint64_t{entry.local_offset} + kLocalHeaderSize + LoadLE16(h + local::kNameLen) +
         LoadLE16(h + local::kExtraLen);
}

}  // namespace orvunz
