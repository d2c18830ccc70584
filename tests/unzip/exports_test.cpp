// The shared library as callers load it: four names, nothing else.
#include <dlfcn.h>

#include <cstdio>
#include <set>

#include "orvunz32.h"
#include "tests/support/test_support.h"

namespace {

TEST(Exports, TheFourEntryPoints) {
  void* h = dlopen(ORVUNZ32_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto version = reinterpret_cast<uint32_t (*)()>(dlsym(h, "ZipGetVersion"));
  auto reg = reinterpret_cast<int32_t (*)()>(dlsym(h, "ZipRegister"));
  auto unreg = reinterpret_cast<void (*)()>(dlsym(h, "ZipUnRegister"));
  auto decompress = reinterpret_cast<decltype(&ZIP_Decompress)>(dlsym(h, "ZIP_Decompress"));
  ASSERT_TRUE(version && reg && unreg && decompress);
  EXPECT_EQ(version(), 0x410u);
  EXPECT_EQ(reg(), 0);
  unreg();
  EXPECT_EQ(reg(), 0);
  orvtest::TempDir tmp;
  orvtest::WriteFileBytes(tmp.path() / "x.zip", {'n', 'o'});
  EXPECT_EQ(decompress((tmp.path() / "x.zip").c_str(), tmp.path().c_str(), 0, nullptr, 0), ZIP_NOT_ZIP);
  dlclose(h);
}

TEST(Exports, NothingElseIsExported) {
  FILE* p = popen("nm -D --defined-only " ORVUNZ32_SO " 2>/dev/null", "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char type = 0;
    char name[400];
    unsigned long long addr;
    if (sscanf(line, "%llx %c %399s", &addr, &type, name) == 3 && type != 'A') names.insert(name);
  }
  int rc = pclose(p);
  if (rc != 0 && names.empty()) GTEST_SKIP() << "nm is not available";
  EXPECT_EQ(names, (std::set<std::string>{"ZIP_Decompress", "ZipGetVersion", "ZipRegister", "ZipUnRegister"}));
}

}  // namespace
