/*
 * Tests how Module maps a DLL-style name to a host shared-library file name, loads it from a named
 * folder or the loader's default search, looks up symbols, and hands its handle over on move. The
 * loading tests use the test module, which exports OrvTestAdd and OrvTestAnswer.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

namespace {

TEST(ModuleTest, HostFileNames) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"QDADB32.DLL", "libqdadb32.so"},
      {"qdadb32.dll", "libqdadb32.so"},
      {"OrvConv", "liborvconv.so"},
      {"VKR.Dll", "libvkr.so"},
      {"/opt/orvessa/ORVCONV.DLL", "/opt/orvessa/liborvconv.so"},
      {"libm.so.6", "libm.so.6"},
      {"/usr/lib/liborvconv.so", "/usr/lib/liborvconv.so"},
  };
  // Going by the cases, a trailing .dll in any case is dropped, the file part is lowercased and
  // becomes lib<name>.so, a leading folder is kept, and names that already end in .so or .so.N
  // pass through unchanged.
  for (const auto& c : cases) EXPECT_EQ(orv::Module::HostFileName(c.name), c.file) << c.name;
}

TEST(ModuleTest, LoadsFromTheNamedFolderAndFindsSymbols) {
  orv::Module m;
  ASSERT_TRUE(m.Load("ORVTESTMOD.DLL", ORV_TEST_MODULE_DIR)) << m.error();
  EXPECT_EQ(m.path(), std::string(ORV_TEST_MODULE_DIR) + "/liborvtestmod.so");
  auto add = m.Function<int (*)(int, int)>("OrvTestAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  // Names decorated for the standard calling convention are found too.
  auto answer = m.Function<int (*)()>("_OrvTestAnswer@0");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(m.Symbol("NoSuchEntry"), nullptr);
  // A decorated name with no plain match still gives null.
  EXPECT_EQ(m.Symbol("_NoSuchEntry@8"), nullptr);

  orv::Module moved = std::move(m);
  // After the move, the source reports not loaded and the target holds the library.
  EXPECT_FALSE(m.is_loaded());
  EXPECT_TRUE(moved.is_loaded());
  moved.Unload();
  EXPECT_FALSE(moved.is_loaded());
  // Once unloaded, lookups return null instead of using the released handle.
  EXPECT_EQ(moved.Symbol("OrvTestAdd"), nullptr);
}

TEST(ModuleTest, FailuresAreClear) {
  orv::Module m;
  EXPECT_FALSE(m.Load("NOSUCH.DLL", ORV_TEST_MODULE_DIR));
  EXPECT_FALSE(m.is_loaded());
  // The error text includes the mapped host file name.
  EXPECT_NE(m.error().find("libnosuch.so"), std::string::npos) << m.error();
  // A named folder is the only place looked at.
  EXPECT_FALSE(m.Load("ORVTESTMOD.DLL", "/nonexistent/"));
  // An empty name fails and still leaves an error message.
  EXPECT_FALSE(m.Load(""));
  EXPECT_FALSE(m.error().empty());
}

TEST(ModuleTest, BareNamesUseTheDefaultSearchPath) {
  orv::Module m;
  // With no folder the name goes to the default search. libc.so.6 already ends in a .so version,
  // so it is used unchanged.
  ASSERT_TRUE(m.Load("libc.so.6")) << m.error();
  EXPECT_NE(m.Symbol("strlen"), nullptr);
}

}  // namespace
