// OpenSSL as the reference for the RSA tests.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/crypto/bignum.h"
#include "core/crypto/random_source.h"
#include "tests/support/test_support.h"

namespace rsatest {

// Deleters that let unique_ptr free each OpenSSL object with its matching free call.
struct BnFree { void operator()(BIGNUM* b) const { BN_free(b); } };
struct RsaFree { void operator()(RSA* r) const { RSA_free(r); } };
struct PkeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Rsa = std::unique_ptr<RSA, RsaFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Bn ToBn(const vkr::crypto::BigNum& v) {
  std::vector<uint8_t> b = v.ToBytes();
  // BN_bin2bn reads big-endian bytes and returns null if it cannot allocate.
  return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}
inline vkr::crypto::BigNum FromBn(const BIGNUM* b) {
  // A zero BIGNUM has no bytes, so the vector is empty for zero.
  std::vector<uint8_t> v(static_cast<size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, v.data());
  return vkr::crypto::BigNum::FromBytes(v.data(), v.size());
}

// Public key from X.509 SubjectPublicKeyInfo DER; null when OpenSSL refuses it.
inline Rsa RsaFromPublicBer(const std::vector<uint8_t>& ber) {
  const unsigned char* p = ber.data();
  Pkey k(d2i_PUBKEY(nullptr, &p, static_cast<long>(ber.size())));
  // Trailing bytes after the SubjectPublicKeyInfo count as refusal, because p must reach the end
  // of the buffer.
  if (!k || p != ber.data() + ber.size()) return nullptr;
  // EVP_PKEY_get1_RSA adds a reference, so the returned Rsa stays valid after k is freed.
  return Rsa(EVP_PKEY_get1_RSA(k.get()));
}
inline Rsa RsaFromPrivateBer(const std::vector<uint8_t>& ber) {
  const unsigned char* p = ber.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(ber.size()));
  if (!info) return nullptr;
  // Whether the whole buffer was read is recorded before the conversion, so info is freed on every
  // path after it parsed.
  bool whole = p == ber.data() + ber.size();
  Pkey k(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!k || !whole) return nullptr;
  return Rsa(EVP_PKEY_get1_RSA(k.get()));
}

inline std::vector<uint8_t> PublicBerOf(RSA* rsa) {
  Pkey k(EVP_PKEY_new());
  // set1 takes its own reference, so the caller keeps ownership of rsa.
  EVP_PKEY_set1_RSA(k.get(), rsa);
  // The first i2d_PUBKEY call with a null output only measures. The second writes into out and
  // advances p.
  int n = i2d_PUBKEY(k.get(), nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  i2d_PUBKEY(k.get(), &p);
  return out;
}
inline std::vector<uint8_t> PrivateBerOf(RSA* rsa) {
  Pkey k(EVP_PKEY_new());
  EVP_PKEY_set1_RSA(k.get(), rsa);
  // Builds a PKCS #8 wrapper, then measures it, writes it and frees it the same way as the public
  // encoding.
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(k.get());
  int n = i2d_PKCS8_PRIV_KEY_INFO(info, nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  i2d_PKCS8_PRIV_KEY_INFO(info, &p);
  PKCS8_PRIV_KEY_INFO_free(info);
  return out;
}

// Returns null when OpenSSL key generation fails. OpenSSL draws its own randomness, so these keys
// differ between runs.
inline Rsa OpenSslKey(int bits, unsigned long e) {
  Rsa rsa(RSA_new());
  Bn exp(BN_new());
  BN_set_word(exp.get(), e);
  if (!RSA_generate_key_ex(rsa.get(), bits, exp.get(), nullptr)) return nullptr;
  return rsa;
}

// Deterministic bytes for key generation in tests.
class TestRandom : public vkr::crypto::RandomSource {
 public:
  explicit TestRandom(uint64_t state) : rng_(state) {}
  void Fill(uint8_t* out, size_t n) override {
    // One Next() call per output byte, shifted right by 29 and truncated to eight bits, so the
    // same seed always yields the same bytes.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(rng_.Next() >> 29);
  }

 private:
  orvtest::TestRng rng_;
};

}  // namespace rsatest
