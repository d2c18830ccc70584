/*
 * Streams data through the MD5 compression function. Update first tops up the partial block held
 * in state_.pending, then passes whole 64-byte blocks straight from the input to Md5Blocks, and
 * keeps any remainder. The count of buffered bytes is not stored anywhere; it is always recomputed
 * from bit_count. Final pads the buffered tail with the length and compresses it, then calls Init
 * so the object can be reused.
 */
#include "core/crypto/md5.h"

#include <bit>
#include <cstring>

#include "core/base/coding.h"

namespace vkr::crypto {
namespace {

// Every shift passed in is between 4 and 23, so x >> (32 - s) never shifts by 32.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Word i of the block; x86 and friends read it directly.
inline uint32_t Word(const uint8_t* p, int i) {
  // memcpy allows unaligned input. MD5 words are little-endian, so they are byte-swapped only on
  // big-endian hosts.
  uint32_t w;
  std::memcpy(&w, p + 4 * i, 4);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  return w;
}

// The macro expands to two bare statements, so it is only usable as a full statement, never as the
// body of an unbraced if.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);           \
  a = Rotl(a, s) + b;

// F and G in the forms with the shortest dependency chains.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// x & z and y & ~z share no set bits, so adding them gives the same result as OR.
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

}  // namespace

void Md5Blocks(uint32_t abcd[4], const uint8_t* p, size_t blocks) {
  uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
  for (; blocks; --blocks, p += 64) {
    const uint32_t x0 = Word(p, 0), x1 = Word(p, 1), x2 = Word(p, 2), x3 = Word(p, 3);
    const uint32_t x4 = Word(p, 4), x5 = Word(p, 5), x6 = Word(p, 6), x7 = Word(p, 7);
    const uint32_t x8 = Word(p, 8), x9 = Word(p, 9), x10 = Word(p, 10), x11 = Word(p, 11);
    const uint32_t x12 = Word(p, 12), x13 = Word(p, 13), x14 = Word(p, 14), x15 = Word(p, 15);
    // The chaining words from before this block, added back in at the end of the block.
    const uint32_t sa = a, sb = b, sc = c, sd = d;

    MD5_STEP(MD5_F, a, b, c, d, x0, 0xd76aa478, 7)
    MD5_STEP(MD5_F, d, a, b, c, x1, 0xe8c7b756, 12)
    MD5_STEP(MD5_F, c, d, a, b, x2, 0x242070db, 17)
    MD5_STEP(MD5_F, b, c, d, a, x3, 0xc1bdceee, 22)
    MD5_STEP(MD5_F, a, b, c, d, x4, 0xf57c0faf, 7)
    MD5_STEP(MD5_F, d, a, b, c, x5, 0x4787c62a, 12)
    MD5_STEP(MD5_F, c, d, a, b, x6, 0xa8304613, 17)
    MD5_STEP(MD5_F, b, c, d, a, x7, 0xfd469501, 22)
    MD5_STEP(MD5_F, a, b, c, d, x8, 0x698098d8, 7)
    MD5_STEP(MD5_F, d, a, b, c, x9, 0x8b44f7af, 12)
    MD5_STEP(MD5_F, c, d, a, b, x10, 0xffff5bb1, 17)
    MD5_STEP(MD5_F, b, c, d, a, x11, 0x895cd7be, 22)
    MD5_STEP(MD5_F, a, b, c, d, x12, 0x6b901122, 7)
    MD5_STEP(MD5_F, d, a, b, c, x13, 0xfd987193, 12)
    MD5_STEP(MD5_F, c, d, a, b, x14, 0xa679438e, 17)
    MD5_STEP(MD5_F, b, c, d, a, x15, 0x49b40821, 22)

    MD5_STEP(MD5_G, a, b, c, d, x1, 0xf61e2562, 5)
    MD5_STEP(MD5_G, d, a, b, c, x6, 0xc040b340, 9)
    MD5_STEP(MD5_G, c, d, a, b, x11, 0x265e5a51, 14)
    MD5_STEP(MD5_G, b, c, d, a, x0, 0xe9b6c7aa, 20)
    MD5_STEP(MD5_G, a, b, c, d, x5, 0xd62f105d, 5)
    MD5_STEP(MD5_G, d, a, b, c, x10, 0x02441453, 9)
    MD5_STEP(MD5_G, c, d, a, b, x15, 0xd8a1e681, 14)
    MD5_STEP(MD5_G, b, c, d, a, x4, 0xe7d3fbc8, 20)
    MD5_STEP(MD5_G, a, b, c, d, x9, 0x21e1cde6, 5)
    MD5_STEP(MD5_G, d, a, b, c, x14, 0xc33707d6, 9)
    MD5_STEP(MD5_G, c, d, a, b, x3, 0xf4d50d87, 14)
    MD5_STEP(MD5_G, b, c, d, a, x8, 0x455a14ed, 20)
    MD5_STEP(MD5_G, a, b, c, d, x13, 0xa9e3e905, 5)
    MD5_STEP(MD5_G, d, a, b, c, x2, 0xfcefa3f8, 9)
    MD5_STEP(MD5_G, c, d, a, b, x7, 0x676f02d9, 14)
    MD5_STEP(MD5_G, b, c, d, a, x12, 0x8d2a4c8a, 20)

    MD5_STEP(MD5_H, a, b, c, d, x5, 0xfffa3942, 4)
    MD5_STEP(MD5_H, d, a, b, c, x8, 0x8771f681, 11)
    MD5_STEP(MD5_H, c, d, a, b, x11, 0x6d9d6122, 16)
    MD5_STEP(MD5_H, b, c, d, a, x14, 0xfde5380c, 23)
    MD5_STEP(MD5_H, a, b, c, d, x1, 0xa4beea44, 4)
    MD5_STEP(MD5_H, d, a, b, c, x4, 0x4bdecfa9, 11)
    MD5_STEP(MD5_H, c, d, a, b, x7, 0xf6bb4b60, 16)
    MD5_STEP(MD5_H, b, c, d, a, x10, 0xbebfbc70, 23)
    MD5_STEP(MD5_H, a, b, c, d, x13, 0x289b7ec6, 4)
    MD5_STEP(MD5_H, d, a, b, c, x0, 0xeaa127fa, 11)
    MD5_STEP(MD5_H, c, d, a, b, x3, 0xd4ef3085, 16)
    MD5_STEP(MD5_H, b, c, d, a, x6, 0x04881d05, 23)
    MD5_STEP(MD5_H, a, b, c, d, x9, 0xd9d4d039, 4)
    MD5_STEP(MD5_H, d, a, b, c, x12, 0xe6db99e5, 11)
    MD5_STEP(MD5_H, c, d, a, b, x15, 0x1fa27cf8, 16)
    MD5_STEP(MD5_H, b, c, d, a, x2, 0xc4ac5665, 23)

    MD5_STEP(MD5_I, a, b, c, d, x0, 0xf4292244, 6)
    MD5_STEP(MD5_I, d, a, b, c, x7, 0x432aff97, 10)
    MD5_STEP(MD5_I, c, d, a, b, x14, 0xab9423a7, 15)
    MD5_STEP(MD5_I, b, c, d, a, x5, 0xfc93a039, 21)
    MD5_STEP(MD5_I, a, b, c, d, x12, 0x655b59c3, 6)
    MD5_STEP(MD5_I, d, a, b, c, x3, 0x8f0ccc92, 10)
    MD5_STEP(MD5_I, c, d, a, b, x10, 0xffeff47d, 15)
    MD5_STEP(MD5_I, b, c, d, a, x1, 0x85845dd1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x8, 0x6fa87e4f, 6)
    MD5_STEP(MD5_I, d, a, b, c, x15, 0xfe2ce6e0, 10)
    MD5_STEP(MD5_I, c, d, a, b, x6, 0xa3014314, 15)
    MD5_STEP(MD5_I, b, c, d, a, x13, 0x4e0811a1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x4, 0xf7537e82, 6)
    MD5_STEP(MD5_I, d, a, b, c, x11, 0xbd3af235, 10)
    MD5_STEP(MD5_I, c, d, a, b, x2, 0x2ad7d2bb, 15)
    MD5_STEP(MD5_I, b, c, d, a, x9, 0xeb86d391, 21)

    a += sa;
    b += sb;
    c += sc;
    d += sd;
  }
  // The chaining words are written back only once, after the last block.
  abcd[0] = a;
  abcd[1] = b;
  abcd[2] = c;
  abcd[3] = d;
}

void Md5::Init() {
  state_.abcd[0] = 0x67452301;
  state_.abcd[1] = 0xefcdab89;
  state_.abcd[2] = 0x98badcfe;
  state_.abcd[3] = 0x10325476;
  state_.bit_count = 0;
  std::memset(state_.pending, 0, sizeof state_.pending);
}

void Md5::Update(const void* data, size_t n) {
  if (n == 0) return;  // an empty span may carry no pointer at all
  const auto* p = static_cast<const uint8_t*>(data);
  // The buffered byte count is derived from the count before this call adds n. For example, after
  // 70 bytes, bit_count is 560, 560 >> 3 = 70, and 70 & 63 = 6 bytes pending.
  size_t have = static_cast<size_t>(state_.bit_count >> 3) & 63;
  // The length wraps modulo 2^64 bits, which is exactly what the padding encodes.
  state_.bit_count += static_cast<uint64_t>(n) << 3;
  if (have) {
    size_t take = 64 - have;
    // For example, with have = 6 and n = 10, take is 58, so the 10 bytes land at pending[6..15]
    // and no block is compressed.
    if (n < take) {
      std::memcpy(state_.pending + have, p, n);
      return;
    }
    std::memcpy(state_.pending + have, p, take);
    Md5Blocks(state_.abcd, state_.pending, 1);
    p += take;
    n -= take;
  }
  // Whole blocks are compressed directly from the caller's buffer, with no copy.
  if (size_t blocks = n / 64) {
    Md5Blocks(state_.abcd, p, blocks);
    p += blocks * 64;
    n -= blocks * 64;
  }
  // The remainder always goes to the start of pending, because at this point the buffer is either
  // freshly flushed or was empty.
  if (n) std::memcpy(state_.pending, p, n);
}

void Md5::Final(uint8_t out[kDigestSize]) {
  uint8_t tail[128] = {};
  size_t have = static_cast<size_t>(state_.bit_count >> 3) & 63;
  std::memcpy(tail, state_.pending, have);
  // The padding needs the 0x80 byte plus 8 length bytes. With have = 55, the 0x80 byte sits at 55
  // and the length at 56..63, so one block is enough. With have = 56, the 0x80 byte sits at 56 and
  // the length at 120..127, so two blocks are compressed.
  tail[have] = 0x80;
  size_t total = have < 56 ? 64 : 128;
  // The length stored is the message bit count before padding, little-endian.
  StoreLE64(tail + total - 8, state_.bit_count);
  Md5Blocks(state_.abcd, tail, total / 64);
  // The digest is A, B, C, D, each written little-endian.
  for (int i = 0; i < 4; ++i) StoreLE32(out + 4 * i, state_.abcd[i]);
  // Re-initialising also clears pending, so no message bytes remain in the object after Final.
  Init();
}

void Md5::Hash(const void* data, size_t n, uint8_t out[kDigestSize]) {
  Md5 md;
  md.Update(data, n);
  md.Final(out);
}

}  // namespace vkr::crypto
