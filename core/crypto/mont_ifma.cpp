#include "core/crypto/mont_ifma.h"

#include <immintrin.h>

#include <cstring>
#include <utility>

// GCC 12's AVX-512 headers pass deliberately undefined vectors into masked
// builtins, which -Wmaybe-uninitialized reports inside the headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "core/crypto/montgomery.h"

namespace vkr::crypto {
namespace {

// Numbers live in 52-bit limbs inside fixed buffers of kStride words, the
// limbs followed by zeros up to the end of the last vector.
// Vectors are 256 bits (four limbs): that wastes fewer lanes at the common
// sizes than 512-bit ones and runs as fast per lane.
constexpr size_t kMaxV = 12;  // vectors per number: up to 48 limbs
constexpr size_t kStride = 4 * kMaxV;
constexpr Limb kMask52 = (Limb{1} << 52) - 1;

#define VKR_IFMA __attribute__((target("avx512f,avx512vl,avx512ifma")))
// The vector arrays must live in registers, which needs the loops over
// them unrolled whatever the optimisation level.
#define VKR_UNROLL _Pragma("GCC unroll 16")

size_t Limbs52(size_t bits) { return (bits + 2 + 51) / 52; }  // room for 4 m

// n 64-bit limbs into k 52-bit limbs. Shifts and indices depend on the
// sizes only.
void To52(Limb* buf, size_t k, const Limb* in, size_t n) {
  for (size_t j = 0; j < k; ++j) {
    const size_t bit = 52 * j, w = bit / 64, s = bit % 64;
    Limb v = w < n ? in[w] >> s : 0;
    if (s > 12 && w + 1 < n) v |= in[w + 1] << (64 - s);
    buf[j] = v & kMask52;
  }
}

// k 52-bit limbs back into n 64-bit limbs; the value must fit.
void From52(Limb* out, size_t n, const Limb* buf, size_t k) {
  for (size_t j = 0; j < n; ++j) out[j] = 0;
  for (size_t j = 0; j < k; ++j) {
    const size_t bit = 52 * j, w = bit / 64, s = bit % 64;
    const Limb v = buf[j];
    if (w < n) out[w] |= v << s;
    if (s > 12 && w + 1 < n) out[w + 1] |= v >> (64 - s);
  }
}

std::vector<Limb> Pack(const BigNum& x, size_t k) {
  std::vector<Limb> buf(kStride, 0);
  To52(buf.data(), k, x.limbs().data(), x.LimbCount());
  return buf;
}

// Carries unnormalised lanes (each below 2^60, the value below 2^(52 k))
// into 52-bit limbs. One shift-and-add leaves every lane below 2^53; the
// remaining single carries are resolved for all lanes at once on bit masks:
// lanes above 2^52 - 1 generate one, lanes equal to it pass one on, and
// adding the generate mask (moved up) to the pass mask ripples through runs
// of passing lanes. CONSTANT-TIME: masked adds, no branches.
template <size_t V>
VKR_IFMA inline void Carry52(__m256i* x) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kMask52));
  __m256i hi[V];
  VKR_UNROLL
  for (size_t v = 0; v < V; ++v) {
    hi[v] = _mm256_srli_epi64(x[v], 52);
    x[v] = _mm256_and_si256(x[v], mask);
  }
  VKR_UNROLL
  for (size_t v = 0; v < V; ++v) {
    x[v] = _mm256_add_epi64(x[v], _mm256_alignr_epi64(hi[v], v ? hi[v - 1] : _mm256_setzero_si256(), 3));
  }
  uint64_t gen = 0, pass = 0;
  VKR_UNROLL
  for (size_t v = 0; v < V; ++v) {
    gen |= static_cast<uint64_t>(_mm256_cmpgt_epu64_mask(x[v], mask)) << (4 * v);
    pass |= static_cast<uint64_t>(_mm256_cmpeq_epu64_mask(x[v], mask)) << (4 * v);
  }
  const uint64_t in = ((gen << 1) + pass) ^ pass;  // lanes that receive a carry
  const __m256i one = _mm256_set1_epi64x(1);
  VKR_UNROLL
  for (size_t v = 0; v < V; ++v) {
    const auto k = static_cast<__mmask8>((in >> (4 * v)) & 0xF);
    x[v] = _mm256_and_si256(_mm256_mask_add_epi64(x[v], k, x[v], one), mask);
  }
}

