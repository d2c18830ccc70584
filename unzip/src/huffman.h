// Canonical prefix-code decoding tables for LSB-first bit streams: a root
// table indexed by the next root_bits bits, with subtables for longer codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvunz {

struct HuffEntry {
  uint16_t value;  // symbol, base value, or subtable offset
  uint8_t bits;    // bits this entry consumes
  uint8_t op;      // one of the kOp* kinds below
};
static_assert(sizeof(HuffEntry) == 4);

constexpr uint8_t kOpLiteral = 0x00;  // value is the symbol
constexpr uint8_t kOpBase = 0x10;     // value is a base, low 4 bits count extra bits
constexpr uint8_t kOpEnd = 0x20;      // end of block
constexpr uint8_t kOpSub = 0x40;      // subtable at value, low 4 bits its index width
constexpr uint8_t kOpBad = 0x80;      // no code maps here

class HuffTable {
 public:
  // How a code set that leaves codes unused is treated.
  enum class Gaps {
    kRefuse,
    kSingleCode,  // allowed for at most one code, of length 1 (or none)
    kAllow,       // the fixed distance code of deflate
  };

  // lens[i] is symbol i's code length (0: unused), at most 16. info[i] gives
  // the value and op the entry for symbol i carries. A code set that claims
  // more codes than the lengths allow is refused, and one with unused codes
  // as `gaps` says. Returns false when refused.
  bool Build(const uint8_t* lens, unsigned n, const HuffEntry* info, unsigned root_bits,
             Gaps gaps);

  const HuffEntry* data() const { return table_.data(); }
  unsigned root_bits() const { return root_; }

 private:
  std::vector<HuffEntry> table_;
  unsigned root_ = 0;
};

}  // namespace orvunz
