// The secret-exponent path must not branch on, or index memory by, secret
// values. Run under valgrind (the crypto.constant_time_memcheck test does)
// the secrets are marked undefined, and memcheck reports any conditional
// jump or address that depends on them; run natively the test only checks
// the results.
#include <gtest/gtest.h>

#include "core/crypto/montgomery.h"
#include "tests/support/test_support.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_UNDEFINED(p, n) ((void)(p), (void)(n))
#define VALGRIND_MAKE_MEM_DEFINED(p, n) ((void)(p), (void)(n))
#define VALGRIND_COUNT_ERRORS 0u
#endif

namespace {

using vkr::crypto::BigNum;
using vkr::crypto::Limb;
using vkr::crypto::MontContext;

BigNum Random(orvtest::TestRng& rng, size_t bytes, bool odd) {
  std::vector<uint8_t> b = rng.Bytes(bytes);
  b[0] |= 0x80;
  if (odd) b.back() |= 1;
  return BigNum::FromBytes(b.data(), b.size());
}

template <class T>
void Secret(T& v) {
  VALGRIND_MAKE_MEM_UNDEFINED(v.data(), v.size() * sizeof(v[0]));
}
template <class T>
void Public(T& v) {
  VALGRIND_MAKE_MEM_DEFINED(v.data(), v.size() * sizeof(v[0]));
}

TEST(ConstantTime, SecretExponentiationAndReduction) {
  orvtest::TestRng rng(99);
  const unsigned errors_before = VALGRIND_COUNT_ERRORS;
  for (size_t bytes : {48, 64, 97, 128}) {
    const BigNum m = Random(rng, bytes, true);
    MontContext ctx(m);
    const size_t n = ctx.limbs();
    const BigNum e = Random(rng, bytes, false);
    const BigNum base = BigNum::Mod(Random(rng, bytes, false), m);
    const BigNum want = ctx.ExpPublic(base, e);

    // Exponent and base are secret; only their sizes are public.
    BigNum secret_e = e;
    Secret(const_cast<std::vector<Limb>&>(secret_e.limbs()));
    std::vector<Limb> bm = ctx.ToMont(base), r(n);
    Secret(bm);
    ctx.ExpSecretMont(r.data(), bm.data(), secret_e, 8 * bytes);
    Public(r);
    EXPECT_EQ(ctx.FromMont(r.data()), want) << bytes;

    // Double-width reduction of a secret value below m R.
    BigNum wide = Random(rng, bytes, false) * Random(rng, bytes - 1, false);
    const BigNum want_mod = BigNum::Mod(wide, m);
    Secret(const_cast<std::vector<Limb>&>(wide.limbs()));
    std::vector<Limb> out = ctx.ReduceWideLimbs(wide);
    Public(out);
    EXPECT_EQ(BigNum::FromLimbs(out.data(), out.size()), want_mod);
    Public(const_cast<std::vector<Limb>&>(wide.limbs()));
    Public(const_cast<std::vector<Limb>&>(secret_e.limbs()));
  }
  EXPECT_EQ(VALGRIND_COUNT_ERRORS, errors_before) << "secret-dependent branch or address";
}

}  // namespace