// Two independent almost-Montgomery products, word by word in radix 2^52:
// r = a b / R mod m with r < 2 m for a, b < 2 m and 4 m < R = 2^(52 k).
// Lanes accumulate unnormalised (each stays below 2^60) and are carried once
// at the end. r may alias a or b. CONSTANT-TIME: the instruction stream and
// the addresses depend on k only.
//
// The step that limits speed is the chain from one limb's reduction factor
// y to the next. It is kept short by taking y straight from the shifted
// accumulator: with p = lo52(a0 b[i]) known in advance,
// y = lo52((acc0 + p) k0) = lo52(acc0 k0 + q) for q = lo52(p k0).
template <size_t V>
VKR_IFMA void Amm2(Limb* r1, const Limb* a1, const Limb* b1, const Limb* m1, Limb k1, Limb* r2, const Limb* a2,
                   const Limb* b2, const Limb* m2, Limb k2, size_t k) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i kv1 = _mm256_set1_epi64x(static_cast<long long>(k1));
  const __m256i kv2 = _mm256_set1_epi64x(static_cast<long long>(k2));
  __m256i x1[V], n1[V], acc1[V];
  __m256i x2[V], n2[V], acc2[V];
  alignas(32) Limb q1[4 * V], q2[4 * V];
  {
    const __m256i a01 = _mm256_set1_epi64x(static_cast<long long>(a1[0]));
    const __m256i a02 = _mm256_set1_epi64x(static_cast<long long>(a2[0]));
    VKR_UNROLL
    for (size_t v = 0; v < V; ++v) {
      const auto* p1 = reinterpret_cast<const __m256i*>(b1 + 4 * v);
      const auto* p2 = reinterpret_cast<const __m256i*>(b2 + 4 * v);
      const __m256i t1 = _mm256_madd52lo_epu64(zero, _mm256_loadu_si256(p1), a01);
      const __m256i t2 = _mm256_madd52lo_epu64(zero, _mm256_loadu_si256(p2), a02);
      _mm256_store_si256(reinterpret_cast<__m256i*>(q1 + 4 * v), _mm256_madd52lo_epu64(zero, t1, kv1));
      _mm256_store_si256(reinterpret_cast<__m256i*>(q2 + 4 * v), _mm256_madd52lo_epu64(zero, t2, kv2));
    }
  }
  VKR_UNROLL
  for (size_t v = 0; v < V; ++v) {
    x1[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a1 + 4 * v));
    n1[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m1 + 4 * v));
    x2[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a2 + 4 * v));
    n2[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m2 + 4 * v));
    acc1[v] = zero;
    acc2[v] = zero;
  }
  for (size_t i = 0; i < k; ++i) {
    const __m256i bi1 = _mm256_set1_epi64x(static_cast<long long>(b1[i]));
    const __m256i bi2 = _mm256_set1_epi64x(static_cast<long long>(b2[i]));
    // Only the low 52 bits of y count: the multiplier ignores the rest.
    const __m256i yv1 = _mm256_broadcastq_epi64(_mm256_castsi256_si128(
        _mm256_madd52lo_epu64(_mm256_set1_epi64x(static_cast<long long>(q1[i])), acc1[0], kv1)));
    const __m256i yv2 = _mm256_broadcastq_epi64(_mm256_castsi256_si128(
        _mm256_madd52lo_epu64(_mm256_set1_epi64x(static_cast<long long>(q2[i])), acc2[0], kv2)));
    // High halves weigh one limb more: summed apart, off the y chain, and
    // added after the accumulator has moved down by one limb.
    __m256i h1[V], h2[V];
    VKR_UNROLL
    for (size_t v = 0; v < V; ++v) {
      h1[v] = _mm256_madd52hi_epu64(zero, x1[v], bi1);
      h2[v] = _mm256_madd52hi_epu64(zero, x2[v], bi2);
      acc1[v] = _mm256_madd52lo_epu64(acc1[v], x1[v], bi1);
      acc2[v] = _mm256_madd52lo_epu64(acc2[v], x2[v], bi2);
    }
    VKR_UNROLL
    for (size_t v = 0; v < V; ++v) {
      h1[v] = _mm256_madd52hi_epu64(h1[v], n1[v], yv1);
      h2[v] = _mm256_madd52hi_epu64(h2[v], n2[v], yv2);
      acc1[v] = _mm256_madd52lo_epu64(acc1[v], n1[v], yv1);
      acc2[v] = _mm256_madd52lo_epu64(acc2[v], n2[v], yv2);
    }
    // Lane 0 is now a multiple of 2^52: drop it, carrying its top bits into
    // the next lane, and move every lane down by one.
    const __m256i c1 = _mm256_maskz_srli_epi64(1, acc1[0], 52);
    const __m256i c2 = _mm256_maskz_srli_epi64(1, acc2[0], 52);
    VKR_UNROLL
    for (size_t v = 0; v + 1 < V; ++v) {
      acc1[v] = _mm256_add_epi64(_mm256_alignr_epi64(acc1[v + 1], acc1[v], 1), h1[v]);
      acc2[v] = _mm256_add_epi64(_mm256_alignr_epi64(acc2[v + 1], acc2[v], 1), h2[v]);
    }
    acc1[V - 1] = _mm256_add_epi64(_mm256_alignr_epi64(zero, acc1[V - 1], 1), h1[V - 1]);
    acc2[V - 1] = _mm256_add_epi64(_mm256_alignr_epi64(zero, acc2[V - 1], 1), h2[V - 1]);
    acc1[0] = _mm256_add_epi64(acc1[0], c1);
    acc2[0] = _mm256_add_epi64(acc2[0], c2);
  }
  Carry52<V>(acc1);
  Carry52<V>(acc2);
  VKR_UNROLL
  for (size_t v = 0; v < V; ++v) {  // lanes from k on are zero
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r1 + 4 * v), acc1[v]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r2 + 4 * v), acc2[v]);
  }
}

