// Throughput of the library's cipher and digest calls next to OpenSSL on the
// same data, 60 KiB per Update.
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>
#include <openssl/des.h>
#include <openssl/md5.h>
#include <openssl/rc4.h>

#include <cstring>
#include <vector>

#include "vkr/vkr.h"

namespace {

// 61,440 bytes; it must stay at or below 65,519 so that kChunk + 16 still fits the 16-bit length
// fields.
constexpr size_t kChunk = 60 * 1024;

// Deterministic bytes from a linear congruential generator, keeping only the top byte of each step
// because the low bits of a power-of-two-modulus generator cycle quickly. The salt keeps key (1),
// IV (2) and input (3) apart and gives our calls and OpenSSL the same bytes.
std::vector<uint8_t> Data(size_t n, uint8_t salt) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x12345678u + salt;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

// One Init, then Updates of 60 KiB, as file encryption drives the calls.
void OurCipher(benchmark::State& state, uint16_t method, size_t key_len, bool encrypt = true) {
  auto key = Data(key_len, 1), iv = Data(8, 2), in = Data(kChunk, 3);
  std::vector<uint8_t> out(kChunk + 64);
  tdVKRCRYPT b{};
  b.iMethod = method;
  // 1 encrypts and 0 decrypts.
  b.iDirection = encrypt ? 1 : 0;
  b.pKey = key.data();
  b.iKeyLength = static_cast<uint16_t>(key_len);
  b.pIV = iv.data();
  tdVKRVALIDATE st{};
  // After a failed Init the benchmark is skipped, and the loop below then runs no iterations.
  if (!VKRCryptoInit(&b, &st)) state.SkipWithError("init");
  // A single Init serves every iteration, so chaining state carries from one 60 KiB Update to the
  // next, as it does in the OpenSSL loops.
  for (auto _ : state) {
    b.pInput = in.data();
    b.iInputLength = static_cast<uint16_t>(kChunk);
    b.pOutput = out.data();
    // Capacity is given as kChunk + 16, within an out buffer of kChunk + 64.
    b.iOutputCapacity = static_cast<uint16_t>(kChunk + 16);
    VKRCryptoUpdate(&b, &st);
    benchmark::DoNotOptimize(out.data());
  }
  // Final runs after the loop, outside the timing, with 64 bytes of room.
  b.pOutput = out.data();
  b.iOutputCapacity = 64;
  VKRCryptoFinal(&b, &st);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_Ours_DesCbc(benchmark::State& s) { OurCipher(s, VKR_METHOD_DES_CBC, 8); }
void BM_Ours_TripleDesCbc(benchmark::State& s) { OurCipher(s, VKR_METHOD_TRIPLE_DES, 16); }
void BM_Ours_BlowfishCbc(benchmark::State& s) { OurCipher(s, VKR_METHOD_BLOWFISH_CBC, 16); }
void BM_Ours_Rc4(benchmark::State& s) { OurCipher(s, VKR_METHOD_RC4, 16); }
void BM_Ours_Rc5Cbc(benchmark::State& s) { OurCipher(s, VKR_METHOD_RC5, 16); }
void BM_Ours_DesCbcDecrypt(benchmark::State& s) { OurCipher(s, VKR_METHOD_DES_CBC, 8, false); }
void BM_Ours_BlowfishCbcDecrypt(benchmark::State& s) { OurCipher(s, VKR_METHOD_BLOWFISH_CBC, 16, false); }

void BM_OpenSsl_DesCbcDecrypt(benchmark::State& state) {
  auto key = Data(8, 1), iv = Data(8, 2), in = Data(kChunk, 3);
  std::vector<uint8_t> out(kChunk);
  DES_key_schedule ks;
  // The unchecked call accepts random key bytes whatever their DES parity.
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(key.data())), &ks);
  DES_cblock ivec;
  std::memcpy(ivec, iv.data(), 8);
  for (auto _ : state) {
    // DES_ncbc_encrypt writes the last block back into ivec, so the chain continues across
    // iterations.
    DES_ncbc_encrypt(in.data(), out.data(), kChunk, &ks, &ivec, DES_DECRYPT);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_OpenSsl_BlowfishCbcDecrypt(benchmark::State& state) {
  auto key = Data(16, 1), iv = Data(8, 2), in = Data(kChunk, 3);
  std::vector<uint8_t> out(kChunk);
  BF_KEY ks;
  BF_set_key(&ks, 16, key.data());
  for (auto _ : state) {
    // BF_cbc_encrypt updates the IV in place, so this chain also continues across iterations.
    BF_cbc_encrypt(in.data(), out.data(), kChunk, &ks, iv.data(), BF_DECRYPT);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_OpenSsl_DesCbc(benchmark::State& state) {
  auto key = Data(8, 1), iv = Data(8, 2), in = Data(kChunk, 3);
  std::vector<uint8_t> out(kChunk);
  DES_key_schedule ks;
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(key.data())), &ks);
  DES_cblock ivec;
  std::memcpy(ivec, iv.data(), 8);
  for (auto _ : state) {
    DES_ncbc_encrypt(in.data(), out.data(), kChunk, &ks, &ivec, DES_ENCRYPT);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_OpenSsl_TripleDesCbc(benchmark::State& state) {
  auto key = Data(16, 1), iv = Data(8, 2), in = Data(kChunk, 3);
  std::vector<uint8_t> out(kChunk);
  DES_key_schedule k1, k2;
  // Two-key triple DES: the 16-byte key gives k1 and k2, applied as k1, k2, k1.
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(key.data())), &k1);
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(key.data() + 8)), &k2);
  DES_cblock ivec;
  std::memcpy(ivec, iv.data(), 8);
  for (auto _ : state) {
    DES_ede3_cbc_encrypt(in.data(), out.data(), kChunk, &k1, &k2, &k1, &ivec, DES_ENCRYPT);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_OpenSsl_BlowfishCbc(benchmark::State& state) {
  auto key = Data(16, 1), iv = Data(8, 2), in = Data(kChunk, 3);
  std::vector<uint8_t> out(kChunk);
  BF_KEY ks;
  BF_set_key(&ks, 16, key.data());
  for (auto _ : state) {
    BF_cbc_encrypt(in.data(), out.data(), kChunk, &ks, iv.data(), BF_ENCRYPT);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_OpenSsl_Rc4(benchmark::State& state) {
  auto key = Data(16, 1), in = Data(kChunk, 3);
  std::vector<uint8_t> out(kChunk);
  RC4_KEY ks;
  RC4_set_key(&ks, 16, key.data());
  for (auto _ : state) {
    // The key stream state in ks advances, so the whole run is one stream.
    RC4(&ks, kChunk, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_Ours_Md5(benchmark::State& state) {
  auto in = Data(kChunk, 3);
  uint8_t digest[16];
  tdVKRHASH h{};
  // The digest is read only after Final, which runs after the loop, so its cost is not timed.
  h.pOutput = digest;
  tdVKRVALIDATE st{};
  VKRHashInit(&h, &st);
  for (auto _ : state) {
    h.pInput = in.data();
    h.iInputLength = static_cast<uint16_t>(kChunk);
    VKRHashUpdate(&h, &st);
  }
  VKRHashFinal(&h, &st);
  benchmark::DoNotOptimize(digest);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_OpenSsl_Md5(benchmark::State& state) {
  auto in = Data(kChunk, 3);
  uint8_t digest[16];
  MD5_CTX ctx;
  MD5_Init(&ctx);
  // One context takes every iteration's chunk; Final comes after the loop, as in BM_Ours_Md5.
  for (auto _ : state) MD5_Update(&ctx, in.data(), kChunk);
  MD5_Final(digest, &ctx);
  benchmark::DoNotOptimize(digest);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

// Each of our calls is registered next to its OpenSSL counterpart so the report shows them side by
// side.
BENCHMARK(BM_Ours_DesCbc);
BENCHMARK(BM_OpenSsl_DesCbc);
BENCHMARK(BM_Ours_TripleDesCbc);
BENCHMARK(BM_OpenSsl_TripleDesCbc);
BENCHMARK(BM_Ours_BlowfishCbc);
BENCHMARK(BM_OpenSsl_BlowfishCbc);
BENCHMARK(BM_Ours_Rc4);
BENCHMARK(BM_OpenSsl_Rc4);
BENCHMARK(BM_Ours_Md5);
BENCHMARK(BM_OpenSsl_Md5);
BENCHMARK(BM_Ours_DesCbcDecrypt);
BENCHMARK(BM_OpenSsl_DesCbcDecrypt);
BENCHMARK(BM_Ours_BlowfishCbcDecrypt);
BENCHMARK(BM_OpenSsl_BlowfishCbcDecrypt);
BENCHMARK(BM_Ours_Rc5Cbc);

}  // namespace
