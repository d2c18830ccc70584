#include "extract.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "archive.h"
#include "bitstream.h"
#include "crc32.h"
#include "error.h"
#include "methods.h"
#include "zipcrypto.h"

namespace orvunz {
namespace {

constexpr size_t kReadChunk = 256 * 1024;

// An entry's compressed bytes, read in large pieces and decrypted when the
// entry is protected. Running out of file before the declared size is a
// short read.
class EntrySource : public ByteSource {
 public:
  EntrySource(ArchiveFile& file, uint64_t off, uint64_t size, TraditionalCipher* cipher)
      : file_(file), off_(off), left_(size), cipher_(cipher) {}

  size_t Read(uint8_t* buf, size_t n) override {
    n = static_cast<size_t>(std::min<uint64_t>(n, left_));
    if (n == 0) return 0;
    if (file_.ReadAt(off_, buf, n) != n) Fail(kShortRead);
    if (cipher_) cipher_->Decrypt(buf, n);
    off_ += n;
    left_ -= n;
    return n;
  }

 private:
  ArchiveFile& file_;
  uint64_t off_;
  uint64_t left_;
  TraditionalCipher* cipher_;
};

// The output of one entry: never more than the entry declares, with the
// CRC-32 of what was written.
class EntrySink : public ByteSink {
 public:
  EntrySink(OutputFile& file, uint64_t limit) : file_(file), limit_(limit) {}

  void Write(const uint8_t* p, size_t n) override {
    if (n > limit_ - written_) Fail(kDataError);
    crc_ = Crc32(crc_, p, n);
    file_.Write(p, n);
    written_ += n;
  }

  uint32_t crc() const { return crc_; }
  uint64_t written() const { return written_; }

 private:
  OutputFile& file_;
  uint64_t limit_;
  uint64_t written_ = 0;
  uint32_t crc_ = 0;
};

bool Supported(uint16_t method) { return method <= 6 || method == 8; }

void Decompress(const DirEntry& e, InBuffer& in, ByteSink& out) {
  switch (e.method) {
    case 0: {
      uint64_t left = e.uncompressed;
      while (left) {
        if (in.p == in.end) {
          in.Fill();
          if (in.p == in.end) Fail(kDataError);
        }
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(in.end - in.p)));
        out.Write(in.p, n);
        in.p += n;
        left -= n;
      }
      return;
    }
    case 1:
      Unshrink(in, out, e.uncompressed);
      return;
    case 2:
    case 3:
    case 4:
    case 5:
      Unreduce(in, out, e.uncompressed, e.method - 1);
      return;
    case 6:
      Explode(in, out, e.uncompressed, e.flags & kFlagImplode8K, e.flags & kFlagImplode3Trees);
      return;
    case 8:
      Inflate(in, out, e.uncompressed);
      return;
    default:
      Fail(kSkipped);
  }
}

class Run {
 public:
  Run(ArchiveFile& archive, OutputFolder& dest, const char* password, uint32_t options)
      : archive_(archive), dest_(dest), password_(password), paths_(options & kOptionPaths) {}

  int Go() {
    std::vector<DirEntry> entries;
    int code = ScanArchive(archive_, &entries);
    if (code != kOk) return code;
    std::vector<Located> located = LocateAll(entries);
    if (Overlap(entries, located)) return kDataError;
    for (size_t i = 0; i < entries.size(); ++i) {
      int w = Entry(entries[i], located[i]);
      if (w != kOk) warning_ = w;
    }
    return warning_;
  }

 private:
  // Where an entry's data starts, or the error its local header gave; the
  // error counts only when the entry's turn comes.
  struct Located {
    uint64_t data = 0;
    int error = kOk;
  };

  std::vector<Located> LocateAll(const std::vector<DirEntry>& entries) {
    std::vector<Located> out(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      try {
        out[i].data = LocateData(archive_, entries[i]);
      } catch (const ZipError& err) {
        out[i].error = err.code;
      }
    }
    return out;
  }