// Constant-time table read: every entry is loaded and masked.
template <size_t V>
VKR_IFMA void Select(Limb* out, const Limb* table, size_t count, Limb index) {
  __m256i o[V];
  VKR_UNROLL
  for (size_t v = 0; v < V; ++v) o[v] = _mm256_setzero_si256();
  for (size_t e = 0; e < count; ++e) {
    const Limb eq = ((static_cast<Limb>(e) ^ index) - 1) >> 63;  // 1 when equal
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(Limb{0} - eq));
    const Limb* p = table + e * kStride;
    VKR_UNROLL
    for (size_t v = 0; v < V; ++v) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * v));
      o[v] = _mm256_or_si256(o[v], _mm256_and_si256(x, mask));
    }
  }
  VKR_UNROLL
  for (size_t v = 0; v < V; ++v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * v), o[v]);
}

struct Side {
  const Limb* m;
  const Limb* rr;
  const Limb* one;
  Limb k0;
  const Limb* base;  // normal form, 52-bit limbs
  const Limb* ex;    // exponent, 64-bit limbs, zero-padded
  Limb* out;         // normal form, at most m
};

// Fixed-window exponentiation of both sides in step, the same schedule as
// the portable ladder.
template <size_t V>
VKR_IFMA void Ladder(const Side& s1, const Side& s2, size_t e_bits, size_t k) {
  const size_t w = e_bits > 256 ? 5 : (e_bits > 32 ? 4 : 1);
  const size_t count = size_t{1} << w;
  std::vector<Limb> tab1(count * kStride, 0), tab2(count * kStride, 0);
  std::vector<Limb> work(4 * kStride, 0);
  Limb* acc1 = work.data();
  Limb* acc2 = acc1 + kStride;
  Limb* sel1 = acc2 + kStride;
  Limb* sel2 = sel1 + kStride;
  auto mul = [&](Limb* r1, const Limb* a1, const Limb* b1, Limb* r2, const Limb* a2, const Limb* b2) {
    Amm2<V>(r1, a1, b1, s1.m, s1.k0, r2, a2, b2, s2.m, s2.k0, k);
  };
  std::memcpy(tab1.data(), s1.one, kStride * sizeof(Limb));
  std::memcpy(tab2.data(), s2.one, kStride * sizeof(Limb));
  mul(tab1.data() + kStride, s1.base, s1.rr, tab2.data() + kStride, s2.base, s2.rr);
  for (size_t e = 2; e < count; ++e) {
    mul(tab1.data() + e * kStride, tab1.data() + (e - 1) * kStride, tab1.data() + kStride,
        tab2.data() + e * kStride, tab2.data() + (e - 1) * kStride, tab2.data() + kStride);
  }
  auto window = [&](const Limb* ex, size_t lo) {  // bits lo .. lo+w-1
    Limb v = 0;
    for (size_t b = 0; b < w; ++b) {
      const size_t bit = lo + b;
      v |= ((ex[bit / 64] >> (bit % 64)) & 1) << b;
    }
    return v;
  };
  const size_t windows = (e_bits + w - 1) / w;
  const size_t top = windows ? (windows - 1) * w : 0;
  Select<V>(acc1, tab1.data(), count, windows ? window(s1.ex, top) : 0);
  Select<V>(acc2, tab2.data(), count, windows ? window(s2.ex, top) : 0);
  for (size_t i = windows - 1; windows && i-- > 0;) {
    for (size_t b = 0; b < w; ++b) mul(acc1, acc1, acc1, acc2, acc2, acc2);
    Select<V>(sel1, tab1.data(), count, window(s1.ex, i * w));
    Select<V>(sel2, tab2.data(), count, window(s2.ex, i * w));
    mul(acc1, acc1, sel1, acc2, acc2, sel2);
  }
  Limb unit[kStride] = {};
  unit[0] = 1;
  mul(s1.out, acc1, unit, s2.out, acc2, unit);  // back to normal form, at most m
  SecureWipe(tab1.data(), tab1.size() * sizeof(Limb));
  SecureWipe(tab2.data(), tab2.size() * sizeof(Limb));
  SecureWipe(work.data(), work.size() * sizeof(Limb));
}

