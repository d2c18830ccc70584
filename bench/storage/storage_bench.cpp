// Lookups in a 500-user database: by name and by identifier through the
// shared cache, and a full walk of the file.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/crypto/der.h"
#include "core/crypto/random.h"
#include "core/crypto/rsa_keygen.h"
#include "core/session/kernel.h"
#include "core/storage/databases.h"

namespace {

// Number of users saved at set-up. The lookup benchmarks cycle through indices 0 to kUsers-1, so
// every lookup asks for a user that exists.
constexpr int kUsers = 500;

// Builds the user with index i: the name is "USER" plus the decimal index, and the identifier
// holds i in its first two bytes, low byte first, with the rest zero. For i = 300 that gives
// "USER300" with bytes 0x2C, 0x01, then zeros. Class and creation get fixed values.
vkr::CVKRUser User(int i) {
  vkr::CVKRUser user;
  user.SetName("USER" + std::to_string(i));
  user.m_userId.bytes.fill(0);
  user.m_userId.bytes[0] = static_cast<uint8_t>(i);
  user.m_userId.bytes[1] = static_cast<uint8_t>(i >> 8);
  user.m_class.Set(4003);
  user.m_creation.Set(3501);
  return user;
}

// One workstation for the whole run, in a directory of its own.
struct Workstation {
  std::string root;
  Workstation() {
    char tmpl[] = "/tmp/orvbench.XXXXXX";
    // mkdtemp replaces the XXXXXX in the template with a fresh directory name. The root variable
    // is set before VKRInit, the first kernel call here.
    root = mkdtemp(tmpl);
    setenv("ORVESSA_ROOT", root.c_str(), 1);
    tdVKRVALIDATE v{};
    VKRInit(&v);
    auto key = vkr::crypto::GenerateRsaKey(512, vkr::crypto::SessionRandom());
    vkr::CVKRUser signer = User(9999);
    signer.m_publicKey = vkr::crypto::EncodePublicKeyBer(*key);
    // The signer's key is passed as both of SetCurrentUser's keys, and its public key is stored in
    // its record, before the user database is created and filled.
    vkr::Kernel().SetCurrentUser(signer, key, key);
    auto* db = dynamic_cast<vkr::CVKRDBUser*>(vkr::Kernel().Database(vkr::DatabaseKind::kUser));
    db->Create(&v);
    for (int i = 0; i < kUsers; ++i) db->SaveUser(User(i));
  }
  // Teardown adds owner read, write and execute to every entry before deleting, so read-only files
  // and folders are removed too. The error_code overloads keep any failure from throwing out of
  // the destructor.
  ~Workstation() {
    tdVKRVALIDATE v{};
    VKRTerm(&v);
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(root, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root, ec);
  }
  vkr::CVKRDBUser& db() { return *dynamic_cast<vkr::CVKRDBUser*>(vkr::Kernel().Database(vkr::DatabaseKind::kUser)); }
};

// A function-local static: the first benchmark that calls Shared builds the workstation, outside
// its timed loop, and it is torn down at process exit.
Workstation& Shared() {
  static Workstation w;
  return w;
}

void BM_FindByName(benchmark::State& state) {
  auto& db = Shared().db();
  int i = 0;
  for (auto _ : state) {
    uint32_t offset;
    bool found = db.FindByName("USER" + std::to_string(i++ % kUsers), &offset);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindByName);

void BM_FindByIdentifier(benchmark::State& state) {
  auto& db = Shared().db();
  int i = 0;
  for (auto _ : state) {
    uint32_t offset;
    // User(i) is rebuilt on each iteration to get its identifier, so that construction falls
    // inside the timed loop.
    bool found = db.FindByUuid(User(i++ % kUsers).m_userId.bytes, &offset);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindByIdentifier);

void BM_PublicKeyForName(benchmark::State& state) {
  auto& db = Shared().db();
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(db.PublicKeyForName("USER" + std::to_string(i++ % kUsers)));
}
BENCHMARK(BM_PublicKeyForName);

void BM_FullWalk(benchmark::State& state) {
  auto& db = Shared().db();
  for (auto _ : state) {
    int n = 0;
    // First and Next step through every record. The count n is only kept from being optimized
    // away; the reported records counter is the fixed kUsers + 1.
    for (bool more = db.First(); more; more = db.Next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.counters["records"] = kUsers + 1;
}
BENCHMARK(BM_FullWalk)->Unit(benchmark::kMillisecond);

void BM_FindByIdWalk(benchmark::State& state) {
  // The uncached path: a walk reading every record (the last one is sought).
  auto& db = Shared().db();
  for (auto _ : state) {
    uint32_t offset;
    benchmark::DoNotOptimize(db.FindById(12345, &offset));
  }
}
BENCHMARK(BM_FindByIdWalk)->Unit(benchmark::kMillisecond);

}  // namespace
