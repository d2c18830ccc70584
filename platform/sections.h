// Named shared sections: files under $ORVESSA_ROOT/run/sections/ mapped
// MAP_SHARED. A section exists while any process holds it. Every holder keeps
// a shared flock on it; whoever closes last removes it. A process that dies
// releases its hold with its descriptors, and a section nobody holds is
// treated as absent (and cleared away) by the next opener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/unique_fd.h"

namespace orv {

// A mapped view of a section; unmapped when destroyed.
class SectionView {
 public:
  SectionView() = default;
  SectionView(uint8_t* data, size_t size) : data_(data), size_(size) {}
  ~SectionView();
  SectionView(SectionView&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr; o.size_ = 0; }
  SectionView& operator=(SectionView&& o) noexcept;
  SectionView(const SectionView&) = delete;
  SectionView& operator=(const SectionView&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

class SharedSection {
 public:
  ~SharedSection();  // releases the hold; the last holder removes the section
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;

  // Opens a section some live process holds; nullptr when there is none.
  static std::unique_ptr<SharedSection> Open(const std::string& name);

  // Creates the section with `size` bytes, running init on its zeroed view
  // before any other process can see it. When another process creates or
  // holds it first, that section is opened instead; *created tells which.
  // nullptr when the section can be neither created nor opened.
  static std::unique_ptr<SharedSection> Create(const std::string& name, size_t size,
                                               const std::function<void(uint8_t*, size_t)>& init,
                                               bool* created = nullptr);

  // A fresh read-write view of the whole section; empty on failure.
  SectionView Map() const;

  size_t size() const { return size_; }
  const std::string& name() const { return name_; }

  // Where sections live, and the file of one.
  static std::string Directory();
  static std::string PathOf(const std::string& name);
  // True when a live process holds the named section.
  static bool Exists(const std::string& name);

 private:
  SharedSection(std::string name, UniqueFd fd, size_t size);
  std::string name_;
  int owner_pid_;  // a forked child shares the hold and must not end it
  UniqueFd fd_;
  size_t size_;
};

}  // namespace orv
