/*
 * DES and triple DES on a block held as two 32-bit halves, hi first. SetKey expands an eight-byte
 * key into 32 round-key words, plus the same pairs in reverse round order for decryption; Encrypt
 * and Decrypt read only those arrays, so SetKey must come first. A block passes through
 * InitialPerm, sixteen rounds and FinalPerm. Between the permutations both halves stay rotated
 * left by one bit, the form the compile-time tables kSp are built for.
 */
#include "core/crypto/des.h"

#include <array>

namespace vkr::crypto {
namespace {

constexpr uint8_t kS[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// Bit positions count from 1 at the most significant bit, as the standard does.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                            2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};
// Positions count from 1 at the most significant bit: of the 64-bit key for kPc1, and of the
// 56-bit C:D for kPc2.
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
                              10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
                              14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
                              23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Checked at compile time: every row must hold each of 0 to 15 exactly once, so a mistyped entry
// stops the build.
constexpr bool SBoxRowsArePermutations() {
  for (const auto& box : kS)
    for (const auto& row : box) {
      unsigned seen = 0;
      for (uint8_t v : row) seen |= 1u << v;
      if (seen != 0xffff) return false;
    }
  return true;
}
static_assert(SBoxRowsArePermutations());

// Shift counts must be 1 to 31, since a shift by 32 is undefined; this file uses only 1 and 4.
constexpr uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
constexpr uint32_t Rotr(uint32_t x, int s) { return (x >> s) | (x << (32 - s)); }

// Table j maps the six expanded input bits of S-box j (first bit highest) to
// that box's output after the permutation P, rotated left by one bit as the
// halves are kept during the rounds.
using SpTables = std::array<std::array<uint32_t, 64>, 8>;
// For example, with j = 0 and b = 33 (100001), row = 3 and col = 0. The value kS[0][3][0], 15, is
// placed in the top nibble, spread to its output bits by P, and then rotated.
constexpr SpTables MakeSp() {
  SpTables sp{};
  for (int j = 0; j < 8; ++j)
    for (int b = 0; b < 64; ++b) {
      int row = ((b >> 4) & 2) | (b & 1);
      int col = (b >> 1) & 15;
      uint32_t placed = static_cast<uint32_t>(kS[j][row][col]) << (28 - 4 * j);
      uint32_t permuted = 0;
      for (int i = 0; i < 32; ++i)
        if (placed >> (32 - kP[i]) & 1) permuted |= 1u << (31 - i);
      sp[j][b] = Rotl(permuted, 1);
    }
  return sp;
}
constexpr SpTables kSp = MakeSp();

// Computes l ^= f(r) for one subkey pair. With r rotated left by one, (r >> 24) & 0x3f holds
// standard bits 4 to 9 (expansion group 2) and r & 0x3f holds bits 28 to 32 and 1 (group 8).
// Rotating right by four first brings groups 1, 3, 5 and 7 to the same byte offsets. So k[0]
// carries the odd groups' key bits and k[1] the even ones. OR can join the eight outputs because
// each S-box owns four distinct bits.
#define DES_ROUND(l, r, k)                                                              \
  {                                                                                     \
    uint32_t w = Rotr(r, 4) ^ (k)[0];                                                   \
    uint32_t f = kSp[6][w & 0x3f] | kSp[4][(w >> 8) & 0x3f] | kSp[2][(w >> 16) & 0x3f] | \
                 kSp[0][(w >> 24) & 0x3f];                                              \
    w = (r) ^ (k)[1];                                                                   \
    f |= kSp[7][w & 0x3f] | kSp[5][(w >> 8) & 0x3f] | kSp[3][(w >> 16) & 0x3f] |        \
         kSp[1][(w >> 24) & 0x3f];                                                      \
    l ^= f;                                                                             \
  }

// Sixteen rounds on halves already in the rotated representation.
inline void Rounds(uint32_t& l, uint32_t& r, const uint32_t* k) {
  uint32_t left = l, right = r;
  // Alternating which half is updated replaces the per-round swap, so after the sixteenth round
  // left holds L16 and right holds R16.
  for (int i = 0; i < 32; i += 8) {
    DES_ROUND(left, right, k + i)
    DES_ROUND(right, left, k + i + 2)
    DES_ROUND(left, right, k + i + 4)
    DES_ROUND(right, left, k + i + 6)
  }
  l = left;
  r = right;
}

// The initial permutation as a sequence of bit-group swaps, ending with both
// halves rotated left by one.
inline void InitialPerm(uint32_t& hi, uint32_t& lo) {
  // Each step exchanges masked bits between the halves: w marks where they differ, and XORing it
  // into both halves swaps them. For example, the first step trades the low nibble of each byte of
  // r with the high nibble of the matching byte of l.
  uint32_t l = hi, r = lo, w;
  w = ((l >> 4) ^ r) & 0x0f0f0f0fu; r ^= w; l ^= w << 4;
  w = ((l >> 16) ^ r) & 0x0000ffffu; r ^= w; l ^= w << 16;
  w = ((r >> 2) ^ l) & 0x33333333u; l ^= w; r ^= w << 2;
  w = ((r >> 8) ^ l) & 0x00ff00ffu; l ^= w; r ^= w << 8;
  r = Rotl(r, 1);
  w = (l ^ r) & 0xaaaaaaaau; l ^= w; r ^= w;
  l = Rotl(l, 1);
  hi = l;
  lo = r;
}

// Undoes InitialPerm; takes the halves as the rounds leave them (L, R) and
// returns the output block (R16 before L16).
inline void FinalPerm(uint32_t l, uint32_t r, uint32_t& hi, uint32_t& lo) {
  uint32_t w;
  r = Rotr(r, 1);
  w = (l ^ r) & 0xaaaaaaaau; l ^= w; r ^= w;
  l = Rotr(l, 1);
  w = ((l >> 8) ^ r) & 0x00ff00ffu; r ^= w; l ^= w << 8;
  w = ((l >> 2) ^ r) & 0x33333333u; r ^= w; l ^= w << 2;
  w = ((r >> 16) ^ l) & 0x0000ffffu; l ^= w; r ^= w << 16;
  w = ((r >> 4) ^ l) & 0x0f0f0f0fu; l ^= w; r ^= w << 4;
  hi = r;
  lo = l;
}

}  // namespace

void Des::SetKey(const uint8_t key[8]) {
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = k << 8 | key[i];
  uint32_t c = 0, d = 0;
  // C takes the first 28 kPc1 entries and D the last 28. No entry names 8, 16 and so on up to 64,
  // so the low bit of each key byte never enters the schedule.
  for (int i = 0; i < 28; ++i) {
    c = c << 1 | static_cast<uint32_t>(k >> (64 - kPc1[i]) & 1);
    d = d << 1 | static_cast<uint32_t>(k >> (64 - kPc1[i + 28]) & 1);
  }
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0fffffffu;
      d = ((d << 1) | (d >> 27)) & 0x0fffffffu;
    }
    uint64_t cd = static_cast<uint64_t>(c) << 28 | d;
    uint64_t sub = 0;
    for (int i = 0; i < 48; ++i) sub = sub << 1 | (cd >> (56 - kPc2[i]) & 1);
    auto group = [&](int g) { return static_cast<uint32_t>(sub >> (48 - 6 * g) & 0x3f); };
    // Odd groups go into the first word and even groups into the second, one per byte at shifts
    // 24, 16, 8 and 0, matching the lookups in DES_ROUND.
    ek_[2 * round] = group(1) << 24 | group(3) << 16 | group(5) << 8 | group(7);
    ek_[2 * round + 1] = group(2) << 24 | group(4) << 16 | group(6) << 8 | group(8);
  }
  // Decryption reuses the rounds with pairs in reverse: dk_ pair 0 is ek_ words 30 and 31. The two
  // words within a pair keep their order.
  for (int round = 0; round < 16; ++round) {
    dk_[2 * round] = ek_[30 - 2 * round];
    dk_[2 * round + 1] = ek_[31 - 2 * round];
  }
}

