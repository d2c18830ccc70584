// The shared library as callers load it: four names, nothing else.
#include <dlfcn.h>

#include <cstdio>
#include <set>

#include "orvunz32.h"
#include "tests/support/test_support.h"

namespace {

// The entry points are looked up by name with dlsym, the way a program loading the library would,
// and all four must resolve before any is called.
TEST(Exports, TheFourEntryPoints) {
  void* h = dlopen(ORVUNZ32_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto version = reinterpret_cast<uint32_t (*)()>(dlsym(h, "ZipGetVersion"));
  auto reg = reinterpret_cast<int32_t (*)()>(dlsym(h, "ZipRegister"));
  auto unreg = reinterpret_cast<void (*)()>(dlsym(h, "ZipUnRegister"));
  auto decompress = reinterpret_cast<decltype(&ZIP_Decompress)>(dlsym(h, "ZIP_Decompress"));
  ASSERT_TRUE(version && reg && unreg && decompress);
  EXPECT_EQ(version(), 0x410u);
  // ZipRegister returns 0 on a first call and again after ZipUnRegister, so the pair can be
  // repeated.
  EXPECT_EQ(reg(), 0);
  unreg();
  EXPECT_EQ(reg(), 0);
  orvtest::TempDir tmp;
  orvtest::WriteFileBytes(tmp.path() / "x.zip", {'n', 'o'});
  // A two-byte file reaches the decoder through the loaded pointer and is rejected as ZIP_NOT_ZIP,
  // without needing a real archive.
  EXPECT_EQ(decompress((tmp.path() / "x.zip").c_str(), tmp.path().c_str(), 0, nullptr, 0), ZIP_NOT_ZIP);
  dlclose(h);
}

TEST(Exports, NothingElseIsExported) {
  auto listed = orvtest::ExportedNames(ORVUNZ32_SO);
  // ExportedNames gives an empty result when nm cannot be run, so the test is skipped rather than
  // failed.
  if (!listed) GTEST_SKIP() << "nm is not available";
  std::set<std::string> names(listed->begin(), listed->end());
  // An exact set comparison means any extra exported symbol fails the test, not just a missing
  // one.
  EXPECT_EQ(names, (std::set<std::string>{"ZIP_Decompress", "ZipGetVersion", "ZipRegister", "ZipUnRegister"}));
}

}  // namespace
