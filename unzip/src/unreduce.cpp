// Reduce decoder: bytes come from per-byte follower sets (a probabilistic
// first stage), then a run of DLE-escaped back references is expanded.
#include <algorithm>

#include "methods.h"

namespace orvunz {
namespace {

constexpr uint8_t kDle = 144;

// Bits needed for an index into a follower set of n entries.
unsigned IndexBits(unsigned n) {
  unsigned bits = 0;
  while ((1u << bits) < n) ++bits;
  // A set of one still takes a one-bit index; otherwise the width rounds up, so five followers
  // need three bits.
  return n == 1 ? 1 : bits;
}

}  // namespace

void Unreduce(InBuffer& in, ByteSink& out, uint64_t size, int factor) {
  if (factor < 1 || factor > 4) Fail(kDataError);
  BitReader br(in);
  uint8_t followers[256][32] = {};
  uint8_t count[256];
  // Follower sets arrive from byte 255 down to 0, each as a 6-bit count and then that many bytes.
  for (int c = 255; c >= 0; --c) {
    unsigned n = br.Bits(6);
    if (n > 32) Fail(kDataError);
    count[c] = static_cast<uint8_t>(n);
    for (unsigned i = 0; i < n; ++i) followers[c][i] = static_cast<uint8_t>(br.Bits(8));
  }

  const unsigned len_mask = 0x7Fu >> (factor - 1);
  OutWindow win(out, 4096, static_cast<size_t>(std::clamp<uint64_t>(size, 4096, 1 << 18)), true);
  uint8_t last = 0;
  int state = 0;
  unsigned v = 0, len = 0;
  while (win.Produced() < size) {
    uint8_t c;
    unsigned n = count[last];
    // The literal flag is read only when the previous byte has followers.
    if (n == 0 || br.Bits(1)) {
      c = static_cast<uint8_t>(br.Bits(8));
    } else {
      unsigned idx = br.Bits(IndexBits(n));
      if (idx >= n) Fail(kDataError);
      c = followers[last][idx];
    }
    // The context is the decoded byte, whatever the escape state.
    last = c;

    switch (state) {
      case 0:
        if (c == kDle) state = 1;
        else win.Put(c);
        break;
      case 1:
        if (c == 0) {
          win.Put(kDle);
          state = 0;
        } else {
          v = c;
          len = v & len_mask;
          // A length field equal to the mask means an extra length byte follows.
          state = len == len_mask ? 2 : 3;
        }
        break;
      case 2:
        len += c;
        state = 3;
        break;
      default: {
        // The bits of v above the mask give the distance's high byte; with factor 1 and v 0x85, c
        // 0x10: dist 273, length 8.
        unsigned dist = ((v >> (7 - (factor - 1))) << 8) + c + 1;
        unsigned n_copy = len + 3;
        uint64_t left = size - win.Produced();
        // Copies are cut short at the declared size.
        if (n_copy > left) n_copy = static_cast<unsigned>(left);
        win.CopyMatch(dist, n_copy);
        state = 0;
        break;
      }
    }
  }
  win.Flush();
}

}  // namespace orvunz
