// What the fuzz targets do with one input, shared with the regression test
// that replays the inputs they found.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitstream.h"
#include "error.h"
#include "extract.h"
#include "memory_io.h"
#include "methods.h"

namespace orvunz {

// Inputs past this are not run: a megabyte seed costs thousands of small
// runs, and nothing about the formats needs more bytes to show itself.
constexpr size_t kMaxFuzzInput = 64 * 1024;

// A whole extraction run over the bytes as an archive. The password is the
// one of the protected samples, so their entries get decoded.
inline int RunArchiveInput(const uint8_t* data, size_t size) {
  MemoryArchive archive(data, size);
  MemoryFolder dest(false);
  return Extract(archive, dest, "1234", kOptionPaths);
}

// One decoder on raw bytes: a selector byte (method in the low bits modulo
// 10, input buffer size in the high nibble), a 16-bit declared size, data.
inline int RunMethodInput(const uint8_t* data, size_t size) {
  if (size < 3) return kOk;
  class Source : public ByteSource {
   public:
    Source(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    size_t Read(uint8_t* buf, size_t n) override {
      if (n > n_) n = n_;
      for (size_t i = 0; i < n; ++i) buf[i] = p_[i];
      p_ += n;
      n_ -= n;
      return n;
    }

   private:
    const uint8_t* p_;
    size_t n_;
  };
  class Sink : public ByteSink {
   public:
    explicit Sink(uint64_t limit) : limit_(limit) {}
    void Write(const uint8_t*, size_t n) override {
      if (n > limit_ - written_) Fail(kDataError);
      written_ += n;
    }

   private:
    uint64_t limit_;
    uint64_t written_ = 0;
  };

  unsigned method = data[0] % 10;
  uint64_t declared = data[1] | data[2] << 8;
  Source src(data + 3, size - 3);
  InBuffer in(src, 64 + (data[0] >> 4) * 97);
  Sink sink(method == 0 ? declared * 64 : declared);
  try {
    switch (method) {
      case 0: Inflate(in, sink, declared); break;
      case 1: Unshrink(in, sink, declared); break;
      case 2: case 3: case 4: case 5: Unreduce(in, sink, declared, static_cast<int>(method - 1)); break;
      default: Explode(in, sink, declared, (method - 6) & 1, (method - 6) & 2); break;
    }
  } catch (const ZipError& e) {
    return e.code;
  }
  return kOk;
}

}  // namespace orvunz
