// Shrink decoder: LZW with codes of 9 to 13 bits. Code 256 escapes a
// control code: 1 widens the codes by one bit, 2 frees every code that is
// not the prefix of another ("partial clear"). New codes take the lowest
// free number.
#include <algorithm>
#include <vector>

#include "methods.h"

namespace orvunz {
namespace {

constexpr unsigned kControl = 256;
constexpr unsigned kMaxCode = 8191;
constexpr unsigned kMaxWidth = 13;
constexpr uint16_t kFree = 0xFFFF;
constexpr size_t kMaxString = 1 << 16;       // no sound stream comes near this
constexpr size_t kMaxExplicitBytes = 1 << 24;  // all kept strings together

class Unshrinker {
 public:
  Unshrinker(InBuffer& in, ByteSink& out, uint64_t size)
      : br_(in), win_(out, 0, static_cast<size_t>(std::clamp<uint64_t>(size, 4096, 1 << 18)), false) {
    for (unsigned c = 0; c <= kMaxCode; ++c) {
      prefix_[c] = c < 256 ? static_cast<uint16_t>(c) : kFree;
      length_[c] = 1;
      suffix_[c] = static_cast<uint8_t>(c);
    }
    explicit_.resize(kMaxCode + 1);
    for (unsigned c = kMaxCode; c > kControl; --c) free_.push_back(static_cast<uint16_t>(c));
  }

  void Run(uint64_t size) {
    if (size == 0) return;
    unsigned width = 9;
    unsigned prev = br_.Bits(width);
    if (prev >= 256) Fail(kDataError);
    prev_str_.assign(1, static_cast<uint8_t>(prev));
    Emit(prev_str_, size);

    while (win_.Produced() < size) {
      unsigned code = br_.Bits(width);
      if (code == kControl) {
        unsigned ctl = br_.Bits(width);
        if (ctl == 1 && width < kMaxWidth) {
          ++width;
        } else if (ctl == 2) {
          PartialClear();
        } else {
          Fail(kDataError);
        }
        continue;
      }
      bool known = code < 256 || prefix_[code] != kFree;
      if (!free_.empty() && code == free_.back()) {
        // The code being defined right now: the previous string plus its own first byte.
        if (prev >= 256 && prefix_[prev] == kFree) Fail(kDataError);
        cur_str_ = prev_str_;
        cur_str_.push_back(prev_str_[0]);
      } else if (!known) {
        Fail(kDataError);
      } else {
        Spell(code, &cur_str_);
      }
      Emit(cur_str_, size);

      if (!free_.empty()) {
        unsigned n = free_.back();
        free_.pop_back();
        Define(n, prev, cur_str_[0]);
      }
      prev = code;
      std::swap(prev_str_, cur_str_);
    }
    win_.Flush();
  }

 private:
  void Emit(const std::vector<uint8_t>& s, uint64_t size) {
    uint64_t left = size - win_.Produced();
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, s.size()));
    for (size_t i = 0; i < n; ++i) win_.Put(s[i]);
  }

  // The string of a known code, built back to front along the prefixes.
  void Spell(unsigned code, std::vector<uint8_t>* out) {
    size_t len = length_[code];
    out->resize(len);
    size_t pos = len;
    unsigned c = code;
    while (c > kControl && explicit_[c].empty()) {
      if (pos == 0 || prefix_[c] == kFree) Fail(kDataError);
      (*out)[--pos] = suffix_[c];
      c = prefix_[c];
    }
    if (c == kControl) Fail(kDataError);
    if (c < 256) {
      if (pos != 1) Fail(kDataError);
      (*out)[0] = static_cast<uint8_t>(c);
    } else {
      const std::vector<uint8_t>& e = explicit_[c];
      if (e.size() != pos) Fail(kDataError);
      std::copy(e.begin(), e.end(), out->begin());
    }
  }

  void Define(unsigned n, unsigned prefix, uint8_t byte) {
    Forget(n);
    if (prefix >= 256 && prefix_[prefix] == kFree) {
      // The prefix was freed by a partial clear: keep the string itself,
      // which is the one just before the current one.
      explicit_bytes_ += prev_str_.size() + 1;
      if (explicit_bytes_ > kMaxExplicitBytes) Fail(kDataError);
      explicit_[n] = prev_str_;
      explicit_[n].push_back(byte);
    }
    size_t len = static_cast<size_t>(length_[prefix]) + 1;
    if (len > kMaxString) Fail(kDataError);
    prefix_[n] = static_cast<uint16_t>(prefix);
    suffix_[n] = byte;
    length_[n] = static_cast<uint32_t>(len);
  }

  void Forget(unsigned c) {
    explicit_bytes_ -= explicit_[c].size();
    std::vector<uint8_t>().swap(explicit_[c]);
  }

  void PartialClear() {
    std::vector<bool> is_prefix(kMaxCode + 1, false);
    for (unsigned c = kControl + 1; c <= kMaxCode; ++c) {
      if (prefix_[c] != kFree) is_prefix[prefix_[c]] = true;
    }
    free_.clear();
    for (unsigned c = kMaxCode; c > kControl; --c) {
      if (!is_prefix[c]) {
        prefix_[c] = kFree;
        Forget(c);
        free_.push_back(static_cast<uint16_t>(c));
      }
    }
  }

  BitReader br_;
  OutWindow win_;
  uint16_t prefix_[kMaxCode + 1];
  uint8_t suffix_[kMaxCode + 1];
  uint32_t length_[kMaxCode + 1];
  std::vector<std::vector<uint8_t>> explicit_;
  size_t explicit_bytes_ = 0;
  std::vector<uint16_t> free_;  // free codes, lowest at the back
  std::vector<uint8_t> prev_str_, cur_str_;
};

}  // namespace

void Unshrink(InBuffer& in, ByteSink& out, uint64_t size) {
  auto u = std::make_unique<Unshrinker>(in, out, size);
  u->Run(size);
}

}  // namespace orvunz
