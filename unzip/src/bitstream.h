// Buffered input of one entry's compressed bytes, an LSB-first bit reader
// over it, and the output window that keeps the history back references need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "error.h"

namespace orvunz {

// An entry's compressed bytes in chunks; Read returns 0 at their end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual size_t Read(uint8_t* buf, size_t n) = 0;
};

// Where decompressed bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const uint8_t* p, size_t n) = 0;
};

inline uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian host (checked in crc32.cpp)
}

inline uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

class InBuffer {
 public:
  static constexpr size_t kPad = 8;  // lets the bit reader load 8 bytes at once
  static constexpr size_t kMinCapacity = 64;

  explicit InBuffer(ByteSource& src, size_t capacity = 256 * 1024)
      : src_(src), cap_(capacity < kMinCapacity ? kMinCapacity : capacity),
        buf_(new uint8_t[cap_ + kPad]()) {
    p = end = buf_.get();
  }

  // Keeps the unread bytes [p, end), moves them to the front and reads
  // until the buffer is full or the data has ended.
  void Fill() {
    size_t keep = static_cast<size_t>(end - p);
    if (keep && p != buf_.get()) std::memmove(buf_.get(), p, keep);
    p = buf_.get();
    end = p + keep;
    while (!eof && end < buf_.get() + cap_) {
      size_t n = src_.Read(const_cast<uint8_t*>(end), static_cast<size_t>(buf_.get() + cap_ - end));
      if (n == 0) eof = true;
      end += n;
    }
  }

  // Next byte, or -1 at the end of the entry's data.
  int NextByte() {
    if (p == end) {
      Fill();
      if (p == end) return -1;
    }
    return *p++;
  }

  const uint8_t* p;
  const uint8_t* end;
  bool eof = false;

 private:
  ByteSource& src_;
  size_t cap_;
  std::unique_ptr<uint8_t[]> buf_;
};

// Bit reader for the older methods: correctness over speed. Past the end of
// the data it yields zero bits, as old decoders did; a stream that needs
// many of them is damaged.
class BitReader {
 public:
  explicit BitReader(InBuffer& in) : in_(in) {}

  uint32_t Bits(unsigned n) {  // n <= 24
    while (count_ < n) {
      int b = in_.NextByte();
      if (b < 0) {
        if (++overrun_ > kMaxOverrun) Fail(kDataError);
        b = 0;
      }
      bits_ |= static_cast<uint64_t>(b) << count_;
      count_ += 8;
    }
    uint32_t v = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return v;
  }

  // The next n bits without consuming them (n <= 24).
  uint32_t Peek(unsigned n) {
    while (count_ < n) {
      int b = in_.NextByte();
      if (b < 0) {
        if (++overrun_ > kMaxOverrun) Fail(kDataError);
        b = 0;
      }
      bits_ |= static_cast<uint64_t>(b) << count_;
      count_ += 8;
    }
    return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
  }

  void Drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }

 private:
  static constexpr unsigned kMaxOverrun = 64;
  InBuffer& in_;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
  unsigned overrun_ = 0;
};

// Output window: history for back references, then a large chunk of new
// output that is handed to the sink in one piece.
class OutWindow {
 public:
  static constexpr size_t kSlack = 258 + 16;  // room for one match and wide copies

  // With zero_history the window starts as if preceded by `history` zero
  // bytes, which is what the older methods produce for references before
  // the start of the data.
  OutWindow(ByteSink& sink, size_t history, size_t chunk, bool zero_history)
      : sink_(sink), hist_(history), cap_(history + chunk),
        buf_(new uint8_t[history + chunk + kSlack]) {
    if (zero_history) std::memset(buf_.get(), 0, history);
    pos = flushed_ = buf_.get() + (zero_history ? history : 0);
  }

  uint8_t* base() { return buf_.get(); }
  uint8_t* limit() { return buf_.get() + cap_; }

  // Hands everything written so far to the sink.
  void Flush() {
    if (pos > flushed_) {
      sink_.Write(flushed_, static_cast<size_t>(pos - flushed_));
      total_ += static_cast<uint64_t>(pos - flushed_);
      flushed_ = pos;
    }
  }

  // Flushes, then keeps only the history at the front.
  void Slide() {
    Flush();
    uint8_t* b = buf_.get();
    if (static_cast<size_t>(pos - b) > hist_) {
      std::memmove(b, pos - hist_, hist_);
      pos = flushed_ = b + hist_;
    }
  }

  // Bytes produced so far, flushed or not.
  uint64_t Produced() const { return total_ + static_cast<uint64_t>(pos - flushed_); }

  void Put(uint8_t c) {
    if (pos >= limit()) Slide();
    *pos++ = c;
  }

  // Copies len bytes from dist back, byte by byte (overlap repeats).
  // The caller guarantees dist <= pos - base() after any slide, len <= 258.
  void CopyMatch(size_t dist, size_t len) {
    if (pos + len > limit()) Slide();
    uint8_t* s = pos - dist;
    for (size_t i = 0; i < len; ++i) pos[i] = s[i];
    pos += len;
  }

  uint8_t* pos;

 private:
  ByteSink& sink_;
  size_t hist_;
  size_t cap_;
  std::unique_ptr<uint8_t[]> buf_;
  uint8_t* flushed_;
  uint64_t total_ = 0;
};

}  // namespace orvunz
