#include "huffman.h"

namespace orvunz {
namespace {

constexpr unsigned kMaxBits = 16;

unsigned Reverse(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

}  // namespace

bool HuffTable::Build(const uint8_t* lens, unsigned n, const HuffEntry* info, unsigned root_bits,
                      Gaps gaps) {
  unsigned count[kMaxBits + 1] = {};
  for (unsigned i = 0; i < n; ++i) {
    if (lens[i] > kMaxBits) return false;
    ++count[lens[i]];
  }
  unsigned max = kMaxBits;
  while (max > 0 && count[max] == 0) --max;

  int left = 1;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= static_cast<int>(count[len]);
    if (left < 0) return false;  // more codes than the lengths allow
  }
  if (left > 0 && !(gaps == Gaps::kAllow || (gaps == Gaps::kSingleCode && max <= 1))) return false;

  root_ = root_bits;
  table_.assign(size_t{1} << root_bits, HuffEntry{0, 1, kOpBad});
  if (max == 0) return true;

  // Symbols in canonical order: by length, then by symbol number.
  unsigned offs[kMaxBits + 2] = {};
  for (unsigned len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count[len];
  std::vector<uint16_t> sorted(offs[kMaxBits + 1]);
  for (unsigned i = 0; i < n; ++i) {
    if (lens[i]) sorted[offs[lens[i]]++] = static_cast<uint16_t>(i);
  }

  const unsigned root_mask = (1u << root_bits) - 1;
  unsigned code = 0;  // next canonical code, most significant bit first
  unsigned prev_len = 0;
  unsigned sub_prefix = ~0u, sub_off = 0, sub_bits = 0;
  for (uint16_t sym : sorted) {
    unsigned len = lens[sym];
    code <<= (len - prev_len);
    prev_len = len;
    unsigned rev = Reverse(code, len);
    HuffEntry e = info[sym];
    if (len <= root_bits) {
      e.bits = static_cast<uint8_t>(len);
      for (unsigned j = rev; j <= root_mask; j += 1u << len) table_[j] = e;
    } else {
      unsigned prefix = rev & root_mask;
      if (prefix != sub_prefix) {
        // Width of the new subtable: enough for the codes that share this prefix.
        sub_bits = len - root_bits;
        int room = 1 << sub_bits;
        while (sub_bits + root_bits < max) {
          room -= static_cast<int>(count[sub_bits + root_bits]);
          if (room <= 0) break;
          ++sub_bits;
          room <<= 1;
        }
        sub_off = static_cast<unsigned>(table_.size());
        table_.resize(table_.size() + (size_t{1} << sub_bits), HuffEntry{0, 1, kOpBad});
        table_[prefix] = HuffEntry{static_cast<uint16_t>(sub_off), static_cast<uint8_t>(root_bits),
                                   static_cast<uint8_t>(kOpSub | sub_bits)};
        sub_prefix = prefix;
      }
      e.bits = static_cast<uint8_t>(len - root_bits);
      for (unsigned j = rev >> root_bits; j < (1u << sub_bits); j += 1u << (len - root_bits)) {
        table_[sub_off + j] = e;
      }
    }
    --count[len];
    ++code;
  }
  return true;
}

}  // namespace orvunz
