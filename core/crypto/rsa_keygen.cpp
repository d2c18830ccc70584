#include "core/crypto/rsa_keygen.h"

#include <array>
#include <cmath>
#include <vector>

#include "core/crypto/montgomery.h"
#include "core/crypto/rsa_errors.h"

namespace vkr::crypto {
namespace {

// The odd primes 3 .. 251 that candidates are sieved by.
constexpr std::array<uint32_t, 53> kSmallPrimes = {
    3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,
    71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157,
    163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251};
static_assert(kSmallPrimes.front() == 3 && kSmallPrimes.back() == 251);

// How far the search walks from one random start before drawing a new one.
constexpr uint32_t kMaxStep = 1u << 16;

BigNum RandomBits(size_t bits, RandomSource& rng) {
  std::vector<uint8_t> raw((bits + 7) / 8);
  rng.Fill(raw.data(), raw.size());
  const size_t excess = raw.size() * 8 - bits;
  raw[0] &= static_cast<uint8_t>(0xFF >> excess);
  BigNum r = BigNum::FromBytes(raw.data(), raw.size());
  SecureWipe(raw.data(), raw.size());
  return r;
}

}  // namespace

int PrimalityRounds(size_t k) {
  // For a random k-bit odd candidate that passes t rounds with random bases,
  // P(composite) <= k^1.5 2^t t^-0.5 4^(2 - sqrt(t k)) for k >= 21 and
  // 3 <= t <= k/9 (Damgard, Landrock, Pomerance). Otherwise fall back to the
  // 4^-t bound that holds for every odd composite.
  if (k >= 21) {
    for (size_t t = 3; t <= k / 9; ++t) {
      const double kd = static_cast<double>(k), td = static_cast<double>(t);
      const double log2p = 1.5 * std::log2(kd) + td - 0.5 * std::log2(td) + 2.0 * (2.0 - std::sqrt(td * kd));
      if (log2p <= -100.0) return static_cast<int>(t);
    }
  }
  return 50;
}

bool IsProbablePrime(const BigNum& n, int rounds, RandomSource& rng) {
  MontContext ctx(n);
  const size_t bits = n.BitLength();
  BigNum nm1 = n;
  nm1.SubWord(1);
  size_t s = 0;
  while (!nm1.Bit(s)) ++s;
  const BigNum d = nm1.ShiftedRight(s);
  const std::vector<Limb> one = ctx.One(), minus_one = ctx.ToMont(nm1);
  BigNum two(2);
  std::vector<Limb> y(ctx.limbs());
  for (int r = 0; r < rounds; ++r) {
    BigNum a;
    do {
      a = RandomBits(bits, rng);
    } while (Compare(a, two) < 0 || Compare(a, nm1) >= 0);
    const std::vector<Limb> am = ctx.ToMont(a);
    // The candidate may become a secret prime: the exponentiation is the
    // constant-time one.
    ctx.ExpSecretMont(y.data(), am.data(), d, bits);
    if (y == one || y == minus_one) continue;
    bool witness = true;
    for (size_t i = 1; i < s; ++i) {
      ctx.Mul(y.data(), y.data(), y.data());
      if (y == minus_one) {
        witness = false;
        break;
      }
      if (y == one) break;
    }
    if (witness) return false;
  }
  return true;
}

BigNum GenerateRsaPrime(size_t bits, RandomSource& rng) {
  const int rounds = PrimalityRounds(bits);
  std::array<uint32_t, kSmallPrimes.size()> residue{};
  for (;;) {
    BigNum start = RandomBits(bits, rng);
    // Two top bits set so that the product of two such primes has the full
    // length; odd.
    start.SetBit(bits - 1);
    start.SetBit(bits - 2);
    start.SetBit(0);
    for (size_t i = 0; i < kSmallPrimes.size(); ++i) residue[i] = start.ModWord(kSmallPrimes[i]);

    for (uint32_t step = 0; step < kMaxStep; step += 2) {
      bool pass = (residue[0] + step) % 3 == 2;  // p - 1 not a multiple of 3
      for (size_t i = 1; pass && i < kSmallPrimes.size(); ++i) {
        pass = (residue[i] + step) % kSmallPrimes[i] != 0;
      }
      if (!pass) continue;
      BigNum cand = start;
      cand.AddWord(step);
      if (cand.BitLength() != bits) break;  // walked past the length: draw again
      if (IsProbablePrime(cand, rounds, rng)) return cand;
    }
  }
}

RsaKeyHandle GenerateRsaKey(size_t bits, RandomSource& rng) {
  if (bits < kMinKeyBits || bits > kMaxKeyBits) RaiseRsa(kRsaKeySize);
  BigNum p, q;
  do {
    p = GenerateRsaPrime((bits + 1) / 2, rng);
    q = GenerateRsaPrime(bits / 2, rng);
  } while (p == q);
  if (Compare(p, q) < 0) std::swap(p, q);
  RsaKeyHandle key = RsaKeyFromPrimes(p, q);
  if (key->ModulusBits() != bits) RaiseRsa(kRsaInternal);
  return key;
}

RsaKeyHandle RsaKeyFromPrimes(const BigNum& p, const BigNum& q) {
  RsaPrivateParts k;
  k.p = p;
  k.q = q;
  k.n = p * q;
  k.e = BigNum(3);
  BigNum pm1 = p, qm1 = q;
  pm1.SubWord(1);
  qm1.SubWord(1);
  if (pm1.ModWord(3) == 0 || qm1.ModWord(3) == 0) RaiseRsa(kRsaBadKey);
  // 3^-1 mod m for m not divisible by 3: (j m + 1) / 3 with j m == 2 (mod 3).
  auto inverse_of_three = [](const BigNum& m) {
    BigNum x = m;
    if (m.ModWord(3) == 1) x = x + m;
    x.AddWord(1);
    x.DivWord(3);
    return x;
  };
  k.d = inverse_of_three(pm1 * qm1);
  k.dp = inverse_of_three(pm1);
  k.dq = inverse_of_three(qm1);
  if (!BigNum::InverseModOdd(q, p, &k.qinv)) RaiseRsa(kRsaBadKey);
  return RsaKey::MakePrivate(k);
}

}  // namespace vkr::crypto
