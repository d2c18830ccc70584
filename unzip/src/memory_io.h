// In-memory archive and destination: extraction without touching the disk.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "error.h"
#include "io.h"

namespace orvunz {

class MemoryArchive : public ArchiveFile {
 public:
  MemoryArchive(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t off, uint8_t* buf, size_t n) override {
    if (off >= size_) return 0;
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, size_ - off));
    std::memcpy(buf, data_ + off, k);
    return k;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Keeps every committed file by its '/'-joined path, and the largest size
// any output of each path reached, committed or not; with keep_data off only
// the sizes are counted (for fuzzing).
class MemoryFolder : public OutputFolder {
 public:
  explicit MemoryFolder(bool keep_data = true) : keep_(keep_data) {}

  int MakeFolders(const RelPath& folder) override {
    folders.push_back(Join(folder));
    return kOk;
  }

  std::unique_ptr<OutputFile> CreateFile(const RelPath& path, bool, int* code) override {
    *code = kOk;
    return std::make_unique<File>(this, Join(path));
  }

  std::map<std::string, std::vector<uint8_t>> files;
  std::map<std::string, uint64_t> largest;
  std::vector<std::string> folders;

 private:
  // Like the real one: the bytes replace the committed file only on Commit.
  class File : public OutputFile {
   public:
    File(MemoryFolder* owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    void Write(const uint8_t* p, size_t n) override {
      size_ += n;
      uint64_t& big = owner_->largest[name_];
      big = std::max(big, size_);
      if (owner_->keep_) data_.insert(data_.end(), p, p + n);
    }
    bool Commit(uint16_t, uint16_t) override {
      owner_->files[name_] = std::move(data_);
      return true;
    }
    bool Remove() override {
      data_.clear();
      return true;
    }

   private:
    MemoryFolder* owner_;
    std::string name_;
    std::vector<uint8_t> data_;
    uint64_t size_ = 0;
  };

  static std::string Join(const RelPath& p) {
    std::string s;
    for (const auto& c : p) s += (s.empty() ? "" : "/") + c;
    return s;
  }

  bool keep_;
};

}  // namespace orvunz
