// Unsigned multi-precision integers with 64-bit limbs, least significant
// limb first. Only what RSA needs: byte conversion, comparison, add, subtract,
// multiply, reduction and inversion modulo an odd number. Values are wiped
// when they die because many of them are key material.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vkr::crypto {

using Limb = uint64_t;
using DoubleLimb = unsigned __int128;

// Overwrites memory in a way the optimiser keeps.
void SecureWipe(void* p, size_t n);

class BigNum {
 public:
  BigNum() = default;
  explicit BigNum(uint64_t v);
  BigNum(const BigNum& other) = default;
  BigNum(BigNum&& other) noexcept : limbs_(std::move(other.limbs_)) {}
  BigNum& operator=(const BigNum& other);
  BigNum& operator=(BigNum&& other) noexcept;
  ~BigNum();

  // Big-endian unsigned bytes, leading zeros allowed.
  static BigNum FromBytes(const uint8_t* p, size_t n);
  // Big-endian, left-padded with zeros to exactly n bytes; false when the
  // value needs more than n bytes.
  bool ToBytes(uint8_t* out, size_t n) const;
  std::vector<uint8_t> ToBytes() const;  // minimal length (empty for zero)

  static BigNum FromLimbs(const Limb* p, size_t n);

  bool IsZero() const { return limbs_.empty(); }
  bool IsOdd() const { return !limbs_.empty() && (limbs_[0] & 1); }
  bool Bit(size_t i) const;
  void SetBit(size_t i);
  size_t BitLength() const;
  size_t ByteLength() const { return (BitLength() + 7) / 8; }
  size_t LimbCount() const { return limbs_.size(); }
  const std::vector<Limb>& limbs() const { return limbs_; }
  // The limbs, zero-extended to n (n >= LimbCount()).
  std::vector<Limb> LimbsPadded(size_t n) const;

  uint32_t ModWord(uint32_t m) const;

  friend int Compare(const BigNum& a, const BigNum& b);
  friend bool operator==(const BigNum& a, const BigNum& b) { return Compare(a, b) == 0; }
  friend BigNum operator+(const BigNum& a, const BigNum& b);
  friend BigNum operator-(const BigNum& a, const BigNum& b);  // requires a >= b
  friend BigNum operator*(const BigNum& a, const BigNum& b);
  BigNum& AddWord(uint64_t w);
  BigNum& SubWord(uint64_t w);  // requires *this >= w
  uint64_t DivWord(uint64_t w);   // *this /= w, returns the remainder
  BigNum ShiftedLeft(size_t bits) const;
  BigNum ShiftedRight(size_t bits) const;

  // a mod m for m != 0, by shift and subtract; for setup work, not hot paths.
  static BigNum Mod(const BigNum& a, const BigNum& m);
  // Inverse of a modulo an odd m > 1; false when gcd(a, m) != 1.
  static bool InverseModOdd(const BigNum& a, const BigNum& m, BigNum* out);

 private:
  void Normalize();
  std::vector<Limb> limbs_;
};

}  // namespace vkr::crypto
