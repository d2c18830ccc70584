// Implode decoder. Three prefix-code trees (literals when present, match
// lengths, high distance bits) are sent as run-length coded bit lengths;
// the codes are canonical with their bits complemented in the stream.
#include <algorithm>

#include "huffman.h"
#include "methods.h"

namespace orvunz {
namespace {

constexpr unsigned kRoot = 9;

// Reads one tree: a count byte, then bytes of (codes - 1) << 4 | (length - 1).
void ReadTree(InBuffer& in, unsigned n, HuffTable* table) {
  int count = in.NextByte();
  if (count < 0) Fail(kDataError);
  uint8_t lens[256];
  unsigned filled = 0;
  for (int i = 0; i <= count; ++i) {
    int b = in.NextByte();
    if (b < 0) Fail(kDataError);
    unsigned codes = (static_cast<unsigned>(b) >> 4) + 1;
    unsigned len = (static_cast<unsigned>(b) & 15) + 1;
    if (filled + codes > n) Fail(kDataError);
    for (unsigned k = 0; k < codes; ++k) lens[filled++] = static_cast<uint8_t>(len);
  }
  if (filled != n) Fail(kDataError);
  HuffEntry info[256];
  for (unsigned i = 0; i < n; ++i) info[i] = {static_cast<uint16_t>(i), 0, kOpLiteral};
  if (!table->Build(lens, n, info, kRoot, HuffTable::Gaps::kRefuse)) Fail(kDataError);
}

unsigned Decode(BitReader& br, const HuffTable& t) {
  uint32_t bits = ~br.Peek(16) & 0xFFFF;
  HuffEntry e = t.data()[bits & ((1u << kRoot) - 1)];
  if (e.op & kOpSub) {
    br.Drop(kRoot);
    bits >>= kRoot;
    e = t.data()[e.value + (bits & ((1u << (e.op & 15)) - 1))];
  }
  if (e.op & kOpBad) Fail(kDataError);
  br.Drop(e.bits);
  return e.value;
}

}  // namespace

void Explode(InBuffer& in, ByteSink& out, uint64_t size, bool window_8k, bool literal_tree) {
  HuffTable lit, len, dist;
  if (literal_tree) ReadTree(in, 256, &lit);
  ReadTree(in, 64, &len);
  ReadTree(in, 64, &dist);

  const unsigned low_bits = window_8k ? 7 : 6;
  const unsigned min_match = literal_tree ? 3 : 2;
  OutWindow win(out, 8192, static_cast<size_t>(std::clamp<uint64_t>(size, 4096, 1 << 18)), true);
  BitReader br(in);
  while (win.Produced() < size) {
    if (br.Bits(1)) {
      win.Put(static_cast<uint8_t>(literal_tree ? Decode(br, lit) : br.Bits(8)));
      continue;
    }
    unsigned low = br.Bits(low_bits);
    unsigned d = ((Decode(br, dist) << low_bits) | low) + 1;
    unsigned n = Decode(br, len);
    if (n == 63) n += br.Bits(8);
    n += min_match;
    uint64_t left = size - win.Produced();
    if (n > left) n = static_cast<unsigned>(left);
    win.CopyMatch(d, n);
  }
  win.Flush();
}

}  // namespace orvunz