  // True when two entries share bytes, from the local header through the end
  // of the compressed data: such entries are not what any archiver writes,
  // and one small stream named many times would be inflated again and again.
  static bool Overlap(const std::vector<DirEntry>& entries, const std::vector<Located>& located) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    ranges.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      if (located[i].error != kOk) continue;
      ranges.emplace_back(entries[i].local_offset, located[i].data + entries[i].compressed);
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i) {
      if (ranges[i].first < ranges[i - 1].second) return true;
    }
    return false;
  }

  // Handles one entry; returns its warning or kOk, throws on a fatal condition.
  int Entry(const DirEntry& e, const Located& at) {
    if (at.error == kDataError) return kDataError;
    if (at.error != kOk) Fail(at.error);
    uint64_t data = at.data;
    uint8_t attr = static_cast<uint8_t>(e.external_attr);
    if (attr & kAttrVolume) return kSkipped;
    bool folder = (attr & kAttrFolder) || (!e.name.empty() && e.name.back() == '/');
    std::optional<RelPath> path = SafePath(e.name);
    if (folder) {
      if (!paths_) return kOk;
      if (!path || e.name_cut) return kSkipped;
      if (path->empty()) return kOk;
      if (dest_.MakeFolders(*path) != kOk) Fail(kFolderError);
      return kOk;
    }
    if (attr & kAttrHidden) return kSkipped;
    // A cut name could differ from the stored one in its folder or its
    // extension: the entry is skipped rather than written under another name.
    if (!path || path->empty() || e.name_cut) return kSkipped;

    uint64_t csize = e.compressed;
    std::unique_ptr<TraditionalCipher> cipher;
    if (e.flags & kFlagEncrypted) {
      if (csize < kCipherHeaderSize) return kDataError;
      cipher = std::make_unique<TraditionalCipher>(password_);
      uint8_t header[kCipherHeaderSize];
      if (archive_.ReadAt(data, header, sizeof header) != sizeof header) Fail(kShortRead);
      cipher->Decrypt(header, sizeof header);
      // Entries written with a trailing descriptor check against the time instead.
      uint8_t check = (e.flags & kFlagDescriptor) ? static_cast<uint8_t>(e.dos_time >> 8)
                                                  : static_cast<uint8_t>(e.crc >> 24);
      if (header[kCipherHeaderSize - 1] != check) return kBadPassword;
      data += kCipherHeaderSize;
      csize -= kCipherHeaderSize;
    }
    if (!Supported(e.method)) return kSkipped;
    if (e.method == 0 && csize != e.uncompressed) return kDataError;

    RelPath out_path = paths_ ? *path : RelPath{path->back()};
    int code = kOk;
    std::unique_ptr<OutputFile> out = dest_.CreateFile(out_path, paths_, &code);
    if (!out) {
      if (code == kFolderError) Fail(kFolderError);
      return kSkipped;
    }

    EntrySink sink(*out, e.uncompressed);
    bool damaged = false;
    try {
      EntrySource src(archive_, data, csize, cipher.get());
      InBuffer in(src, static_cast<size_t>(std::min<uint64_t>(csize + 1, kReadChunk)));
      Decompress(e, in, sink);
    } catch (const ZipError& err) {
      if (err.code != kDataError) {
        out->Remove();
        throw;
      }
      damaged = true;
    } catch (...) {
      out->Remove();
      throw;
    }
    if (damaged || sink.written() != e.uncompressed || sink.crc() != e.crc) {
      if (!out->Remove()) Fail(kOtherError);
      return kDataError;
    }
    return out->Commit(e.dos_date, e.dos_time) ? kOk : kSkipped;
  }

  ArchiveFile& archive_;
  OutputFolder& dest_;
  const char* password_;
  bool paths_;
  int warning_ = kOk;
};

}  // namespace

std::optional<RelPath> SafePath(const std::string& name) {
  if (name.find('\0') != std::string::npos) return std::nullopt;
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return std::nullopt;
  RelPath parts;
  std::string cur;
  auto push = [&]() -> bool {
    if (cur == "..") return false;
    if (!cur.empty() && cur != ".") parts.push_back(cur);
    cur.clear();
    return true;
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!push()) return std::nullopt;
    } else {
      cur += c;
    }
  }
  if (!push()) return std::nullopt;
  return parts;
}

int Extract(ArchiveFile& archive, OutputFolder& dest, const char* password, uint32_t options) {
  try {
    Run run(archive, dest, password, options);
    return run.Go();
  } catch (const ZipError& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  } catch (...) {
    return kOtherError;
  }
}

}  // namespace orvunz
