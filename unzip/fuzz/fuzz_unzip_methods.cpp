// libFuzzer target: one decoder on raw compressed bytes.
// Input: method selector byte, 16-bit declared size, then the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitstream.h"
#include "error.h"
#include "methods.h"

namespace {

class Source : public orvunz::ByteSource {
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

class Sink : public orvunz::ByteSink {
 public:
  explicit Sink(uint64_t limit) : limit_(limit) {}
  void Write(const uint8_t*, size_t n) override {
    if (n > limit_ - written_) orvunz::Fail(orvunz::kDataError);
    written_ += n;
  }

 private:
  uint64_t limit_;
  uint64_t written_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  unsigned method = data[0] % 10;
  uint64_t declared = data[1] | data[2] << 8;
  Source src(data + 3, size - 3);
  orvunz::InBuffer in(src, 64 + (data[0] >> 4) * 97);
  Sink sink(method == 0 ? declared * 64 : declared);
  try {
    switch (method) {
      case 0: orvunz::Inflate(in, sink); break;
      case 1: orvunz::Unshrink(in, sink, declared); break;
      case 2: case 3: case 4: case 5: orvunz::Unreduce(in, sink, declared, static_cast<int>(method - 1)); break;
      default: orvunz::Explode(in, sink, declared, (method - 6) & 1, (method - 6) & 2); break;
    }
  } catch (const orvunz::ZipError&) {
  }
  return 0;
}
