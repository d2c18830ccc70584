// Extraction of a ~200 MB deflated archive (text and binary data generated
// here, packed by Info-ZIP zip -6), whole process against whole process:
// this library's small driver next to Info-ZIP unzip.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A xorshift64 generator with a fixed nonzero seed; a state of zero would stay zero forever. One
// instance feeds all twenty files, so the files differ from each other but the whole set is the
// same on every run.
struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

void WriteFile(const fs::path& p, const std::vector<char>& v) {
  std::ofstream(p, std::ios::binary).write(v.data(), static_cast<std::streamsize>(v.size()));
}

// Each Next value supplies eight words, one per 4-bit group of its low 32 bits: group k is (r >>
// 4k) & 15, so a low nibble of 3 picks "of ". When (r >> 40) % 7 is 0, a number below 100000 and a
// space follow. The final resize cuts the last word so the result is exactly n bytes.
std::vector<char> TextData(Rng& rng, size_t n) {
  static const char* words[] = {"the ", "quick ", "archive ", "of ", "files ", "protected ", "by ",
                                "labels ", "and ", "users, ", "folders ", "with ", "rules.\n",
                                "encrypted ", "data ", "keys "};
  std::vector<char> v;
  v.reserve(n + 16);
  while (v.size() < n) {
    uint64_t r = rng.Next();
    for (int k = 0; k < 8 && v.size() < n; ++k) {
      const char* w = words[(r >> (k * 4)) & 15];
      while (*w) v.push_back(*w++);
    }
    if ((r >> 40) % 7 == 0) {
      std::string num = std::to_string(r % 100000) + " ";
      v.insert(v.end(), num.begin(), num.end());
    }
  }
  v.resize(n);
  return v;
}

std::vector<char> BinaryData(Rng& rng, size_t n) {
  // Records with counters and small fields, runs, and stretches of noise.
  std::vector<char> v(n);
  size_t i = 0;
  uint32_t counter = 0;
  while (i < n) {
    uint64_t r = rng.Next();
    // Case 0 writes 64 random bytes, case 1 a run of 40 copies of one byte taken from r, and cases
    // 2 and 3 up to sixteen 4-byte counter words.
    switch (r % 4) {
      case 0:
        for (int k = 0; k < 64 && i < n; ++k) v[i++] = static_cast<char>(rng.Next());
        break;
      case 1:
        for (int k = 0; k < 40 && i < n; ++k) v[i++] = static_cast<char>(r >> 8);
        break;
      default:
        for (int k = 0; k < 16 && i + 4 <= n; ++k, i += 4) {
          uint32_t x = ++counter * 2654435761u >> (k & 7);
          std::memcpy(&v[i], &x, 4);
        }
        // When fewer than 4 bytes remain, the word loop writes nothing, so i jumps to n; without
        // this the outer loop would never end. The skipped bytes keep the vector's initial zeros.
        if (i + 4 > n) i = n;
    }
  }
  return v;
}

// posix_spawnp searches PATH for argv[0]. The result is -1 when the spawn fails or the child does
// not exit normally; otherwise it is the child's exit status.
int Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fixture {
  fs::path dir, zip;
  uint64_t bytes = 0;
  bool ok = false;
  // Writes ten text and ten binary files of 10 MiB each, 209,715,200 bytes in all (summed in
  // bytes), then zips them through the shell. The cd makes the stored paths relative to data. ok
  // becomes true only when zip exits with 0, and data is removed so only the archive stays. If
  // mkdtemp fails, dir stays empty and ok stays false.
  Fixture() {
    char tmpl[] = "/tmp/orvunzbench.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    fs::path data = dir / "data";
    fs::create_directories(data / "text");
    fs::create_directories(data / "bin");
    Rng rng;
    const size_t kFile = 10 << 20;
    for (int i = 0; i < 10; ++i) {
      auto t = TextData(rng, kFile);
      std::string n = std::to_string(i);
      WriteFile(data / "text" / ("t" + n + ".txt"), t);
      auto b = BinaryData(rng, kFile);
      WriteFile(data / "bin" / ("b" + n + ".dat"), b);
      bytes += t.size() + b.size();
    }
    zip = dir / "big.zip";
    std::string cmd = "cd '" + data.string() + "' && zip -q -r -6 '" + zip.string() + "' .";
    ok = std::system(cmd.c_str()) == 0;
    fs::remove_all(data);
  }
  ~Fixture() {
    std::error_code ec;
    // dir is empty only when mkdtemp failed, and then nothing is removed.
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

Fixture& Get() {
  static Fixture f;
  return f;
}

void Run(benchmark::State& state, bool ours) {
  Fixture& f = Get();
  if (!f.ok) {
    state.SkipWithError("could not build the archive (is zip installed?)");
    return;
  }
  fs::path out = f.dir / (ours ? "out_orvunz32" : "out_unzip");
  for (auto _ : state) {
    // Emptying the output folder is kept out of the timing, so each extraction writes into an
    // empty folder.
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    int rc = ours ? Spawn({ORVUNZ32_EXTRACT, f.zip.string(), out.string()})
                  : Spawn({"unzip", "-qq", "-o", f.zip.string(), "-d", out.string()});
    if (rc != 0) {
      state.SkipWithError("extraction failed");
      break;
    }
  }
  fs::remove_all(out);
  // Bytes processed count the uncompressed data, so both tools report in the same units.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(f.zip)) / 1e6;
  state.counters["data_MB"] = static_cast<double>(f.bytes) / 1e6;
}

void BM_Orvunz32(benchmark::State& state) { Run(state, true); }
void BM_InfoZipUnzip(benchmark::State& state) { Run(state, false); }

// Real time is used because the work happens in a child process, whose CPU time the benchmark's
// own CPU timer does not see. Each tool runs five iterations.
BENCHMARK(BM_InfoZipUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Orvunz32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
