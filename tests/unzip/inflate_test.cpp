// The deflate decoder against zlib: valid streams of every kind zlib writes,
// and damaged or random streams, where both must agree on success.
#include <zlib.h>

#include "stream_helpers.h"
#include "zip_builder.h"
#include "tests/support/test_support.h"

namespace {

using unziptest::InflateAll;
using unziptest::VecSink;

// Four kinds of data exercise different parts of deflate: random bytes for stored and
// literal-heavy blocks, text, short runs of four byte values, and back-references at distances up
// to 40000.
std::vector<uint8_t> MakeData(orvtest::TestRng& rng, size_t n) {
  std::vector<uint8_t> d(n);
  switch (rng.Below(4)) {
    case 0:  // incompressible
      d = rng.Bytes(n);
      break;
    case 1: {  // text from a small vocabulary
      static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta, ", "epsilon. ", "zeta "};
      d.clear();
      while (d.size() < n) {
        const char* w = words[rng.Below(6)];
        d.insert(d.end(), w, w + std::strlen(w));
      }
      // The last word may overshoot n, so the buffer is trimmed to size.
      d.resize(n);
      break;
    }
    case 2:  // runs
      for (size_t i = 0; i < n;) {
        size_t run = 1 + rng.Below(300);
        uint8_t b = static_cast<uint8_t>(rng.Below(4));
        for (size_t k = 0; k < run && i < n; ++k) d[i++] = b;
      }
      break;
    default:  // repeats at every distance, with noise
      for (size_t i = 0; i < n; ++i) {
        size_t back = 1 + rng.Below(40000);
        // Bytes too near the start to look back, and one in eight of the rest, are random noise.
        d[i] = (i >= back && rng.Below(8)) ? d[i - back] : static_cast<uint8_t>(rng.Below(256));
      }
  }
  return d;
}

std::vector<uint8_t> ZlibDeflate(const std::vector<uint8_t>& in, int level, int wbits, int mem,
                                 int strategy, bool flushes, orvtest::TestRng& rng) {
  z_stream z = {};
  // A negative window size asks zlib for a raw deflate stream with no zlib header or trailer, the
  // form ZIP entries hold.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -wbits, mem, strategy), Z_OK);
  // deflateBound does not count the empty blocks that sync and full flushes add, so the buffer
  // gets extra room.
  std::vector<uint8_t> out(deflateBound(&z, in.size()) + 1024 + in.size() / 8);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t pos = 0;
  while (pos < in.size()) {
    // With flushes on, input goes in pieces of 1 to 20000 bytes, each ended by a sync or full
    // flush, which puts empty stored blocks and dictionary resets inside the stream.
    size_t n = flushes ? std::min<size_t>(in.size() - pos, 1 + rng.Below(20000)) : in.size() - pos;
    z.next_in = const_cast<Bytef*>(in.data() + pos);
    z.avail_in = static_cast<uInt>(n);
    pos += n;
    int mode = pos == in.size() ? Z_FINISH : (rng.Below(2) ? Z_SYNC_FLUSH : Z_FULL_FLUSH);
    deflate(&z, mode);
  }
  // Empty input skips the loop, so Z_FINISH is called here to write the final block.
  if (in.empty()) deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

enum class ZResult { kEnd, kError, kTruncated };

ZResult ZlibInflate(const std::vector<uint8_t>& in, size_t cap, std::vector<uint8_t>* out) {
  z_stream z = {};
  // A raw stream with the largest window, which decodes every window size used above.
  inflateInit2(&z, -15);
  out->assign(cap, 0);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(cap);
  int r = inflate(&z, Z_FINISH);
  out->resize(z.total_out);
  inflateEnd(&z);
  if (r == Z_STREAM_END) return ZResult::kEnd;
  if (r == Z_DATA_ERROR) return ZResult::kError;
  // Z_BUF_ERROR means the input ended or the cap was reached, so a stream that needs more than cap
  // bytes counts as not decoded.
  return ZResult::kTruncated;  // input or output ran out
}

TEST(Inflate, DecodesWhatZlibWritesInEveryMode) {
  orvtest::TestRng rng(20240615);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int iter = 0; iter < 300; ++iter) {
    // The first 20 iterations cover sizes 0 to 19; after that every tenth iteration goes up to
    // 400000 bytes and the rest up to 40000.
    size_t n = iter < 20 ? iter : rng.Below(iter % 10 == 0 ? 400000 : 40000);
    std::vector<uint8_t> data = MakeData(rng, n);
    int level = static_cast<int>(rng.Below(10));
    // Window sizes 9 to 15 and memory levels 1 to 9 change how far back zlib matches and how it
    // sizes its blocks.
    int wbits = 9 + static_cast<int>(rng.Below(7));
    int mem = 1 + static_cast<int>(rng.Below(9));
    int strategy = strategies[rng.Below(5)];
    bool flushes = rng.Below(4) == 0;
    std::vector<uint8_t> packed = ZlibDeflate(data, level, wbits, mem, strategy, flushes, rng);
    // Input pieces and buffer sizes are varied so that blocks, codes and matches get split across
    // InflateAll's piece and buffer boundaries.
    size_t piece = rng.Below(3) == 0 ? 1 + rng.Below(100) : 0;
    size_t buffer = rng.Below(2) ? 64 + rng.Below(5000) : 256 * 1024;
    VecSink sink;
    ASSERT_EQ(InflateAll(packed, sink, piece, buffer), orvunz::kOk)
        << "iter " << iter << " piece " << piece << " buffer " << buffer << " "
        << orvtest::ToHex(packed);
    ASSERT_EQ(sink.out, data) << "iter " << iter;
  }
}

TEST(Inflate, AgreesWithZlibOnDamagedAndRandomStreams) {
  orvtest::TestRng rng(77);
  int agreed_ok = 0, agreed_bad = 0;
  for (int iter = 0; iter < 4000; ++iter) {
    std::vector<uint8_t> s;
    // A quarter of the inputs are plain random bytes of 1 to 200 bytes; the rest are valid streams
    // with one to three bits flipped and, in one case of four, cut short at a random length.
    if (iter % 4 == 0) {
      s = rng.Bytes(1 + rng.Below(200));
    } else {
      std::vector<uint8_t> data = MakeData(rng, rng.Below(3000));
      s = ZlibDeflate(data, static_cast<int>(rng.Below(10)), 15, 8,
                      rng.Below(3) ? Z_DEFAULT_STRATEGY : Z_FIXED, false, rng);
      if (s.empty()) continue;
      int flips = 1 + static_cast<int>(rng.Below(3));
      for (int f = 0; f < flips; ++f) s[rng.Below(static_cast<uint32_t>(s.size()))] ^= 1 << rng.Below(8);
      if (rng.Below(4) == 0) s.resize(rng.Below(static_cast<uint32_t>(s.size()) + 1));
    }
    // Both decoders stop at 256 KiB, so a damaged stream that would inflate without end is judged
    // the same way by each.
    const size_t cap = 1 << 18;
    std::vector<uint8_t> expect;
    ZResult z = ZlibInflate(s, cap, &expect);
    VecSink sink(cap);
    int ours = InflateAll(s, sink);
    // Success must match zlib's in result and in bytes; any zlib failure, including running out of
    // input or room, must come back as kDataError.
    if (z == ZResult::kEnd) {
      ASSERT_EQ(ours, orvunz::kOk) << "iter " << iter << " " << orvtest::ToHex(s);
      ASSERT_EQ(sink.out, expect) << "iter " << iter;
      ++agreed_ok;
    } else {
      ASSERT_EQ(ours, orvunz::kDataError) << "iter " << iter << " " << orvtest::ToHex(s);
      ++agreed_bad;
    }
  }
  // Both counts must be large, so that neither branch is left untested.
  EXPECT_GT(agreed_ok, 100);
  EXPECT_GT(agreed_bad, 100);
}

TEST(Inflate, HandWrittenStreams) {
  struct Case {
    const char* hex;
    int code;
    const char* out;
  } cases[] = {
      {"0300", orvunz::kOk, ""},                      // empty fixed block
      {"010000ffff", orvunz::kOk, ""},                // empty stored block
      {"010100feff41", orvunz::kOk, "A"},             // stored "A"
      {"000100feff41 010100feff42", orvunz::kOk, "AB"},  // two stored blocks
      {"0101000000 41", orvunz::kDataError, ""},      // length check fails
      {"07", orvunz::kDataError, ""},                 // block type 3
      {"010500faff414243", orvunz::kDataError, ""},   // stored block cut short
      {"4b0400", orvunz::kOk, "a"},                   // fixed literal 'a'
      {"4b04020000", orvunz::kOk, "aaaa"},             // fixed: a literal and a match
      {"", orvunz::kDataError, ""},                   // nothing at all
      {"0304", orvunz::kOk, ""},                      // trailing bytes after the end are ignored
      {"030200", orvunz::kDataError, ""},             // fixed: match before any output
  };
  for (const Case& c : cases) {
    VecSink sink;
    std::vector<uint8_t> in = orvtest::FromHex(c.hex);
    EXPECT_EQ(InflateAll(in, sink), c.code) << c.hex;
    if (c.code == orvunz::kOk) {
      EXPECT_EQ(std::string(sink.out.begin(), sink.out.end()), c.out) << c.hex;
    }
  }
}

TEST(Inflate, OutputLongerThanTheSinkAllowsIsRefused) {
  std::vector<uint8_t> data(5 << 20, 'x');
  std::vector<uint8_t> packed = unziptest::RawDeflate(data);
  // 5 MiB of 'x' inflates from a small stream into a sink that takes at most 1000 bytes, and the
  // decoder must fail instead of writing past it.
  VecSink sink(1000);
  EXPECT_EQ(InflateAll(packed, sink), orvunz::kDataError);
  EXPECT_LE(sink.out.size(), 1000u);
}

}  // namespace
