// The vector (52-bit limb) exponentiation of two moduli at once against
// OpenSSL and the portable Montgomery ladder.
#include <gtest/gtest.h>

#include "core/crypto/mont_ifma.h"
#include "core/crypto/montgomery.h"
#include "tests/crypto/rsa_oracle.h"

namespace {

using vkr::crypto::BigNum;
using vkr::crypto::DualExp52;
using vkr::crypto::MontContext;
using namespace rsatest;

BigNum RandomNum(orvtest::TestRng& rng, size_t bits, bool odd = false) {
  std::vector<uint8_t> b = rng.Bytes((bits + 7) / 8);
  if (bits % 8) b[0] &= static_cast<uint8_t>(0xFF >> (8 - bits % 8));
  b[0] |= static_cast<uint8_t>(1u << ((bits - 1) % 8));
  if (odd) b.back() |= 1;
  return BigNum::FromBytes(b.data(), b.size());
}

// The vector carry step against a plain carry loop, on lanes biased towards
// the cases random products almost never give: lanes equal to 2^52 - 1
// that pass a carry along, in runs, behind lanes that generate one.
TEST(DualExp52, CarryStepMatchesPlainCarries) {
  if (!vkr::crypto::CpuHasIfma()) GTEST_SKIP() << "CPU without AVX-512 IFMA";
  orvtest::TestRng rng(31);
  const uint64_t mask = (uint64_t{1} << 52) - 1;
  for (size_t k : {1, 2, 7, 8, 9, 16, 20, 33, 40, 47}) {
    for (int trial = 0; trial < 2000; ++trial) {
      std::vector<uint64_t> lanes(k);
      for (auto& l : lanes) {
        switch (rng.Below(5)) {
          case 0: l = rng.Next() >> 4; break;   // up to 2^60
          case 1: l = mask; break;
          case 2: l = rng.Next() & mask; break;
          case 3: l = mask + 1 + (rng.Next() >> 56); break;
          default: l = rng.Below(3) == 0 ? 0 : (mask + (rng.Next() & 0xFF) * (uint64_t{1} << 52)); break;
        }
      }
      lanes[k - 1] &= mask >> 1;  // the value fits in k limbs
      std::vector<uint64_t> want(k);
      uint64_t c = 0;
      for (size_t j = 0; j < k; ++j) {
        const uint64_t s = lanes[j] + c;
        want[j] = s & mask;
        c = s >> 52;
      }
      ASSERT_EQ(c, 0u);
      vkr::crypto::detail::Carry52Lanes(lanes.data(), k);
      ASSERT_EQ(lanes, want) << k << " trial " << trial;
    }
  }
}

TEST(DualExp52, RefusesModuliOfDifferentLimbCounts) {
  if (!vkr::crypto::CpuHasIfma()) GTEST_SKIP() << "CPU without AVX-512 IFMA";
  orvtest::TestRng rng(5);
  auto make = [&](size_t bits1, size_t bits2) {
    return DualExp52::Make(MontContext(RandomNum(rng, bits1, true)), MontContext(RandomNum(rng, bits2, true)));
  };
  EXPECT_EQ(make(1024, 512), nullptr);
  // 1038 bits leave room for 4 m in 20 limbs of 52 bits, 1039 do not.
  EXPECT_NE(make(1038, 1000), nullptr);
  EXPECT_EQ(make(1039, 1000), nullptr);
}

TEST(DualExp52, MatchesOpenSslAndPortableLadder) {
  if (!vkr::crypto::CpuHasIfma()) GTEST_SKIP() << "CPU without AVX-512 IFMA";
  BN_CTX* bn = BN_CTX_new();
  orvtest::TestRng rng(23);
  // Pairs of modulus lengths: small and large vector counts, and limb
  // counts that fill the last vector exactly (4, 8, 16, 20, 24, 40 limbs).
  const std::pair<size_t, size_t> kSizes[] = {{3, 2},       {62, 64},     {190, 191},   {384, 384},   {414, 410},
                                              {512, 512},   {777, 770},   {830, 829},   {1024, 1024}, {1030, 1026},
                                              {1246, 1240}, {1536, 1536}, {2048, 2048}, {2078, 2060}, {2400, 2400}};
  auto oracle = [&](const BigNum& b, const BigNum& e, const BigNum& m) {
    Bn r(BN_new());
    BN_mod_exp(r.get(), ToBn(b).get(), ToBn(e).get(), ToBn(m).get(), bn);
    return FromBn(r.get());
  };
  for (auto [bits1, bits2] : kSizes) {
    for (int round = 0; round < 3; ++round) {
      const BigNum m1 = RandomNum(rng, bits1, true), m2 = RandomNum(rng, bits2, true);
      MontContext c1(m1), c2(m2);
      auto dual = DualExp52::Make(c1, c2);
      ASSERT_NE(dual, nullptr) << bits1 << "/" << bits2;
      const size_t e_bits = std::max(bits1, bits2);
      // Random values plus the edges 0, 1 and m - 1, and exponents of full
      // length, short, zero and one.
      BigNum b1 = BigNum::Mod(RandomNum(rng, bits1 + 9), m1), b2 = BigNum::Mod(RandomNum(rng, bits2 + 9), m2);
      BigNum e1 = RandomNum(rng, bits1), e2 = RandomNum(rng, std::max<size_t>(bits2 / 3, 1));
      if (round == 1) {
        b1 = BigNum(0);
        b2 = m2 - BigNum(1);
        e2 = BigNum(1);
      } else if (round == 2) {
        b1 = m1 - BigNum(1);
        b2 = BigNum(1);
        e1 = BigNum(0);
      }
      BigNum r1, r2;
      dual->Exp(&r1, &r2, b1, e1, b2, e2, e_bits);
      EXPECT_EQ(r1, oracle(b1, e1, m1)) << bits1 << " round " << round;
      EXPECT_EQ(r2, oracle(b2, e2, m2)) << bits2 << " round " << round;
      EXPECT_EQ(r1, c1.ExpSecret(b1, e1, e_bits));
      EXPECT_EQ(r2, c2.ExpSecret(b2, e2, e_bits));
      // Short exponents take the narrow windows.
      for (size_t short_bits : {size_t{0}, size_t{20}, size_t{100}}) {
        const BigNum s1 = RandomNum(rng, std::max<size_t>(short_bits, 1)) , s2 = BigNum(short_bits ? 3 : 0);
        dual->Exp(&r1, &r2, b1, short_bits ? s1 : BigNum(0), b2, s2, short_bits);
        EXPECT_EQ(r1, oracle(b1, short_bits ? s1 : BigNum(0), m1)) << bits1 << " short " << short_bits;
        EXPECT_EQ(r2, oracle(b2, s2, m2)) << bits2 << " short " << short_bits;
      }
    }
  }
  BN_CTX_free(bn);
}

}  // namespace
