// The deflate decoder alone, in memory, next to zlib's on the same stream.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "bitstream.h"
#include "methods.h"

namespace {

// Builds the test input once: 48 MiB (50,331,648 bytes) of words and binary stretches from a
// xorshift generator with a fixed seed, so every run inflates the same stream. zlib then packs it
// as raw deflate: window bits -15 means no zlib header or checksum, at level 6 with memory level
// 8.
struct Data {
  std::vector<uint8_t> plain, packed;
  Data() {
    uint64_t s = 12345;
    auto next = [&] {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      return s;
    };
    plain.resize(48 << 20);
    static const char* words[] = {"file ", "label ", "user ", "key ", "folder ", "rule ", "data\n", "wipe "};
    for (size_t i = 0; i < plain.size();) {
      uint64_t r = next();
      if (r % 5 == 0) {  // binary stretch
        // When r % 3 is nonzero the byte is next() >> 60, a value from 0 to 15; otherwise it is
        // the low byte of next(). Some stretches therefore use 16 byte values and others all 256.
        for (int k = 0; k < 32 && i < plain.size(); ++k) plain[i++] = static_cast<uint8_t>(next() >> (r % 3 ? 60 : 0));
      } else {
        for (const char* w = words[r % 8]; *w && i < plain.size(); ++w) plain[i++] = static_cast<uint8_t>(*w);
      }
    }
    z_stream z = {};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest possible output, so the single deflate call with Z_FINISH
    // completes the stream; the buffer is then cut to total_out.
    packed.resize(deflateBound(&z, plain.size()));
    z.next_in = plain.data();
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
  }
};

const Data& Get() {
  static Data d;
  return d;
}

// Serves the packed vector by reference, clamping each read to what remains and returning 0 at the
// end. The vector must outlive the source, which the static in Get ensures.
class MemSource : public orvunz::ByteSource {
 public:
  explicit MemSource(const std::vector<uint8_t>& v) : v_(v) {}
  size_t Read(uint8_t* buf, size_t n) override {
    n = std::min(n, v_.size() - pos_);
    std::memcpy(buf, v_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::vector<uint8_t>& v_;
  size_t pos_ = 0;
};

class CountSink : public orvunz::ByteSink {
 public:
  // Only counts bytes; DoNotOptimize on the pointer keeps the decoder's writes from being elided.
  void Write(const uint8_t* p, size_t n) override {
    benchmark::DoNotOptimize(p);
    total += n;
  }
  size_t total = 0;
};

void BM_InflateOrvunz(benchmark::State& state) {
  const Data& d = Get();
  for (auto _ : state) {
    MemSource src(d.packed);
    orvunz::InBuffer in(src);
    CountSink sink;
    // The expected output size is passed in, and after each run the sink's total is checked
    // against the original length.
    orvunz::Inflate(in, sink, d.plain.size());
    if (sink.total != d.plain.size()) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}

void BM_InflateZlib(benchmark::State& state) {
  const Data& d = Get();
  std::vector<uint8_t> out(1 << 20);
  for (auto _ : state) {
    z_stream z = {};
    // Raw inflate (-15) matches how the stream was packed. The 1 MiB buffer is overwritten on each
    // pass.
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(d.packed.data());
    z.avail_in = static_cast<uInt>(d.packed.size());
    int r;
    do {  // same shape as ours: 1 MB of output at a time, then handed on
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      r = inflate(&z, Z_NO_FLUSH);
      benchmark::DoNotOptimize(out.data());
    } while (r == Z_OK);
    if (r != Z_STREAM_END || z.total_out != d.plain.size()) state.SkipWithError("zlib failed");
    inflateEnd(&z);
  }
  // Throughput is counted in decompressed bytes for both decoders.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}

BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InflateOrvunz)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