template <size_t V>
VKR_IFMA void CarryLanes(Limb* lanes, size_t k) {
  alignas(32) Limb t[4 * V] = {};
  std::memcpy(t, lanes, k * sizeof(Limb));
  __m256i x[V];
  VKR_UNROLL
  for (size_t v = 0; v < V; ++v) x[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t + 4 * v));
  Carry52<V>(x);
  VKR_UNROLL
  for (size_t v = 0; v < V; ++v) _mm256_store_si256(reinterpret_cast<__m256i*>(t + 4 * v), x[v]);
  std::memcpy(lanes, t, k * sizeof(Limb));
}

// The kernels for every vector count, indexed by it.
template <size_t... I>
constexpr auto MakeTables(std::index_sequence<I...>) {
  struct Tables {
    void (*ladder[sizeof...(I) + 1])(const Side&, const Side&, size_t, size_t);
    void (*carry[sizeof...(I) + 1])(Limb*, size_t);
  };
  return Tables{{nullptr, &Ladder<I + 1>...}, {nullptr, &CarryLanes<I + 1>...}};
}
constexpr auto kKernels = MakeTables(std::make_index_sequence<kMaxV>{});

size_t VectorsFor(size_t k) { return (k + 3) / 4; }

// Normal form in 52-bit limbs (at most m) to a reduced BigNum.
BigNum Finish(const Limb* buf, size_t k, const BigNum& m) {
  const size_t n = m.LimbCount();
  std::vector<Limb> t(n), d(n);
  From52(t.data(), n, buf, k);
  const Limb* ml = m.limbs().data();
  Limb borrow = 0;
  for (size_t j = 0; j < n; ++j) {
    DoubleLimb x = static_cast<DoubleLimb>(t[j]) - ml[j] - borrow;
    d[j] = static_cast<Limb>(x);
    borrow = static_cast<Limb>(x >> 64) & 1;
  }
  const Limb mask = borrow - 1;  // all ones when t >= m
  for (size_t j = 0; j < n; ++j) t[j] = (d[j] & mask) | (t[j] & ~mask);
  BigNum out = BigNum::FromLimbs(t.data(), n);
  SecureWipe(t.data(), n * sizeof(Limb));
  SecureWipe(d.data(), n * sizeof(Limb));
  return out;
}

}  // namespace

