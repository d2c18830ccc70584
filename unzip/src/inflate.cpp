// Deflate decoder. The hot loop keeps the bit buffer, the input and the
// output pointers in locals; one refill gives at least 56 bits, enough for
// a whole length/distance pair.
#include <algorithm>
#include <cstring>

#include "huffman.h"
#include "methods.h"

namespace orvunz {
namespace {

constexpr unsigned kLitRoot = 10;
constexpr unsigned kDistRoot = 8;
constexpr unsigned kCodeLenRoot = 7;
constexpr size_t kHistory = 32768;
constexpr size_t kChunk = 1 << 20;

constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct SymbolInfo {
  HuffEntry lit[288];
  HuffEntry dist[32];
  HuffEntry plain[19];
  SymbolInfo() {
    for (unsigned i = 0; i < 288; ++i) {
      if (i < 256) lit[i] = {static_cast<uint16_t>(i), 0, kOpLiteral};
      else if (i == 256) lit[i] = {0, 0, kOpEnd};
      else if (i < 286) lit[i] = {kLenBase[i - 257], 0, static_cast<uint8_t>(kOpBase | kLenExtra[i - 257])};
      else lit[i] = {0, 0, kOpBad};
    }
    for (unsigned i = 0; i < 32; ++i) {
      dist[i] = i < 30 ? HuffEntry{kDistBase[i], 0, static_cast<uint8_t>(kOpBase | kDistExtra[i])}
                       : HuffEntry{0, 0, kOpBad};
    }
    for (unsigned i = 0; i < 19; ++i) plain[i] = {static_cast<uint16_t>(i), 0, kOpLiteral};
  }
};

const SymbolInfo& Symbols() {
  static const SymbolInfo info;
  return info;
}

struct FixedTables {
  HuffTable lit, dist;
  FixedTables() {
    uint8_t lens[288];
    for (unsigned i = 0; i < 288; ++i) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    lit.Build(lens, 288, Symbols().lit, kLitRoot, HuffTable::Gaps::kRefuse);
    for (unsigned i = 0; i < 30; ++i) lens[i] = 5;
    dist.Build(lens, 30, Symbols().dist, kDistRoot, HuffTable::Gaps::kAllow);
  }
};

const FixedTables& Fixed() {
  static const FixedTables t;
  return t;
}

class Inflater {
 public:
  Inflater(InBuffer& in, ByteSink& sink, size_t chunk)
      : in_(in), win_(sink, kHistory, chunk, false) {}

  void Run() {
    bool last;
    do {
      Refill();
      last = bb_ & 1;
      unsigned type = (bb_ >> 1) & 3;
      Drop(3);
      if (type == 0) {
        Stored();
      } else if (type == 1) {
        Codes(Fixed().lit, Fixed().dist);
      } else if (type == 2) {
        Dynamic();
        Codes(lit_, dist_);
      } else {
        Fail(kDataError);
      }
    } while (!last);
    CheckNotPastEnd();
    win_.Flush();
  }

 private:
  // Slow refill: near the end of the buffered input, or past the end of the data.
  void Refill() {
    if (in_.end - in_.p < 8) {
      in_.Fill();
      if (in_.end - in_.p < 8) {
        while (bc_ <= 56) {
          uint64_t b = 0;
          if (in_.p < in_.end) {
            b = *in_.p++;
          } else if (++overrun_ > 8) {
            Fail(kDataError);  // bits beyond the data were used
          }
          bb_ |= b << bc_;
          bc_ += 8;
        }
        return;
      }
    }
    bb_ |= LoadLE64(in_.p) << bc_;
    in_.p += (63 - bc_) >> 3;
    bc_ |= 56;
  }

  void Drop(unsigned n) {
    bb_ >>= n;
    bc_ -= n;
  }

  void CheckNotPastEnd() const {
    if (8 * overrun_ > bc_) Fail(kDataError);
  }

  void Stored() {
    Drop(bc_ & 7);
    Refill();
    unsigned len = bb_ & 0xFFFF;
    unsigned nlen = (bb_ >> 16) & 0xFFFF;
    Drop(32);
    CheckNotPastEnd();
    if (len != (~nlen & 0xFFFF)) Fail(kDataError);
    // Whole bytes still in the bit buffer come first.
    while (len && bc_ >= 8) {
      if (win_.pos >= win_.limit()) win_.Slide();
      *win_.pos++ = static_cast<uint8_t>(bb_);
      Drop(8);
      --len;
    }
    CheckNotPastEnd();
    if (len == 0) return;
    bb_ = 0;  // bits above the count belonged to bytes read below
    while (len) {
      if (in_.p == in_.end) {
        in_.Fill();
        if (in_.p == in_.end) Fail(kDataError);
      }
      if (win_.pos >= win_.limit()) win_.Slide();
      size_t n = len;
      n = std::min<size_t>(n, static_cast<size_t>(in_.end - in_.p));
      n = std::min<size_t>(n, static_cast<size_t>(win_.limit() - win_.pos));
      std::memcpy(win_.pos, in_.p, n);
      win_.pos += n;
      in_.p += n;
      len -= static_cast<unsigned>(n);
    }
  }

  // Decodes one symbol of the code-length code.
  unsigned DecodePlain(const HuffTable& t) {
    if (bc_ < 16) Refill();
    HuffEntry e = t.data()[bb_ & ((1u << t.root_bits()) - 1)];
    if (e.op & kOpBad) Fail(kDataError);
    Drop(e.bits);
    return e.value;
  }

  unsigned Take(unsigned n) {
    if (bc_ < n) Refill();
    unsigned v = static_cast<unsigned>(bb_ & ((1u << n) - 1));
    Drop(n);
    return v;
  }

