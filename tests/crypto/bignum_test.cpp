// Multi-precision and Montgomery arithmetic against OpenSSL's BIGNUM.
#include <gtest/gtest.h>

#include "core/crypto/bignum.h"
#include "core/crypto/montgomery.h"
#include "core/crypto/rsa_keygen.h"
#include "tests/crypto/rsa_oracle.h"

namespace {

using vkr::crypto::BigNum;
using vkr::crypto::MontContext;
using namespace rsatest;

// Owns one OpenSSL BN_CTX for the scratch work of BN_mul, BN_mod and the other context-taking
// calls, and frees it when the test ends.
struct BnCtx {
  BN_CTX* ctx = BN_CTX_new();
  ~BnCtx() { BN_CTX_free(ctx); }
};

BigNum RandomNum(orvtest::TestRng& rng, size_t bits, bool odd = false) {
  // Bytes are most significant first. The top byte is masked to bits % 8 bits and then has its top
  // bit set, so the value has exactly bits bits. For bits = 17: three bytes, the first masked to
  // 0x01 and then forced to 0x01, giving a value in [2^16, 2^17).
  std::vector<uint8_t> b = rng.Bytes((bits + 7) / 8);
  if (bits % 8) b[0] &= static_cast<uint8_t>(0xFF >> (8 - bits % 8));
  b[0] |= static_cast<uint8_t>(1u << ((bits - 1) % 8));
  // odd sets the lowest bit, as moduli and inverse moduli need.
  if (odd) b.back() |= 1;
  return BigNum::FromBytes(b.data(), b.size());
}

// The sizes sit on both sides of multiples of 64 (64/65, 127/128, 1024/1025) and include odd
// lengths, so carries cross limb boundaries.
const size_t kSizes[] = {17, 64, 65, 127, 128, 190, 360, 389, 512, 777, 1024, 1025, 2048, 2100};

TEST(BigNum, BytesRoundTripAndPadding) {
  const std::vector<uint8_t> raw = orvtest::FromHex("00 00 01 02 03 04 05 06 07 08 09 0a");
  BigNum v = BigNum::FromBytes(raw.data(), raw.size());
  // Leading zero bytes are ignored: the top byte 0x01 after them gives 9 * 8 + 1 = 73 bits.
  EXPECT_EQ(v.BitLength(), 73u);
  EXPECT_EQ(orvtest::ToHex(v.ToBytes()), "0102030405060708090a");
  std::vector<uint8_t> out(12);
  // Writing into 12 bytes pads with leading zeros back to the input, while 9 bytes cannot hold the
  // 10 significant bytes and is refused.
  ASSERT_TRUE(v.ToBytes(out.data(), out.size()));
  EXPECT_EQ(out, raw);
  EXPECT_FALSE(v.ToBytes(out.data(), 9));
  // Only the two zero bytes are read, giving zero.
  EXPECT_TRUE(BigNum::FromBytes(raw.data(), 2).IsZero());
}

TEST(BigNum, ArithmeticMatchesOpenSsl) {
  BnCtx c;
  orvtest::TestRng rng(7);
  for (size_t abits : kSizes) {
    for (size_t bbits : {size_t{5}, size_t{64}, abits / 2 + 1, abits}) {
      // b is always odd, as InverseModOdd needs, and is 5 bits, 64 bits, about half of a's bits,
      // or the same size as a.
      BigNum a = RandomNum(rng, abits), b = RandomNum(rng, bbits, true);
      Bn ra = ToBn(a), rb = ToBn(b), r(BN_new());
      BN_mul(r.get(), ra.get(), rb.get(), c.ctx);
      EXPECT_EQ(a * b, FromBn(r.get())) << abits << "x" << bbits;
      BN_add(r.get(), ra.get(), rb.get());
      EXPECT_EQ(a + b, FromBn(r.get()));
      BN_mod(r.get(), ra.get(), rb.get(), c.ctx);
      EXPECT_EQ(BigNum::Mod(a, b), FromBn(r.get()));
      // Subtraction is checked only when a >= b, since the result cannot be negative.
      if (Compare(a, b) >= 0) {
        BN_sub(r.get(), ra.get(), rb.get());
        EXPECT_EQ(a - b, FromBn(r.get()));
      }
      EXPECT_EQ(a.ModWord(251), BN_mod_word(ra.get(), 251));
      BigNum inv;
      Bn rinv(BN_mod_inverse(nullptr, ra.get(), rb.get(), c.ctx));
      // Whether an inverse exists must match OpenSSL, which returns null when a and b share a
      // factor.
      ASSERT_EQ(BigNum::InverseModOdd(a, b, &inv), rinv != nullptr);
      if (rinv) {
        EXPECT_EQ(inv, FromBn(rinv.get()));
      }
    }
  }
}

TEST(BigNum, InverseRefusesCommonFactor) {
  BigNum out;
  // 21 and 35 share the factor 7, and 0 has no inverse; 3 * 12 = 36 = 35 + 1, so 12 is the inverse
  // of 3.
  EXPECT_FALSE(BigNum::InverseModOdd(BigNum(21), BigNum(35), &out));
  EXPECT_FALSE(BigNum::InverseModOdd(BigNum(0), BigNum(35), &out));
  ASSERT_TRUE(BigNum::InverseModOdd(BigNum(3), BigNum(35), &out));
  EXPECT_EQ(out, BigNum(12));
}

TEST(Montgomery, ExponentiationMatchesOpenSsl) {
  BnCtx c;
  orvtest::TestRng rng(11);
  for (size_t bits : kSizes) {
    BigNum m = RandomNum(rng, bits, true);
    MontContext ctx(m);
    Bn rm = ToBn(m), r(BN_new());
    for (int i = 0; i < 3; ++i) {
      // The base is reduced below m from a slightly longer random number, so it can come out
      // anywhere in [0, m).
      BigNum base = BigNum::Mod(RandomNum(rng, bits + 7), m);
      // The first exponent has only two bits; the others are as long as the modulus.
      BigNum e = RandomNum(rng, i == 0 ? 2 : bits);
      BN_mod_exp(r.get(), ToBn(base).get(), ToBn(e).get(), rm.get(), c.ctx);
      const BigNum want = FromBn(r.get());
      EXPECT_EQ(ctx.ExpPublic(base, e), want) << bits;
      // ExpSecret takes the exponent bit count as an argument; a count larger than the exponent's
      // real length must not change the result.
      EXPECT_EQ(ctx.ExpSecret(base, e, e.BitLength()), want) << bits;
      EXPECT_EQ(ctx.ExpSecret(base, e, e.BitLength() + 70), want) << bits;  // wider window count
      // Reduction of double-width values.
      BigNum wide = RandomNum(rng, 2 * bits);
      BN_mod(r.get(), ToBn(wide).get(), rm.get(), c.ctx);
      EXPECT_EQ(ctx.Reduce(wide), FromBn(r.get())) << bits;
    }
    // Exponent 0 with bit count 0 gives 1 for any modulus.
    EXPECT_EQ(ctx.ExpSecret(BigNum(5), BigNum(0), 0), BigNum(1));
  }
}

TEST(Montgomery, ConstantsMatchOpenSslForEveryModulusShape) {
  // R mod m and x R mod m (through R^2) for moduli of every length up to
  // five limbs, with the top limb full, nearly empty, or all ones.
  BnCtx c;
  orvtest::TestRng rng(12);
  // 3, 5 and 2^64 - 1 are single-limb edge cases; the loop adds an odd random modulus of every
  // length from 2 to 320 bits.
  std::vector<BigNum> moduli = {BigNum(3), BigNum(5), BigNum(0xFFFFFFFFFFFFFFFFull)};
  for (size_t bits = 2; bits <= 320; ++bits) moduli.push_back(RandomNum(rng, bits, true));
  for (size_t limbs = 1; limbs <= 16; ++limbs) {
    // All-ones moduli of 1 to 16 limbs have a full top limb, while 2^(64(limbs - 1)) + 1 has a top
    // limb of 1.
    moduli.push_back(BigNum(1).ShiftedLeft(64 * limbs) - BigNum(1));  // all ones
    if (limbs > 1) moduli.push_back(BigNum(1).ShiftedLeft(64 * limbs - 64) + BigNum(1));  // top limb 1
  }
  for (const BigNum& m : moduli) {
    MontContext ctx(m);
    const size_t n = m.LimbCount();
    Bn rm = ToBn(m), r(BN_new()), xr(BN_new());
    // R is 2^(64n) for an n-limb modulus, and One() must hold R mod m in n limbs.
    BN_mod(r.get(), ToBn(BigNum(1).ShiftedLeft(64 * n)).get(), rm.get(), c.ctx);
    EXPECT_EQ(BigNum::FromLimbs(ctx.One().data(), n), FromBn(r.get())) << m.BitLength() << " bits";
    BigNum x = BigNum::Mod(RandomNum(rng, m.BitLength() + 9), m);
    // x R mod m is the Montgomery form of x, and FromMont must turn it back into x.
    BN_mod_mul(xr.get(), ToBn(x).get(), r.get(), rm.get(), c.ctx);
    std::vector<vkr::crypto::Limb> mont = ctx.ToMont(x);
    EXPECT_EQ(BigNum::FromLimbs(mont.data(), n), FromBn(xr.get())) << m.BitLength() << " bits";
    EXPECT_EQ(ctx.FromMont(mont.data()), x) << m.BitLength() << " bits";
  }
}

TEST(Primes, RoundsBoundAndAgreementWithOpenSsl) {
  // Fewer rounds for longer candidates, never more than the worst-case count.
  EXPECT_EQ(vkr::crypto::PrimalityRounds(100), 50);
  EXPECT_LE(vkr::crypto::PrimalityRounds(1024), vkr::crypto::PrimalityRounds(512));
  EXPECT_LE(vkr::crypto::PrimalityRounds(512), vkr::crypto::PrimalityRounds(256));
  EXPECT_GE(vkr::crypto::PrimalityRounds(1024), 3);

  BnCtx c;
  TestRandom rnd(5);
  orvtest::TestRng rng(3);
  int primes = 0;
  for (int i = 0; i < 400; ++i) {
    // Odd candidates of at least 64 bits get 20 rounds each and must match OpenSSL's
    // BN_check_prime verdict.
    BigNum n = RandomNum(rng, 64 + rng.Below(200), true);
    const bool want = BN_check_prime(ToBn(n).get(), c.ctx, nullptr) == 1;
    primes += want;
    EXPECT_EQ(vkr::crypto::IsProbablePrime(n, 20, rnd), want);
  }
  // At least one prime must turn up, so both verdicts are compared.
  EXPECT_GT(primes, 0);
  // Strong pseudoprimes to several fixed bases and a Carmichael number.
  for (uint64_t composite : {3215031751ull, 2152302898747ull, 3474749660383ull, 341550071728321ull, 561ull, 41041ull}) {
    EXPECT_FALSE(vkr::crypto::IsProbablePrime(BigNum(composite), 20, rnd)) << composite;
  }
}

TEST(Primes, GeneratedPrimesHaveTheRequiredShape) {
  BnCtx c;
  TestRandom rnd(9);
  for (size_t bits : {size_t{48}, size_t{180}, size_t{389}, size_t{512}}) {
    for (int i = 0; i < 3; ++i) {
      BigNum p = vkr::crypto::GenerateRsaPrime(bits, rnd);
      EXPECT_EQ(p.BitLength(), bits);
      // Setting the second-highest bit as well as the top bit makes the product of two such primes
      // exactly twice their bit length.
      EXPECT_TRUE(p.Bit(bits - 2));
      EXPECT_EQ(p.ModWord(3), 2u);  // 3 invertible modulo p - 1
      EXPECT_EQ(BN_check_prime(ToBn(p).get(), c.ctx, nullptr), 1);
    }
  }
}

}  // namespace