namespace detail {
void Carry52Lanes(Limb* lanes, size_t k) { kKernels.carry[VectorsFor(k)](lanes, k); }
}  // namespace detail

bool CpuHasIfma() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512ifma");
  }();
  return has;
}

DualExp52::~DualExp52() {
  for (Modulus* s : {&a_, &b_}) {
    for (auto* v : {&s->m52, &s->rr52, &s->one52}) SecureWipe(v->data(), v->size() * sizeof(Limb));
  }
}

std::unique_ptr<DualExp52> DualExp52::Make(const MontContext& c1, const MontContext& c2) {
  if (!CpuHasIfma()) return nullptr;
  const size_t k = Limbs52(c1.modulus().BitLength());
  if (k != Limbs52(c2.modulus().BitLength()) || VectorsFor(k) > kMaxV) return nullptr;
  std::unique_ptr<DualExp52> d(new DualExp52);
  d->k_ = k;
  d->v_ = VectorsFor(k);
  for (auto [s, ctx] : {std::pair{&d->a_, &c1}, std::pair{&d->b_, &c2}}) {
    const BigNum& m = ctx->modulus();
    s->m = m;
    s->n64 = m.LimbCount();
    s->m52 = Pack(m, k);
    s->rr52 = Pack(ctx->ExpPublic(BigNum(2), BigNum(104 * k)), k);
    s->one52 = Pack(ctx->ExpPublic(BigNum(2), BigNum(52 * k)), k);
    Limb inv = 1;  // Newton iteration for m^-1 mod 2^64
    for (int i = 0; i < 7; ++i) inv *= 2 - m.limbs()[0] * inv;
    s->k0 = (Limb{0} - inv) & kMask52;
  }
  return d;
}

void DualExp52::Exp(BigNum* r1, BigNum* r2, const BigNum& b1, const BigNum& e1, const BigNum& b2,
                    const BigNum& e2, size_t e_bits) const {
  std::vector<Limb> bufs(4 * kStride, 0);
  Limb* x1 = bufs.data();
  Limb* x2 = x1 + kStride;
  Limb* o1 = x2 + kStride;
  Limb* o2 = o1 + kStride;
  std::vector<Limb> l1 = b1.LimbsPadded(a_.n64), l2 = b2.LimbsPadded(b_.n64);
  To52(x1, k_, l1.data(), a_.n64);
  To52(x2, k_, l2.data(), b_.n64);
  const size_t el = (e_bits + 63) / 64 + 1;
  std::vector<Limb> ex1 = e1.LimbsPadded(el), ex2 = e2.LimbsPadded(el);
  const Side s1{a_.m52.data(), a_.rr52.data(), a_.one52.data(), a_.k0, x1, ex1.data(), o1};
  const Side s2{b_.m52.data(), b_.rr52.data(), b_.one52.data(), b_.k0, x2, ex2.data(), o2};
  kKernels.ladder[v_](s1, s2, e_bits, k_);
  *r1 = Finish(o1, k_, a_.m);
  *r2 = Finish(o2, k_, b_.m);
  for (auto* v : {&bufs, &l1, &l2, &ex1, &ex2}) SecureWipe(v->data(), v->size() * sizeof(Limb));
}

}  // namespace vkr::crypto
