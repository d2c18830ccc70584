#include "core/crypto/montgomery.h"

#include <array>
#include <cstring>
#include <utility>

#include "core/crypto/rsa_errors.h"

namespace vkr::crypto {
namespace {

// Column-wise (product-scanning) Montgomery multiplication: every output
// column is summed in a 192-bit accumulator held in registers, so partial
// products never go through memory. N > 0 fixes the size at compile time so
// the loops unroll for the common key sizes; N == 0 takes it from n_rt.
// CONSTANT-TIME: no branch or index depends on the values; the final
// subtraction is a masked select.
struct Acc {
  DoubleLimb lo = 0;
  Limb hi = 0;
  void MulAdd(Limb x, Limb y) { hi += __builtin_add_overflow(lo, static_cast<DoubleLimb>(x) * y, &lo) ? 1 : 0; }
  void Add(const Acc& o) { hi += o.hi + (__builtin_add_overflow(lo, o.lo, &lo) ? 1 : 0); }
  void Double() {
    hi = (hi << 1) | static_cast<Limb>(lo >> 127);
    lo <<= 1;
  }
  Limb Low() const { return static_cast<Limb>(lo); }
  Limb Second() const { return static_cast<Limb>(lo >> 64); }
  void Shift() {
    lo = (lo >> 64) | (static_cast<DoubleLimb>(hi) << 64);
    hi = 0;
  }
};

// r = t - m when t + top * R >= m, else t (t + top * R < 2m).
inline void FinalSubtract(Limb* r, const Limb* t, Limb top, const Limb* m, size_t n) {
  Limb d[kMaxLimbs];
  Limb borrow = 0;
  for (size_t j = 0; j < n; ++j) {
    DoubleLimb x = static_cast<DoubleLimb>(t[j]) - m[j] - borrow;
    d[j] = static_cast<Limb>(x);
    borrow = static_cast<Limb>(x >> 64) & 1;
  }
  const Limb mask = static_cast<Limb>(0) - (top | (borrow ^ 1));
  for (size_t j = 0; j < n; ++j) r[j] = (d[j] & mask) | (t[j] & ~mask);
}

template <size_t N>
void MontMul(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb n0, size_t n_rt) {
  const size_t n = N ? N : n_rt;
  Limb u[N ? N : kMaxLimbs];  // the reduction multipliers, one per low column
  Limb t[N ? N : kMaxLimbs];
  Acc acc;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < i; ++j) {
      acc.MulAdd(a[j], b[i - j]);
      acc.MulAdd(u[j], m[i - j]);
    }
    acc.MulAdd(a[i], b[0]);
    u[i] = acc.Low() * n0;
    acc.MulAdd(u[i], m[0]);  // clears the column
    acc.Shift();
  }
  for (size_t i = n; i < 2 * n - 1; ++i) {
    for (size_t j = i - n + 1; j < n; ++j) {
      acc.MulAdd(a[j], b[i - j]);
      acc.MulAdd(u[j], m[i - j]);
    }
    t[i - n] = acc.Low();
    acc.Shift();
  }
  t[n - 1] = acc.Low();
  FinalSubtract(r, t, acc.Second(), m, n);
}

// Squaring: a[j] a[k] with j != k appears twice in a column, so each such
// product is computed once and their sum doubled.
template <size_t N>
void MontSqr(Limb* r, const Limb* a, const Limb* m, Limb n0, size_t n_rt) {
  const size_t n = N ? N : n_rt;
  Limb u[N ? N : kMaxLimbs];
  Limb t[N ? N : kMaxLimbs];
  Acc acc;
  for (size_t i = 0; i < n; ++i) {
    Acc p;
    for (size_t j = 0; j < i - j; ++j) p.MulAdd(a[j], a[i - j]);
    p.Double();
    if (!(i & 1)) p.MulAdd(a[i / 2], a[i / 2]);
    for (size_t j = 0; j < i; ++j) acc.MulAdd(u[j], m[i - j]);
    acc.Add(p);
    u[i] = acc.Low() * n0;
    acc.MulAdd(u[i], m[0]);
    acc.Shift();
  }
  for (size_t i = n; i < 2 * n - 1; ++i) {
    Acc p;
    for (size_t j = i - n + 1; j < i - j; ++j) p.MulAdd(a[j], a[i - j]);
    p.Double();
    if (!(i & 1)) p.MulAdd(a[i / 2], a[i / 2]);
    for (size_t j = i - n + 1; j < n; ++j) acc.MulAdd(u[j], m[i - j]);
    acc.Add(p);
    t[i - n] = acc.Low();
    acc.Shift();
  }
  t[n - 1] = acc.Low();
  FinalSubtract(r, t, acc.Second(), m, n);
}

constexpr size_t kUnrolled = 32;

template <size_t... I>
constexpr std::array<void (*)(Limb*, const Limb*, const Limb*, const Limb*, Limb, size_t),
                     sizeof...(I) + 1>
