// Logon and logoff of a 2048-bit user, adding a user with its key
// generation, and reading users on workstations of 500 and 10,000 users:
// VKRUserGet (the record, its signature checked) and the cache lookups by
// name.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/accounts/accounts_host.h"
#include "core/crypto/der.h"
#include "core/crypto/random.h"
#include "core/crypto/rsa_keygen.h"
#include "core/session/kernel.h"
#include "core/storage/databases.h"
#include "vkr/vkr.h"

namespace {

// Stores v as two bytes at r[at] and r[at + 1], low byte first, so the field is little-endian
// whatever the host's byte order; at + 1 must lie inside r.
void Put16(std::vector<uint8_t>& r, size_t at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Callers treat a non-zero iReturn as a failed logon. l is zero-initialised, so the copied name
// and password stay terminated inside their fields.
tdVKRVALIDATE Logon(const char* name, const char* password) {
  tdVKRLOGON l{};
  std::strcpy(l.szName, name);
  std::strcpy(l.szPassword, password);
  tdVKRVALIDATE v{};
  VKRUserAuthenticate(&l, &v);
  return v;
}

void Logoff() {
  tdVKRVALIDATE v{};
  VKRUserLogoff(&v);
}

// A workstation of its own root, made through kernel creation with keys of
// `bits`, ALICE logged on, and `users` further users written directly.
class Workstation {
 public:
  // ORVESSA_ROOT is set to the fresh directory before any VKR call here. The kernel request is a
  // zeroed 55953-byte buffer in which only the name, the password and four 16-bit fields at fixed
  // offsets are set, with `bits` at offset 372. A failed logon aborts the run.
  Workstation(uint16_t bits, int users) {
    char tmpl[] = "/tmp/orvbench.XXXXXX";
    // mkdtemp fills in the X's of tmpl in place; root_ keeps a copy because tmpl ends with the
    // constructor.
    root_ = mkdtemp(tmpl);
    setenv("ORVESSA_ROOT", root_.c_str(), 1);
    tdVKRVALIDATE v{};
    VKRInit(&v);
    std::vector<uint8_t> r(55953, 0);
    std::memcpy(r.data(), "alice", 5);
    std::memcpy(r.data() + 100, "alice-pw1", 9);
    Put16(r, 372, bits);
    Put16(r, 360, 4);
    Put16(r, 382, 1);
    Put16(r, 366, 3);
    VKRCreateNewKernel(r.data(), &v);
    if (Logon("alice", "alice-pw1").iReturn) std::abort();
    if (users) Populate(users);
  }
  // Logoff and VKRTerm run before the root is deleted. Owner permissions are first added to every
  // entry so remove_all can delete anything left read-only; errors go to ec and are not thrown.
  ~Workstation() {
    Logoff();
    tdVKRVALIDATE v{};
    VKRTerm(&v);
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(root_, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
    std::filesystem::remove_all(root_, ec);
  }

 private:
  // Records of secondary users with one small key, signed by ALICE.
  void Populate(int users) {
    // One key is generated once and shared by every user, so populating costs one key generation
    // however large users is.
    auto key = vkr::crypto::GenerateRsaKey(384, vkr::crypto::SessionRandom());
    vkr::CVKRUser u;
    u.m_class.Set(VKR_CLASS_SECONDARY);
    u.m_creation.Set(VKR_CREATED_HERE);
    u.m_publicKey = vkr::crypto::EncodePublicKeyBer(*key);
    for (int i = 0; i < users; ++i) {
      u.SetName("USER" + std::to_string(i));
      // The identifier is cleared, then its first sizeof(int) bytes take i, so each user's
      // identifier differs.
      u.m_userId.bytes.fill(0);
      std::memcpy(u.m_userId.bytes.data(), &i, sizeof i);
      vkr::UserDatabase().SaveUser(u);
    }
  }
  std::string root_;
};

std::unique_ptr<Workstation>& Current() {
  static std::unique_ptr<Workstation> w;
  return w;
}
// {-1, -1} matches no real shape, so the first Use always builds a workstation.
std::pair<int, int>& CurrentShape() {
  static std::pair<int, int> shape{-1, -1};
  return shape;
}

void Use(uint16_t bits, int users) {
  // A workstation with the same key size and user count is reused, so the 10,000-user population
  // is built once for all the benchmarks of that shape.
  if (CurrentShape() == std::make_pair(int{bits}, users) && Current()) return;
  // The old workstation is destroyed before the new one is constructed, so its logoff, VKRTerm and
  // root removal finish before the new constructor resets ORVESSA_ROOT and calls VKRInit.
  Current().reset();
  Current() = std::make_unique<Workstation>(bits, users);
  CurrentShape() = {bits, users};
}

void BM_LogonLogoff2048(benchmark::State& state) {
  Use(2048, 0);
  // The constructor leaves ALICE logged on, so she is logged off here and each timed iteration
  // starts from a logged-off state.
  Logoff();
  for (auto _ : state) {
    if (Logon("alice", "alice-pw1").iReturn) state.SkipWithError("logon failed");
    Logoff();
  }
  // ALICE is logged on again, which is the state later benchmarks and the destructor's Logoff
  // expect.
  Logon("alice", "alice-pw1");
}
BENCHMARK(BM_LogonLogoff2048)->Unit(benchmark::kMillisecond);

void BM_AddUserWithKeyGeneration(benchmark::State& state) {
  const uint16_t bits = static_cast<uint16_t>(state.range(0));
  Use(bits, 0);
  int n = 0;
  for (auto _ : state) {
    // Zeroing u terminates szName after the memcpy, which copies no terminator; n gives each add a
    // new name: NEW0, NEW1, and so on.
    tdVKRUSER u{};
    std::string name = "NEW" + std::to_string(n++);
    std::memcpy(u.szName, name.data(), name.size());
    u.iClass = VKR_CLASS_SECONDARY;
    u.iCreation = VKR_CREATED_HERE;
    tdVKRVALIDATE v{};
    if (!VKRUserAdd(&u, "new-pw-1", &v)) state.SkipWithError("add failed");
    // Deletion is untimed and keeps added users from piling up, so every add meets the same
    // database.
    state.PauseTiming();
    VKRUserDelete(name.c_str(), &v);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddUserWithKeyGeneration)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_UserGet(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  Use(512, users);
  unsigned i = 0;
  for (auto _ : state) {
    tdVKRUSER u{};
    // 7919 is prime and shares no factor with 500 or 10,000, so while the product stays below 2^32
    // every user is visited once per `users` iterations; with 500 users, i = 0, 1, 2 gives USER0,
    // USER419, USER338.
    std::string name = "USER" + std::to_string((i++ * 7919u) % static_cast<unsigned>(users));
    std::memcpy(u.szName, name.data(), name.size());
    tdVKRVALIDATE v{};
    if (!VKRUserGet(&u, &v)) state.SkipWithError("not found");
  }
}

void BM_CacheIdentifierForName(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  Use(512, users);
  unsigned i = 0;
  for (auto _ : state) {
    auto id = vkr::UserDatabase().IdentifierForName("USER" + std::to_string((i++ * 7919u) % static_cast<unsigned>(users)));
    benchmark::DoNotOptimize(id);
  }
}

void BM_CachePublicKeyForName(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  Use(512, users);
  unsigned i = 0;
  for (auto _ : state) {
    auto key = vkr::UserDatabase().PublicKeyForName("USER" + std::to_string((i++ * 7919u) % static_cast<unsigned>(users)));
    benchmark::DoNotOptimize(key);
  }
}

void BM_FindByName(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  Use(512, users);
  unsigned i = 0;
  for (auto _ : state) {
    uint32_t offset;
    bool found = vkr::UserDatabase().FindByName("USER" + std::to_string((i++ * 7919u) % static_cast<unsigned>(users)), &offset);
    benchmark::DoNotOptimize(found);
  }
}

// All lookups on 500 users, then all on 10,000: each size is built once.
BENCHMARK(BM_UserGet)->Arg(500);
BENCHMARK(BM_CacheIdentifierForName)->Arg(500);
BENCHMARK(BM_CachePublicKeyForName)->Arg(500);
BENCHMARK(BM_FindByName)->Arg(500);
// The shape changes to (512, 10000) here, so Use tears down the 500-user workstation once and
// builds the larger one for the four benchmarks that follow.
BENCHMARK(BM_UserGet)->Arg(10000);
BENCHMARK(BM_CacheIdentifierForName)->Arg(10000);
BENCHMARK(BM_CachePublicKeyForName)->Arg(10000);
BENCHMARK(BM_FindByName)->Arg(10000);

}  // namespace

// The workstation goes before the process's own objects: it ends its
// session, which still needs them.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Current().reset();
  benchmark::Shutdown();
  return 0;
}
