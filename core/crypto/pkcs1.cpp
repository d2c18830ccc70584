/*
 * Builds and checks PKCS #1 v1.5 blocks of k bytes. Frame lays out the header, the separator and
 * the trailing data, and the two padders fill the gap with 0xFF bytes or nonzero random bytes.
 * UnpadBlock reverses either form and scans type 2 blocks without branching on their bytes until
 * the final verdict. Md5DigestInfo prefixes an MD5 digest for signing.
 */
#include "core/crypto/pkcs1.h"

#include <cstring>

#include "core/crypto/bignum.h"
#include "core/crypto/rsa_errors.h"

namespace vkr::crypto {
namespace {

constexpr size_t kOverhead = 11;  // 00, type, 8 padding bytes, 00

std::vector<uint8_t> Frame(const uint8_t* data, size_t len, size_t k, uint8_t type) {
  // Example: k = 64 and len = 20 put the separator at 43 and the data at 44..63, leaving bytes
  // 2..42 for padding. Checking k >= 11 first keeps k - 11 from wrapping.
  if (k < kOverhead || len > k - kOverhead) RaiseRsa(kRsaInputLength);
  std::vector<uint8_t> block(k);
  block[0] = 0;
  block[1] = type;
  block[k - len - 1] = 0;
  for (size_t i = 0; i < len; ++i) block[k - len + i] = data[i];
  return block;
}

// 1 when x == 0, else 0, without a branch.
inline size_t IsZeroByte(uint8_t x) { return (static_cast<size_t>(x) - 1) >> (8 * sizeof(size_t) - 1); }

}  // namespace

std::vector<uint8_t> PadBlockType1(const uint8_t* data, size_t len, size_t k) {
  std::vector<uint8_t> block = Frame(data, len, k, 1);
  for (size_t i = 2; i < k - len - 1; ++i) block[i] = 0xFF;
  return block;
}

std::vector<uint8_t> PadBlockType2(const uint8_t* data, size_t len, size_t k, RandomSource& rng) {
  std::vector<uint8_t> block = Frame(data, len, k, 2);
  const size_t ps_end = k - len - 1;
  rng.Fill(block.data() + 2, ps_end - 2);
  // The bulk fill can yield zero bytes, which would end the padding early, so each zero is redrawn
  // until it is nonzero.
  for (size_t i = 2; i < ps_end; ++i) {
    while (block[i] == 0) rng.Fill(&block[i], 1);
  }
  return block;
}

bool UnpadBlock(const std::vector<uint8_t>& block, int type, std::vector<uint8_t>* data) {
  const size_t k = block.size();
  if (k < kOverhead) return false;
  if (type == 1) {
    if (block[0] != 0 || block[1] != 1) return false;
    size_t i = 2;
    while (i < k && block[i] == 0xFF) ++i;
    // i - 2 counts the 0xFF bytes, so fewer than 8 of them rejects the block, as does running off
    // the end without a 00.
    if (i == k || block[i] != 0 || i - 2 < 8) return false;
    data->assign(block.begin() + static_cast<std::ptrdiff_t>(i + 1), block.end());
    return true;
  }
  // Type 2: find the first zero after the header by scanning every byte.
  size_t good = IsZeroByte(block[0]) & IsZeroByte(static_cast<uint8_t>(block[1] ^ 2));
  size_t found = 0, sep = 0;
  for (size_t i = 2; i < k; ++i) {
    const size_t z = IsZeroByte(block[i]);
    // take is 1 only at the first zero, because found stays set after that, so sep keeps the first
    // separator index.
    const size_t take = z & (found ^ 1);
    sep |= (static_cast<size_t>(0) - take) & i;
    found |= z;
  }
  good &= found;
  // At least 8 padding bytes: the separator sits at index 10 or later.
  good &= static_cast<size_t>(sep - 10) >> (8 * sizeof(size_t) - 1) ^ 1;
  // When sep < 10, sep - 10 wraps to a value with the top bit set, so the shift followed by ^ 1
  // gives 0. sep = 10 gives 1.
  if (!good) return false;
  data->assign(block.begin() + static_cast<std::ptrdiff_t>(sep + 1), block.end());
  return true;
}

std::vector<uint8_t> Md5DigestInfo(const uint8_t digest[16]) {
  static constexpr uint8_t kPrefix[] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                        0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
  std::vector<uint8_t> out(sizeof(kPrefix) + 16);
  std::memcpy(out.data(), kPrefix, sizeof(kPrefix));
  std::memcpy(out.data() + sizeof(kPrefix), digest, 16);
  return out;
}

}  // namespace vkr::crypto