void Des::Encrypt(uint32_t& hi, uint32_t& lo) const {
  InitialPerm(hi, lo);
  Rounds(hi, lo, ek_);
  FinalPerm(hi, lo, hi, lo);
}

void Des::Decrypt(uint32_t& hi, uint32_t& lo) const {
  InitialPerm(hi, lo);
  Rounds(hi, lo, dk_);
  FinalPerm(hi, lo, hi, lo);
}

// Between passes the halves swap, as FinalPerm followed by InitialPerm would
// leave them.
void TripleDes::Encrypt(uint32_t& hi, uint32_t& lo) const {
  // One InitialPerm and one FinalPerm wrap all 48 rounds, and the middle pass runs d2_'s
  // decryption subkeys.
  uint32_t l = hi, r = lo;
  InitialPerm(l, r);
  Rounds(l, r, d1_.encrypt_keys());
  Rounds(r, l, d2_.decrypt_keys());
  Rounds(l, r, d3_.encrypt_keys());
  FinalPerm(l, r, hi, lo);
}

void TripleDes::Decrypt(uint32_t& hi, uint32_t& lo) const {
  uint32_t l = hi, r = lo;
  InitialPerm(l, r);
  Rounds(l, r, d3_.decrypt_keys());
  Rounds(r, l, d2_.encrypt_keys());
  Rounds(l, r, d1_.decrypt_keys());
  FinalPerm(l, r, hi, lo);
}

// Gives BlockModes for Des and TripleDes their definitions in this file.
template struct BlockModes<Des>;
template struct BlockModes<TripleDes>;

}  // namespace vkr::crypto