  void Dynamic() {
    unsigned nlit = Take(5) + 257;
    unsigned ndist = Take(5) + 1;
    unsigned ncode = Take(4) + 4;
    if (nlit > 286 || ndist > 30) Fail(kDataError);
    uint8_t lens[286 + 30] = {};
    for (unsigned i = 0; i < ncode; ++i) lens[kCodeLenOrder[i]] = static_cast<uint8_t>(Take(3));
    HuffTable clen;
    if (!clen.Build(lens, 19, Symbols().plain, kCodeLenRoot, HuffTable::Gaps::kRefuse)) Fail(kDataError);

    unsigned total = nlit + ndist;
    for (unsigned i = 0; i < total;) {
      unsigned sym = DecodePlain(clen);
      if (sym < 16) {
        lens[i++] = static_cast<uint8_t>(sym);
        continue;
      }
      uint8_t fill = 0;
      unsigned rep;
      if (sym == 16) {
        if (i == 0) Fail(kDataError);
        fill = lens[i - 1];
        rep = 3 + Take(2);
      } else if (sym == 17) {
        rep = 3 + Take(3);
      } else {
        rep = 11 + Take(7);
      }
      if (i + rep > total) Fail(kDataError);
      std::memset(lens + i, fill, rep);
      i += rep;
    }
    CheckNotPastEnd();
    if (lens[256] == 0) Fail(kDataError);  // no end-of-block code
    if (!lit_.Build(lens, nlit, Symbols().lit, kLitRoot, HuffTable::Gaps::kSingleCode)) Fail(kDataError);
    if (!dist_.Build(lens + nlit, ndist, Symbols().dist, kDistRoot, HuffTable::Gaps::kSingleCode)) Fail(kDataError);
  }

  void Codes(const HuffTable& lit, const HuffTable& dist) {
    const HuffEntry* lt = lit.data();
    const HuffEntry* dt = dist.data();
    const uint64_t lmask = (1u << kLitRoot) - 1;
    const uint64_t dmask = (1u << kDistRoot) - 1;

    uint64_t bb = bb_;
    unsigned bc = bc_;
    const uint8_t* ip = in_.p;
    const uint8_t* ie = in_.end;
    uint8_t* op = win_.pos;
    uint8_t* const wbase = win_.base();
    uint8_t* const olimit = win_.limit();

    for (;;) {
      if (__builtin_expect(olimit - op < 258, 0)) {
        win_.pos = op;
        win_.Slide();
        op = win_.pos;
      }
      if (__builtin_expect(ie - ip >= 8, 1)) {
        bb |= LoadLE64(ip) << bc;
        ip += (63 - bc) >> 3;
        bc |= 56;
      } else {
        bb_ = bb, bc_ = bc, in_.p = ip;
        Refill();
        bb = bb_, bc = bc_, ip = in_.p, ie = in_.end;
      }
      HuffEntry e = lt[bb & lmask];
      if (e.op & kOpSub) {
        bb >>= kLitRoot;
        bc -= kLitRoot;
        e = lt[e.value + (bb & ((1u << (e.op & 15)) - 1))];
      }
      bb >>= e.bits;
      bc -= e.bits;
      if (e.op == kOpLiteral) {
        *op++ = static_cast<uint8_t>(e.value);
        // A second literal often fits in the bits already there.
        if (bc >= 15) {
          HuffEntry f = lt[bb & lmask];
          if (f.op == kOpLiteral) {
            bb >>= f.bits;
            bc -= f.bits;
            *op++ = static_cast<uint8_t>(f.value);
          }
        }
        continue;
      }
      if (__builtin_expect(e.op & (kOpEnd | kOpBad), 0)) {
        if (e.op & kOpBad) Fail(kDataError);
        break;
      }
      unsigned extra = e.op & 15;
      size_t len = e.value + (bb & ((1u << extra) - 1));
      bb >>= extra;
      bc -= extra;

      e = dt[bb & dmask];
      if (e.op & kOpSub) {
        bb >>= kDistRoot;
        bc -= kDistRoot;
        e = dt[e.value + (bb & ((1u << (e.op & 15)) - 1))];
      }
      if (__builtin_expect(e.op & kOpBad, 0)) Fail(kDataError);
      bb >>= e.bits;
      bc -= e.bits;
      extra = e.op & 15;
      size_t d = e.value + (bb & ((1u << extra) - 1));
      bb >>= extra;
      bc -= extra;
      if (__builtin_expect(d > static_cast<size_t>(op - wbase), 0)) Fail(kDataError);

      const uint8_t* src = op - d;
      if (d >= 8) {
        uint8_t* dst = op;
        uint8_t* end = op + len;
        do {
          std::memcpy(dst, src, 8);
          dst += 8;
          src += 8;
        } while (dst < end);
      } else if (d == 1) {
        std::memset(op, *src, len);
      } else {
        for (size_t i = 0; i < len; ++i) op[i] = src[i];
      }
      op += len;
    }
    bb_ = bb, bc_ = bc, in_.p = ip;
    win_.pos = op;
  }

  InBuffer& in_;
  OutWindow win_;
  uint64_t bb_ = 0;
  unsigned bc_ = 0;
  unsigned overrun_ = 0;
  HuffTable lit_, dist_;
};

}  // namespace

void Inflate(InBuffer& in, ByteSink& out, uint64_t size_hint) {
  // Small entries get a small buffer; the chunk must still hold a whole match.
  size_t chunk = static_cast<size_t>(std::clamp<uint64_t>(size_hint, 4096, kChunk));
  Inflater inflater(in, out, chunk);
  inflater.Run();
}

}  // namespace orvunz
