// Converting a version-1.6 set of databases of 10,000 users: records per
// second through the whole-set conversion (reads, converts, writes and
// swaps all five files), and through one record method alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/src/file_convert.h"
#include "convert/src/record_convert.h"
#include "core/base/coding.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kUsers = 10000;

// A version-1.6 record: slot head, payload, empty signer block with a
// signature of `signature` bytes.
Bytes Record(uint16_t record_class, size_t payload, uint16_t signature) {
  // Slot = 28-byte head + payload + 222-byte signer block + signature, all filled with 0x5A; for
  // User() that is 28 + 1328 + 222 + 128 = 1706 bytes.
  Bytes slot(28 + payload + 222 + signature, 0x5A);
  const uint32_t size = static_cast<uint32_t>(slot.size());
  // The total size is stored twice, little-endian, at offsets 0 and 4.
  vkr::StoreLE32(slot.data(), size);
  vkr::StoreLE32(slot.data() + 4, size);
  vkr::StoreLE32(slot.data() + 8, 0);
  vkr::StoreLE16(slot.data() + 12, record_class);
  vkr::StoreLE16(slot.data() + 14, 1);
  vkr::StoreLE16(slot.data() + 16, 6);
  vkr::StoreLE32(slot.data() + 18, 16);
  vkr::StoreLE32(slot.data() + 22, static_cast<uint32_t>(16 + payload));
  vkr::StoreLE16(slot.data() + 26, 1);
  // The signature length lands at payload end + 220, the last two bytes of the 222-byte block,
  // just before the signature.
  vkr::StoreLE16(slot.data() + 28 + payload + 220, signature);
  return slot;
}

// A user of a 1024-bit key: key, wrapped private key and six small fields.
Bytes User() {
  // The eight lengths sum to 992, so the payload is 336 + 992 = 1328 bytes; each length is written
  // as a 16-bit count starting at payload offset 320.
  const uint16_t lengths[8] = {140, 660, 16, 16, 128, 16, 16, 0};
  size_t var = 0;
  for (uint16_t l : lengths) var += l;
  Bytes r = Record(3001, 336 + var, 128);
  for (int i = 0; i < 8; ++i) vkr::StoreLE16(r.data() + 28 + 320 + 2 * i, lengths[i]);
  return r;
}
Bytes Mini() {
  // Lengths sum to 224 on top of 140 fixed bytes; the counts go at payload offset 126.
  const uint16_t lengths[7] = {16, 16, 16, 16, 16, 16, 128};
  Bytes r = Record(3002, 140 + 224, 128);
  for (int i = 0; i < 7; ++i) vkr::StoreLE16(r.data() + 28 + 126 + 2 * i, lengths[i]);
  return r;
}
Bytes History() {
  Bytes r = Record(3003, 200, 128);
  vkr::StoreLE32(r.data() + 28 + 22, 200);
  return r;
}

// A 26-byte header, then `area` zero bytes, then `count` copies of record; 26 + area is stored at
// offsets 0 and 18, and 26 at offset 22.
Bytes File(size_t count, const Bytes& record, size_t area = 0) {
  Bytes file(26 + area, 0);
  vkr::StoreLE32(file.data(), static_cast<uint32_t>(26 + area));
  vkr::StoreLE16(file.data() + 4, 3000);
  vkr::StoreLE16(file.data() + 6, 1);
  vkr::StoreLE16(file.data() + 8, 6);
  vkr::StoreLE32(file.data() + 10, static_cast<uint32_t>(count));
  vkr::StoreLE32(file.data() + 18, static_cast<uint32_t>(26 + area));
  vkr::StoreLE32(file.data() + 22, 26);
  for (size_t i = 0; i < count; ++i) file.insert(file.end(), record.begin(), record.end());
  return file;
}

void Write(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void BM_ConvertSet(benchmark::State& state) {
  char pattern[] = "/tmp/bench_convert.XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const std::string folder = dir.string() + "/";
  // files[i] is written under kSetFiles[i].name, so this order must follow kSetFiles.
  const Bytes files[5] = {File(kUsers, User()), File(kUsers, Mini(), 1892), File(12, Record(3003, 321, 128)),
                          File(kUsers / 10, Record(3003, 136, 128)), File(kUsers, History())};
  // The user, mini and history files hold kUsers records each: 3 × 10,000 + 12 + 1,000 = 31,012
  // records.
  const size_t records = 3 * kUsers + 12 + kUsers / 10;
  for (auto _ : state) {
    // Untimed reset: backups are removed and the originals rewritten, so every timed conversion
    // starts from the same unconverted set.
    state.PauseTiming();
    for (int i = 0; i < 5; ++i) {
      fs::remove(dir / orvconv::kSetFiles[i].backup);
      Write(dir / orvconv::kSetFiles[i].name, files[i]);
    }
    state.ResumeTiming();
    orvconv::SetReport report;
    // Source and target are the same folder; a run fails unless the report counts every record.
    if (orvconv::ConvertSet(folder, folder, true, nullptr, nullptr, &report) != orv::S_OK ||
        report.converted != records) {
      state.SkipWithError("conversion failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
  fs::remove_all(dir);
}
BENCHMARK(BM_ConvertSet)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same five files copied to temporaries, forced to the
// disk and renamed over the originals, as a conversion that changed nothing
// would at the least have to do.
void BM_CopySetReference(benchmark::State& state) {
  char pattern[] = "/tmp/bench_convert.XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const Bytes files[5] = {File(kUsers, User()), File(kUsers, Mini(), 1892), File(12, Record(3003, 321, 128)),
                          File(kUsers / 10, Record(3003, 136, 128)), File(kUsers, History())};
  const size_t records = 3 * kUsers + 12 + kUsers / 10;
  // Written once; each iteration copies every file back over itself with the same bytes, so the
  // set never needs resetting.
  for (int i = 0; i < 5; ++i) Write(dir / orvconv::kSetFiles[i].name, files[i]);
  std::vector<char> buffer;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      const fs::path from = dir / orvconv::kSetFiles[i].name, to = dir / orvconv::kSetFiles[i].temporary;
      std::FILE* in = std::fopen(from.c_str(), "rb");
      std::FILE* out = std::fopen(to.c_str(), "wb");
      buffer.resize(fs::file_size(from));
      size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
      std::fwrite(buffer.data(), 1, n, out);
      // fflush and then fsync put the copy on the disk before rename replaces the original.
      std::fflush(out);
      ::fsync(::fileno(out));
      std::fclose(out);
      std::fclose(in);
      fs::rename(to, from);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
  fs::remove_all(dir);
}
BENCHMARK(BM_CopySetReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertUserRecord(benchmark::State& state) {
  // The 1706-byte user sits at the start of an 8192-byte input whose rest is zero.
  Bytes in(8192, 0), out(8192, 0);
  const Bytes user = User();
  std::copy(user.begin(), user.end(), in.begin());
  for (auto _ : state) {
    // size is passed by pointer, so it is set again before every call.
    uint16_t size = 8192;
    benchmark::DoNotOptimize(orvconv::ConvertRecord(orvconv::RecordKind::kUser, 8192, in.data(), &size, out.data()));
    // ClobberMemory makes the writes to out count as observed, so the conversion cannot be
    // optimised away.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ConvertUserRecord);

}  // namespace

BENCHMARK_MAIN();