MakeMulKernels(std::index_sequence<I...>) {
  return {&MontMul<0>, &MontMul<I + 1>...};
}
template <size_t... I>
constexpr std::array<void (*)(Limb*, const Limb*, const Limb*, Limb, size_t), sizeof...(I) + 1>
MakeSqrKernels(std::index_sequence<I...>) {
  return {&MontSqr<0>, &MontSqr<I + 1>...};
}
constexpr auto kMulKernels = MakeMulKernels(std::make_index_sequence<kUnrolled>{});
constexpr auto kSqrKernels = MakeSqrKernels(std::make_index_sequence<kUnrolled>{});

// Constant-time table read: every entry is touched.
void Select(Limb* out, const std::vector<Limb>& table, size_t n, size_t count, Limb index) {
  for (size_t j = 0; j < n; ++j) out[j] = 0;
  for (size_t k = 0; k < count; ++k) {
    const Limb eq = ((static_cast<Limb>(k) ^ index) - 1) >> 63;  // 1 when equal
    const Limb mask = static_cast<Limb>(0) - eq;
    const Limb* e = table.data() + k * n;
    for (size_t j = 0; j < n; ++j) out[j] |= e[j] & mask;
  }
}

bool Below(const std::vector<Limb>& a, const std::vector<Limb>& b) {
  for (size_t j = a.size(); j-- > 0;) {
    if (a[j] != b[j]) return a[j] < b[j];
  }
  return false;
}

// t = t * 2^steps mod m, for t < m (both m.size() limbs). The modulus is
// public, so the branches may depend on it.
void DoubleMod(std::vector<Limb>& t, const std::vector<Limb>& m, size_t steps) {
  const size_t n = m.size();
  for (size_t s = 0; s < steps; ++s) {
    const Limb carry = t[n - 1] >> 63;
    for (size_t j = n; j-- > 1;) t[j] = (t[j] << 1) | (t[j - 1] >> 63);
    t[0] <<= 1;
    // Now t + carry * 2^(64n) < 2m: at most one subtraction of m.
    if (!carry && Below(t, m)) continue;
    Limb borrow = 0;
    for (size_t j = 0; j < n; ++j) {
      const DoubleLimb d = static_cast<DoubleLimb>(t[j]) - m[j] - borrow;
      t[j] = static_cast<Limb>(d);
      borrow = static_cast<Limb>(d >> 64) & 1;
    }
  }
}

}  // namespace

MontContext::MontContext(const BigNum& m) : m_(m), n_(m.LimbCount()) {
  if (!m.IsOdd() || m.BitLength() < 2 || m.BitLength() > kMaxModulusBits) RaiseRsa(kRsaBadKey);
  mlimbs_ = m.limbs();
  mul_ = n_ <= kUnrolled ? kMulKernels[n_] : kMulKernels[0];
  sqr_ = n_ <= kUnrolled ? kSqrKernels[n_] : kSqrKernels[0];
  // Newton iteration for m^-1 mod 2^64.
  Limb inv = 1;
  for (int i = 0; i < 7; ++i) inv *= 2 - mlimbs_[0] * inv;
  n0_ = static_cast<Limb>(0) - inv;

  // R mod m by doubling from m's top bit (a division of R would walk all
  // its bits), then R * 2^(2n) the same way, then five squarings give R^2
  // (each squaring doubles the power of two above R: 2n * 32 = 64n).
  const size_t top = m.BitLength() - 1;
  one_.assign(n_, 0);
  one_[top / 64] = Limb{1} << (top % 64);  // below m
  DoubleMod(one_, mlimbs_, 64 * n_ - top);
  rr_ = one_;
  DoubleMod(rr_, mlimbs_, 2 * n_);
  for (int i = 0; i < 5; ++i) Sqr(rr_.data(), rr_.data());
}

std::vector<Limb> MontContext::ToMont(const BigNum& x) const {
  std::vector<Limb> a = x.LimbsPadded(n_);
  Mul(a.data(), a.data(), rr_.data());
  return a;
}

BigNum MontContext::FromMont(const Limb* a) const {
  std::vector<Limb> one(n_, 0), r(n_);
  one[0] = 1;
  Mul(r.data(), a, one.data());
  BigNum out = BigNum::FromLimbs(r.data(), n_);
  SecureWipe(r.data(), n_ * sizeof(Limb));
  return out;
}

