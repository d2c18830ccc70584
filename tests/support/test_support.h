// Helpers shared by every test executable.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <vector>

namespace orvtest {

// A fresh directory, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The directory as the product writes directories: with a trailing '/'.
  std::string dir() const { return path_.string() + "/"; }

 private:
  std::filesystem::path path_;
};

// Fixture: every test gets its own ORVESSA_ROOT, restored afterwards.
class RootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::filesystem::path& root() const { return root_->path(); }

 private:
  std::unique_ptr<TempDir> root_;
  std::string saved_;
  bool had_saved_ = false;
};

// Fixture: local time in a fixed zone ("UTC0" unless the test sets
// another), so that dates have predictable fields; TZ is restored afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override { SetZone("UTC0"); }
  void TearDown() override;
  void SetZone(const char* tz);

 private:
  bool saved_once_ = false;
  bool had_ = false;
  std::string saved_;
};

// ../shared/testdata/<sub> beside the checkout, or an empty path when absent.
std::filesystem::path SharedTestdata(const std::string& sub);

// Runs body in a forked child; returns its exit status (0..255), or
// 128 + signal number when it was killed. body's return value is the exit code.
int RunInChild(const std::function<int()>& body);

// Starts body in a forked child and returns its pid without waiting.
int StartChild(const std::function<int()>& body);
// Waits for a child started by StartChild; same result as RunInChild.
int WaitChild(int pid);

// The names a shared library exports, as `nm -D --defined-only` lists them
// (demangled when asked); nullopt when nm cannot be run.
std::optional<std::vector<std::string>> ExportedNames(const std::string& library, bool demangle = false);

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> FromHex(const std::string& hex);  // blanks ignored
std::string ToHex(const uint8_t* p, size_t n);
inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

// Deterministic pseudo-random bytes for table-driven tests (not for crypto).
class TestRng {
 public:
  explicit TestRng(uint64_t state) : s_(state ? state : 0x9E3779B97F4A7C15ull) {}
  uint64_t Next() {
    s_ ^= s_ << 13; s_ ^= s_ >> 7; s_ ^= s_ << 17;
    return s_;
  }
  uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(Next() >> 24);
    return v;
  }

 private:
  uint64_t s_;
};

}  // namespace orvtest
