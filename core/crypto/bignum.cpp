/*
 * Implements BigNum as a vector of 64-bit limbs kept normalized: no zero top limb, and zero is an
 * empty vector. Arithmetic is schoolbook with 128-bit intermediates. The anonymous helpers work on
 * equal-length raw limb arrays and return the carry or borrow. Public operators first pad their
 * operands with LimbsPadded so they can use these helpers, then call Normalize. SecureWipe clears
 * scratch vectors, old limbs on assignment, and the whole capacity on destruction.
 */
#include "core/crypto/bignum.h"

#include <algorithm>
#include <cstring>

namespace vkr::crypto {

void SecureWipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

namespace {

// In-place helpers over equal-length limb arrays.
Limb AddN(Limb* r, const Limb* a, const Limb* b, size_t n) {
  Limb carry = 0;
  for (size_t i = 0; i < n; ++i) {
    // The sum of two limbs plus a carry is at most 2^129 - 1 and fits in 128 bits, so the carry
    // out is 0 or 1. r may alias a or b because each limb is read before it is written.
    DoubleLimb s = static_cast<DoubleLimb>(a[i]) + b[i] + carry;
    r[i] = static_cast<Limb>(s);
    carry = static_cast<Limb>(s >> 64);
  }
  return carry;
}

Limb SubN(Limb* r, const Limb* a, const Limb* b, size_t n) {
  Limb borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    DoubleLimb d = static_cast<DoubleLimb>(a[i]) - b[i] - borrow;
    r[i] = static_cast<Limb>(d);
    // The 128-bit difference wraps when it goes negative, which sets bit 64. For 0 - 1 the upper
    // half is all ones, so masking with 1 gives a borrow of exactly 1.
    borrow = static_cast<Limb>(d >> 64) & 1;
  }
  return borrow;
}

int CmpN(const Limb* a, const Limb* b, size_t n) {
  // Compares from the most significant limb down.
  for (size_t i = n; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

void Shr1N(Limb* a, size_t n, Limb top_in) {
  for (size_t i = 0; i < n; ++i) {
    // top_in supplies the bit shifted into the top limb; HalveMod passes its addition's carry
    // here.
    Limb next = i + 1 < n ? a[i + 1] : top_in;
    a[i] = (a[i] >> 1) | (next << 63);
  }
}

bool IsZeroN(const Limb* a, size_t n) {
  Limb acc = 0;
  // ORs every limb, with no early exit.
  for (size_t i = 0; i < n; ++i) acc |= a[i];
  return acc == 0;
}

// x = x / 2 mod m for odd m, with x < m.
void HalveMod(Limb* x, const Limb* m, size_t n) {
  // Odd x plus odd m is even, so adding m keeps the residue and allows an exact halving. The sum
  // can need one bit more than n limbs, and that carry is shifted back in. With m = 7 and x = 3: 3
  // + 7 = 10, halved to 5, and 5 * 2 = 10 ≡ 3 mod 7.
  if (x[0] & 1) {
    Limb carry = AddN(x, x, m, n);
    Shr1N(x, n, carry);
  } else {
    Shr1N(x, n, 0);
  }
}

// x = x - y mod m, both < m.
void SubMod(Limb* x, const Limb* y, const Limb* m, size_t n) {
  // A borrow means x < y and the n-limb result has wrapped. Adding m wraps it back into [0, m),
  // and the discarded carry cancels the wrap.
  if (SubN(x, x, y, n)) AddN(x, x, m, n);
}

}  // namespace

BigNum::BigNum(uint64_t v) {
  // Zero stays empty to match the normalized form.
  if (v) limbs_.push_back(v);
}

BigNum& BigNum::operator=(const BigNum& other) {
  if (this != &other) {
    // Old limbs are cleared before they are replaced, so a replaced key value does not linger.
    SecureWipe(limbs_.data(), limbs_.size() * sizeof(Limb));
    limbs_ = other.limbs_;
  }
  return *this;
}

BigNum& BigNum::operator=(BigNum&& other) noexcept {
  if (this != &other) {
    SecureWipe(limbs_.data(), limbs_.size() * sizeof(Limb));
    limbs_ = std::move(other.limbs_);
  }
  return *this;
}

// Wiping the capacity also covers limbs that Normalize or pop_back dropped from the size.
BigNum::~BigNum() { SecureWipe(limbs_.data(), limbs_.capacity() * sizeof(Limb)); }

// IsZero, Compare and BitLength all rely on there being no zero top limb.
void BigNum::Normalize() {
  while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

BigNum BigNum::FromBytes(const uint8_t* p, size_t n) {
  BigNum r;
  r.limbs_.assign((n + 7) / 8, 0);
  for (size_t i = 0; i < n; ++i) {
    // Byte i from the left goes to bit 8*(n-1-i). With 9 bytes, the first lands at bit 64, the low
    // byte of limb 1.
    size_t bit = 8 * (n - 1 - i);
    r.limbs_[bit / 64] |= static_cast<Limb>(p[i]) << (bit % 64);
  }
  r.Normalize();
  return r;
}

BigNum BigNum::FromLimbs(const Limb* p, size_t n) {
  BigNum r;
  r.limbs_.assign(p, p + n);
  r.Normalize();
  return r;
}

bool BigNum::ToBytes(uint8_t* out, size_t n) const {
  if (ByteLength() > n) return false;
  for (size_t i = 0; i < n; ++i) {
    size_t bit = 8 * (n - 1 - i);
    size_t li = bit / 64;
    // Limb indexes past the stored limbs give leading zero bytes. For example, 0x0102 with n = 4
    // gives 00 00 01 02.
    out[i] = li < limbs_.size() ? static_cast<uint8_t>(limbs_[li] >> (bit % 64)) : 0;
  }
  return true;
}

std::vector<uint8_t> BigNum::ToBytes() const {
  std::vector<uint8_t> out(ByteLength());
  ToBytes(out.data(), out.size());
  return out;
}

std::vector<Limb> BigNum::LimbsPadded(size_t n) const {
  std::vector<Limb> r(std::max(n, limbs_.size()), 0);
  std::copy(limbs_.begin(), limbs_.end(), r.begin());
  return r;
}

bool BigNum::Bit(size_t i) const {
  return i / 64 < limbs_.size() && ((limbs_[i / 64] >> (i % 64)) & 1);
}

void BigNum::SetBit(size_t i) {
  if (limbs_.size() <= i / 64) limbs_.resize(i / 64 + 1, 0);
  limbs_[i / 64] |= Limb{1} << (i % 64);
}

size_t BigNum::BitLength() const {
  if (limbs_.empty()) return 0;
  // __builtin_clzll needs a non-zero argument, which normalization guarantees for the top limb.
  // Limbs {x, 1} give 64 + 1 = 65.
  return 64 * (limbs_.size() - 1) + (64 - __builtin_clzll(limbs_.back()));
}

uint32_t BigNum::ModWord(uint32_t m) const {
  uint64_t r = 0;
  for (size_t i = limbs_.size(); i-- > 0;) {
    // Horner's rule from the top limb. Because r < m < 2^32, the 128-bit value fits. m must be
    // non-zero.
    r = static_cast<uint64_t>(((static_cast<DoubleLimb>(r) << 64) | limbs_[i]) % m);
  }
  return static_cast<uint32_t>(r);
}

int Compare(const BigNum& a, const BigNum& b) {
  // With both operands normalized, more limbs means a larger value.
  if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
  return CmpN(a.limbs_.data(), b.limbs_.data(), a.limbs_.size());
}

BigNum operator+(const BigNum& a, const BigNum& b) {
  size_t n = std::max(a.limbs_.size(), b.limbs_.size());
  std::vector<Limb> x = a.LimbsPadded(n), y = b.LimbsPadded(n);
  BigNum r;
  // The extra limb holds the final carry, and Normalize drops it when it is zero.
  r.limbs_.assign(n + 1, 0);
  r.limbs_[n] = AddN(r.limbs_.data(), x.data(), y.data(), n);
  r.Normalize();
  SecureWipe(x.data(), n * sizeof(Limb));
  SecureWipe(y.data(), n * sizeof(Limb));
  return r;
}

BigNum operator-(const BigNum& a, const BigNum& b) {
  size_t n = a.limbs_.size();
  std::vector<Limb> y = b.LimbsPadded(n);
  BigNum r;
  r.limbs_.assign(n, 0);
  // b is padded to a's length. The final borrow is discarded, which is why a >= b is required.
  SubN(r.limbs_.data(), a.limbs_.data(), y.data(), n);
  r.Normalize();
  SecureWipe(y.data(), n * sizeof(Limb));
  return r;
}

BigNum operator*(const BigNum& a, const BigNum& b) {
  BigNum r;
  if (a.IsZero() || b.IsZero()) return r;
  size_t na = a.limbs_.size(), nb = b.limbs_.size();
  r.limbs_.assign(na + nb, 0);
  for (size_t i = 0; i < na; ++i) {
    Limb carry = 0;
    for (size_t j = 0; j < nb; ++j) {
      // At most (2^64-1)^2 + 2(2^64-1) = 2^128 - 1, so t never overflows. Each row's last carry
      // goes into r[i+nb], which that row has not yet touched.
      DoubleLimb t = static_cast<DoubleLimb>(a.limbs_[i]) * b.limbs_[j] + r.limbs_[i + j] + carry;
      r.limbs_[i + j] = static_cast<Limb>(t);
      carry = static_cast<Limb>(t >> 64);
    }
    r.limbs_[i + nb] = carry;
  }
  r.Normalize();
  return r;
}

BigNum& BigNum::AddWord(uint64_t w) {
  for (size_t i = 0; w && i < limbs_.size(); ++i) {
    limbs_[i] += w;
    // A carry happened exactly when the wrapped sum is below the word added. An empty value with w
    // > 0 takes w as its only limb.
    w = limbs_[i] < w ? 1 : 0;
  }
  if (w) limbs_.push_back(w);
  return *this;
}

BigNum& BigNum::SubWord(uint64_t w) {
  for (size_t i = 0; w && i < limbs_.size(); ++i) {
    Limb old = limbs_[i];
    limbs_[i] = old - w;
    w = old < w ? 1 : 0;
  }
  // Drops a top limb that reached zero.
  Normalize();
  return *this;
}

uint64_t BigNum::DivWord(uint64_t w) {
  DoubleLimb r = 0;
  for (size_t i = limbs_.size(); i-- > 0;) {
    // r < w, so the quotient of cur by w fits in one limb. w must be non-zero.
    DoubleLimb cur = (r << 64) | limbs_[i];
    limbs_[i] = static_cast<Limb>(cur / w);
    r = cur % w;
  }
  Normalize();
  return static_cast<uint64_t>(r);
}

BigNum BigNum::ShiftedLeft(size_t bits) const {
  BigNum r;
  if (IsZero()) return r;
  size_t ls = bits / 64, bs = bits % 64;
  // The extra limb receives the bits shifted out of the old top limb.
  r.limbs_.assign(limbs_.size() + ls + 1, 0);
  for (size_t i = 0; i < limbs_.size(); ++i) {
    r.limbs_[i + ls] |= limbs_[i] << bs;
    // Guarded because shifting a 64-bit value by 64 is undefined.
    if (bs) r.limbs_[i + ls + 1] |= limbs_[i] >> (64 - bs);
  }
  r.Normalize();
  return r;
}

BigNum BigNum::ShiftedRight(size_t bits) const {
  BigNum r;
  size_t ls = bits / 64, bs = bits % 64;
  // Shifting past every limb gives zero.
  if (ls >= limbs_.size()) return r;
  r.limbs_.assign(limbs_.size() - ls, 0);
  for (size_t i = 0; i < r.limbs_.size(); ++i) {
    r.limbs_[i] = limbs_[i + ls] >> bs;
    if (bs && i + ls + 1 < limbs_.size()) r.limbs_[i] |= limbs_[i + ls + 1] << (64 - bs);
  }
  r.Normalize();
  return r;
}

BigNum BigNum::Mod(const BigNum& a, const BigNum& m) {
  if (Compare(a, m) < 0) return a;
  // Binary long division: bring down one bit of a at a time.
  size_t n = m.limbs_.size() + 1;
  std::vector<Limb> r(n, 0), mm = m.LimbsPadded(n), t(n);
  for (size_t i = a.BitLength(); i-- > 0;) {
    for (size_t k = n; k-- > 1;) r[k] = (r[k] << 1) | (r[k - 1] >> 63);
    r[0] = (r[0] << 1) | (a.Bit(i) ? 1 : 0);
    if (CmpN(r.data(), mm.data(), n) >= 0) SubN(r.data(), r.data(), mm.data(), n);
  }
  BigNum out = FromLimbs(r.data(), n);
  SecureWipe(r.data(), n * sizeof(Limb));
  return out;
}

bool BigNum::InverseModOdd(const BigNum& a, const BigNum& m, BigNum* out) {
  // Rejects even m and m of 0 or 1.
  if (!m.IsOdd() || m.BitLength() < 2) return false;
  size_t n = m.limbs_.size();
  BigNum ar = Mod(a, m);
  // u starts at a mod m and v at m, with x1 = 1 and x2 = 0, which satisfies the invariants. Each
  // step halves or subtracts, so u + v shrinks until u reaches 0, and v then holds gcd(a, m).
  std::vector<Limb> u = ar.LimbsPadded(n), v = m.LimbsPadded(n);
  std::vector<Limb> x1(n, 0), x2(n, 0);
  x1[0] = 1;
  // Invariants: x1 * a == u and x2 * a == v (mod m); v stays odd at the compare.
  while (!IsZeroN(u.data(), n)) {
    while (!(u[0] & 1)) {
      Shr1N(u.data(), n, 0);
      HalveMod(x1.data(), m.limbs_.data(), n);
    }
    while (!(v[0] & 1)) {
      Shr1N(v.data(), n, 0);
      HalveMod(x2.data(), m.limbs_.data(), n);
    }
    if (CmpN(u.data(), v.data(), n) >= 0) {
      SubN(u.data(), u.data(), v.data(), n);
      SubMod(x1.data(), x2.data(), m.limbs_.data(), n);
    } else {
      SubN(v.data(), v.data(), u.data(), n);
      SubMod(x2.data(), x1.data(), m.limbs_.data(), n);
    }
  }
  // Only a gcd of 1 gives an inverse, and then x2 * a ≡ 1. If a ≡ 0 mod m, u starts at zero and v
  // stays m > 1, so the result is false.
  bool ok = v[0] == 1 && IsZeroN(v.data() + 1, n - 1);
  if (ok) *out = FromLimbs(x2.data(), n);
  for (auto* w : {&u, &v, &x1, &x2}) SecureWipe(w->data(), n * sizeof(Limb));
  return ok;
}

}  // namespace vkr::crypto
