// RSA next to OpenSSL: key generation with e = 3, the private-key operation,
// the public-key operation (also with a freshly made key) and signature
// verification, on the same keys.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <vector>

#include "core/crypto/der.h"
#include "core/crypto/montgomery.h"
#include "core/crypto/random.h"
#include "core/crypto/rsa_keygen.h"
#include "core/crypto/signature.h"

namespace {

using namespace vkr::crypto;

// Holds what the benchmarks at one key length share: our key, an OpenSSL RSA object built from the
// same key material, one input block as long as the modulus, the MD5 digest of that block and our
// signature over it. The digest array is 16 bytes, the MD5 output length.
struct Fixture {
  RsaKeyHandle key;
  RSA* ossl = nullptr;
  std::vector<uint8_t> block;  // a value below n
  std::vector<uint8_t> sig;
  uint8_t digest[16];
};

// One key per length, shared by both sides.
Fixture& KeyFor(int bits) {
  // The cache lives for the whole process, so each length's key is generated once, by whichever
  // benchmark at that length runs first. Every benchmark calls KeyFor before its timed loop, so
  // key generation never lands inside a measurement.
  static std::map<int, Fixture> cache;
  auto it = cache.find(bits);
  if (it != cache.end()) return it->second;
  Fixture f;
  f.key = GenerateRsaKey(static_cast<size_t>(bits), SessionRandom());
  // The private key goes across as BER and OpenSSL parses it as a PKCS#8 structure, so both sides
  // hold the same n, e and d and compute on identical numbers.
  std::vector<uint8_t> der = EncodePrivateKeyBer(*f.key);
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  EVP_PKEY* pk = EVP_PKCS82PKEY(info);
  // EVP_PKEY_get1_RSA takes its own reference to the RSA object, so freeing the EVP_PKEY and the
  // PKCS#8 structure right after leaves f.ossl usable.
  f.ossl = EVP_PKEY_get1_RSA(pk);
  EVP_PKEY_free(pk);
  PKCS8_PRIV_KEY_INFO_free(info);
  // The block has exactly ModulusBytes bytes and a zero first byte, which keeps it below n
  // whenever n's first byte is nonzero. At 1024 bits it is 128 bytes: 0x00 followed by 127 bytes
  // of 0x5A, which is under 2^1016, while n is 2^1016 or more. RSA_NO_PADDING in OpenSSL needs an
  // input of exactly the modulus length, and this length meets that too.
  f.block.assign(f.key->ModulusBytes(), 0x5A);
  f.block[0] = 0;
  MD5(f.block.data(), f.block.size(), f.digest);
  // Both verify benchmarks check this one signature from SignDigest, so OpenSSL's RSA_verify
  // passing also shows that the two sides agree on the signature's form.
  f.sig = SignDigest(*f.key, f.digest, SessionRandom());
  // std::map nodes do not move when others are inserted, so the reference returned here stays
  // valid after keys of other lengths are added.
  return cache.emplace(bits, std::move(f)).first->second;
}

void BM_KeyGen_Ours(benchmark::State& state) {
  // Each iteration generates a full key of state.range(0) bits; DoNotOptimize keeps the unused
  // handle from being discarded.
  for (auto _ : state) benchmark::DoNotOptimize(GenerateRsaKey(static_cast<size_t>(state.range(0)), SessionRandom()));
}

// Sets e = 3 to match our generator's public exponent. e is built once outside the loop and freed
// after it, while each iteration allocates and frees its own RSA object. A failed generation marks
// the run as errored.
void BM_KeyGen_OpenSSL(benchmark::State& state) {
  BIGNUM* e = BN_new();
  BN_set_word(e, 3);
  for (auto _ : state) {
    RSA* r = RSA_new();
    if (!RSA_generate_key_ex(r, static_cast<int>(state.range(0)), e, nullptr)) state.SkipWithError("keygen");
    RSA_free(r);
  }
  BN_free(e);
}

void BM_Private_Ours(benchmark::State& state) {
  Fixture& f = KeyFor(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(f.key->PrivateOp(f.block.data(), f.block.size(), SessionRandom()));
}

void BM_Private_OpenSSL(benchmark::State& state) {
  Fixture& f = KeyFor(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(f.block.size());
  for (auto _ : state) {
    // RSA_NO_PADDING makes OpenSSL compute the bare m^d mod n on the full block, the same work
    // PrivateOp does on it. The output buffer is allocated once, outside the timed loop.
    if (RSA_private_encrypt(static_cast<int>(f.block.size()), f.block.data(), out.data(), f.ossl, RSA_NO_PADDING) <= 0)
      state.SkipWithError("private op");
  }
}

void BM_Public_Ours(benchmark::State& state) {
  Fixture& f = KeyFor(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(f.key->PublicOp(f.block.data(), f.block.size()));
}

void BM_Public_OpenSSL(benchmark::State& state) {
  Fixture& f = KeyFor(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(f.block.size());
  for (auto _ : state) {
    // Computes the raw public operation m^e mod n on the fixed block, against BM_Public_Ours on
    // the same key.
    if (RSA_public_encrypt(static_cast<int>(f.block.size()), f.block.data(), out.data(), f.ossl, RSA_NO_PADDING) <= 0)
      state.SkipWithError("public op");
  }
}

// A public key met afresh and used once, as a label does for each member of
// each file: the key's set-up (the Montgomery constants) and one operation.
void BM_FreshPublic_Ours(benchmark::State& state) {
  Fixture& f = KeyFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // MakePublic builds a new key from the cached key's n and e on every iteration, so each
    // measurement covers that set-up plus one public operation.
    RsaKeyHandle k = RsaKey::MakePublic(f.key->n(), f.key->e());
    benchmark::DoNotOptimize(k->PublicOp(f.block.data(), f.block.size()));
  }
}

void BM_FreshPublic_OpenSSL(benchmark::State& state) {
  Fixture& f = KeyFor(static_cast<int>(state.range(0)));
  const BIGNUM *n = nullptr, *e = nullptr;
  RSA_get0_key(f.ossl, &n, &e, nullptr);
  std::vector<uint8_t> out(f.block.size());
  for (auto _ : state) {
    RSA* k = RSA_new();
    // RSA_set0_key takes ownership of the numbers it is given, so they are duplicated here and
    // released with the object by RSA_free. n and e themselves stay owned by f.ossl.
    RSA_set0_key(k, BN_dup(n), BN_dup(e), nullptr);
    if (RSA_public_encrypt(static_cast<int>(f.block.size()), f.block.data(), out.data(), k, RSA_NO_PADDING) <= 0)
      state.SkipWithError("public op");
    RSA_free(k);
  }
}

void BM_Verify_Ours(benchmark::State& state) {
  Fixture& f = KeyFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!VerifyDigest(*f.key, f.digest, f.sig.data(), f.sig.size())) state.SkipWithError("verify");
  }
}

void BM_Verify_OpenSSL(benchmark::State& state) {
  Fixture& f = KeyFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // NID_md5 and the 16-byte digest tell OpenSSL which hash to expect. Any result other than 1
    // marks the run as errored, and the loop keeps going.
    if (RSA_verify(NID_md5, f.digest, 16, f.sig.data(), static_cast<unsigned>(f.sig.size()), f.ossl) != 1)
      state.SkipWithError("verify");
  }
}

// One secret-exponent modular exponentiation on the portable 64-bit path
// (the path CPUs without the vector instructions take for each CRT half),
// next to OpenSSL's constant-time exponentiation at the same size.
struct ModExpCase {
  BigNum m, base, e;
};
// Builds an odd modulus of exactly bits bits, an exponent of the same byte length, and a base
// below the modulus. At 384 bits, b is 48 bytes: the top bit of b[0] fixes the length, and the low
// bit of the last byte makes m odd, as Montgomery reduction needs. The base reuses the exponent's
// bytes with the top bit cleared, so base < 2^383 ≤ m.
ModExpCase MakeModExpCase(int bits) {
  std::vector<uint8_t> b(static_cast<size_t>(bits) / 8);
  SessionRandom().Fill(b.data(), b.size());
  b[0] |= 0x80;
  b.back() |= 1;
  ModExpCase c;
  c.m = BigNum::FromBytes(b.data(), b.size());
  SessionRandom().Fill(b.data(), b.size());
  c.e = BigNum::FromBytes(b.data(), b.size());
  b[0] &= 0x7F;
  c.base = BigNum::FromBytes(b.data(), b.size());
  return c;
}

void BM_ModExpSecret_Ours(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  ModExpCase c = MakeModExpCase(bits);
  // The Montgomery context is built once, outside the loop, so only ExpSecret is timed; bits is
  // passed as the exponent's length.
  MontContext ctx(c.m);
  for (auto _ : state) benchmark::DoNotOptimize(ctx.ExpSecret(c.base, c.e, static_cast<size_t>(bits)));
}

void BM_ModExpSecret_OpenSSL(benchmark::State& state) {
  ModExpCase c = MakeModExpCase(static_cast<int>(state.range(0)));
  auto bn = [](const BigNum& v) {
    std::vector<uint8_t> b = v.ToBytes();
    return BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
  };
  BIGNUM *m = bn(c.m), *base = bn(c.base), *e = bn(c.e), *r = BN_new();
  // The BN_FLG_CONSTTIME flag on the exponent and the BN_MONT_CTX prepared once before the loop
  // keep OpenSSL on its constant-time path with no per-call set-up.
  BN_set_flags(e, BN_FLG_CONSTTIME);
  BN_CTX* ctx = BN_CTX_new();
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  BN_MONT_CTX_set(mont, m, ctx);
  for (auto _ : state) {
    if (!BN_mod_exp_mont_consttime(r, base, e, m, ctx, mont)) state.SkipWithError("mod exp");
  }
  BN_MONT_CTX_free(mont);
  BN_CTX_free(ctx);
  for (BIGNUM* x : {m, base, e, r}) BN_free(x);
}

BENCHMARK(BM_ModExpSecret_Ours)->Arg(384)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModExpSecret_OpenSSL)->Arg(384)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Key generation times vary a lot with where the primes fall: the median of
// many single runs is the figure to compare.
#define KEYGEN(fn) \
  BENCHMARK(fn)->Arg(768)->Arg(1024)->Arg(2048)->Iterations(1)->Repetitions(41)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)
// Each of the 41 repetitions makes exactly one key. ReportAggregatesOnly prints only summary rows
// such as the median, and the odd count gives a single middle value.
KEYGEN(BM_KeyGen_Ours);
KEYGEN(BM_KeyGen_OpenSSL);

// These are the same three lengths as key generation, so the KeyFor cache holds at most three
// keys, each made once and shared by all eight operation benchmarks.
#define OP(fn) BENCHMARK(fn)->Arg(768)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond)
OP(BM_Private_Ours);
OP(BM_Private_OpenSSL);
OP(BM_Public_Ours);
OP(BM_Public_OpenSSL);
OP(BM_FreshPublic_Ours);
OP(BM_FreshPublic_OpenSSL);
OP(BM_Verify_Ours);
OP(BM_Verify_OpenSSL);

}  // namespace