void MontContext::Redc(Limb* r, const Limb* in) const {
  const size_t n = n_;
  std::vector<Limb> t(2 * n + 1, 0);
  std::memcpy(t.data(), in, 2 * n * sizeof(Limb));
  Limb over = 0;  // carry out of t[i + n], owed to t[i + n + 1]
  for (size_t i = 0; i < n; ++i) {
    const Limb u = t[i] * n0_;
    Limb c = 0;
    for (size_t j = 0; j < n; ++j) {
      DoubleLimb s = static_cast<DoubleLimb>(u) * mlimbs_[j] + t[i + j] + c;
      t[i + j] = static_cast<Limb>(s);
      c = static_cast<Limb>(s >> 64);
    }
    DoubleLimb s = static_cast<DoubleLimb>(t[i + n]) + c + over;
    t[i + n] = static_cast<Limb>(s);
    over = static_cast<Limb>(s >> 64);
  }
  t[2 * n] = over;
  // t[n..2n] < 2m.
  std::vector<Limb> d(n);
  Limb borrow = 0;
  for (size_t j = 0; j < n; ++j) {
    DoubleLimb x = static_cast<DoubleLimb>(t[n + j]) - mlimbs_[j] - borrow;
    d[j] = static_cast<Limb>(x);
    borrow = static_cast<Limb>(x >> 64) & 1;
  }
  const Limb mask = static_cast<Limb>(0) - (t[2 * n] | (borrow ^ 1));
  for (size_t j = 0; j < n; ++j) r[j] = (d[j] & mask) | (t[n + j] & ~mask);
  SecureWipe(t.data(), t.size() * sizeof(Limb));
  SecureWipe(d.data(), d.size() * sizeof(Limb));
}

BigNum MontContext::Reduce(const BigNum& x) const {
  if (x.LimbCount() > 2 * n_ || Compare(x, m_.ShiftedLeft(64 * n_)) >= 0) return BigNum::Mod(x, m_);
  return ReduceWide(x);
}

BigNum MontContext::ReduceWide(const BigNum& x) const {
  std::vector<Limb> r = ReduceWideLimbs(x);
  BigNum out = BigNum::FromLimbs(r.data(), n_);
  SecureWipe(r.data(), r.size() * sizeof(Limb));
  return out;
}

std::vector<Limb> MontContext::ReduceWideLimbs(const BigNum& x) const {
  std::vector<Limb> t = x.LimbsPadded(2 * n_), r(n_);
  Redc(r.data(), t.data());             // x / R
  Mul(r.data(), r.data(), rr_.data());  // x
  SecureWipe(t.data(), t.size() * sizeof(Limb));
  return r;
}

BigNum MontContext::ExpPublic(const BigNum& base, const BigNum& e) const {
  const size_t bits = e.BitLength();
  if (bits == 0) return Reduce(BigNum(1));
  // The top bit is always set: start from the base rather than from one.
  std::vector<Limb> b = ToMont(base), acc = b;
  for (size_t i = bits - 1; i-- > 0;) {
    Sqr(acc.data(), acc.data());
    if (e.Bit(i)) Mul(acc.data(), acc.data(), b.data());
  }
  return FromMont(acc.data());
}

void MontContext::ExpSecretMont(Limb* r, const Limb* base_mont, const BigNum& e, size_t e_bits) const {
  const size_t n = n_;
  const size_t w = e_bits > 256 ? 5 : (e_bits > 32 ? 4 : 1);
  const size_t count = size_t{1} << w;
  std::vector<Limb> table(count * n);
  std::memcpy(table.data(), one_.data(), n * sizeof(Limb));
  std::memcpy(table.data() + n, base_mont, n * sizeof(Limb));
  for (size_t k = 2; k < count; ++k) Mul(table.data() + k * n, table.data() + (k - 1) * n, base_mont);

  // The exponent as a fixed number of limbs so bit reads do not depend on its length.
  const size_t el = (e_bits + 63) / 64 + 1;
  std::vector<Limb> ex = e.LimbsPadded(el);
  auto window = [&](size_t lo) {  // bits lo .. lo+w-1
    Limb v = 0;
    for (size_t k = 0; k < w; ++k) {
      size_t bit = lo + k;
      v |= ((ex[bit / 64] >> (bit % 64)) & 1) << k;
    }
    return v;
  };
  const size_t windows = (e_bits + w - 1) / w;
  std::vector<Limb> acc(n), sel(n);
  Select(acc.data(), table, n, count, windows ? window((windows - 1) * w) : 0);
  for (size_t i = windows - 1; windows && i-- > 0;) {
    for (size_t k = 0; k < w; ++k) Sqr(acc.data(), acc.data());
    Select(sel.data(), table, n, count, window(i * w));
    Mul(acc.data(), acc.data(), sel.data());
  }
  std::memcpy(r, acc.data(), n * sizeof(Limb));
  SecureWipe(table.data(), table.size() * sizeof(Limb));
  SecureWipe(ex.data(), ex.size() * sizeof(Limb));
  SecureWipe(acc.data(), n * sizeof(Limb));
  SecureWipe(sel.data(), n * sizeof(Limb));
}

BigNum MontContext::ExpSecret(const BigNum& base, const BigNum& e, size_t e_bits) const {
  std::vector<Limb> b = ToMont(base), r(n_);
  ExpSecretMont(r.data(), b.data(), e, e_bits);
  BigNum out = FromMont(r.data());
  SecureWipe(b.data(), n_ * sizeof(Limb));
  SecureWipe(r.data(), n_ * sizeof(Limb));
  return out;
}

}  // namespace vkr::crypto
