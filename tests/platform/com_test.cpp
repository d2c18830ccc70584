/*
 * Tests the in-process object-creation layer: GUID text parsing and formatting, the usual HRESULT
 * values, and CoCreateInstance against a test server module loaded from the build's module folder.
 * The fixture loads that module first, so its live and destroyed object counters and its
 * DllCanUnloadNow can be read directly. Each test registers the class, either through the module's
 * own DllRegisterServer or through RegisterInprocServer. It then creates objects by class id and
 * checks reference counts, refused interfaces and failure codes. Creation finds the module only
 * through the path registered for the class id, so registration has to come first.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/module.h"
#include "platform/settings.h"
#include "tests/platform/com_test_iface.h"
#include "tests/support/test_support.h"

namespace {

using orv::GUID;
using orv::HRESULT;

// A sample GUID for the parse and format round trip; it is not registered anywhere.
constexpr GUID kConverterClass = {0xE5D10C45, 0x0674, 0x11D0, {0xA5, 0xED, 0x00, 0xC0, 0x4F, 0xD5, 0xCA, 0xBE}};

TEST(GuidTest, ParsesAndFormatsTheBracedForm) {
  auto g = orv::ParseGuid("{E5D10C45-0674-11D0-A5ED-00C04FD5CABE}");
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, kConverterClass);
  // Fields are numbers: in memory they are host order, not the text's byte order.
  EXPECT_EQ(g->Data1, 0xE5D10C45u);
  EXPECT_EQ(g->Data2, 0x0674u);
  EXPECT_EQ(g->Data3, 0x11D0u);
  EXPECT_EQ(orv::FormatGuid(*g), "{E5D10C45-0674-11D0-A5ED-00C04FD5CABE}");
  // Lower-case hex digits parse to the same value, while formatting, as checked above, writes
  // upper case.
  EXPECT_EQ(orv::ParseGuid("{e5d10c45-0674-11d0-a5ed-00c04fd5cabe}"), kConverterClass);
  EXPECT_EQ(orv::FormatGuid(orv::IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(orv::FormatGuid(orv::IID_IClassFactory), "{00000001-0000-0000-C000-000000000046}");

  GUID other = kConverterClass;
  // Flipping one bit in the last byte of Data4 must make the two unequal, so the comparison
  // reaches the final byte.
  other.Data4[7] ^= 1;
  EXPECT_FALSE(other == kConverterClass);

  // Seed 7 makes the 200 random GUIDs the same on every run.
  orvtest::TestRng rng(7);
  for (int i = 0; i < 200; ++i) {
    GUID r{};
    auto bytes = rng.Bytes(16);
    std::memcpy(&r, bytes.data(), 16);
    auto back = orv::ParseGuid(orv::FormatGuid(r));
    ASSERT_TRUE(back);
    // Compared byte for byte, so format and then parse must restore every field exactly, in host
    // order.
    EXPECT_EQ(std::memcmp(&*back, &r, 16), 0) << orv::FormatGuid(r);
  }
}

TEST(GuidTest, RefusesOtherForms) {
  // Each string breaks one rule: empty, no braces, no closing brace, a hyphen missing in the last
  // group, a non-hex G, a trailing space, a sign instead of a digit, and a first group of seven
  // digits.
  for (const char* bad : {"", "E5D10C45-0674-11D0-A5ED-00C04FD5CABE", "{E5D10C45-0674-11D0-A5ED-00C04FD5CABE",
                          "{E5D10C45-0674-11D0-A5ED00C04FD5CABE0}", "{E5D10C45-0674-11D0-A5ED-00C04FD5CABG}",
                          "{E5D10C45-0674-11D0-A5ED-00C04FD5CABE} ", "{+5D10C45-0674-11D0-A5ED-00C04FD5CABE}",
                          "{E5D10C4-50674-11D0-A5ED-00C04FD5CABE}"}) {
    EXPECT_FALSE(orv::ParseGuid(bad)) << bad;
  }
}

TEST(HresultTest, UsualValues) {
  // Failure codes have the top bit set, so they are compared as uint32_t and the literals need no
  // negative form.
  EXPECT_EQ(static_cast<uint32_t>(orv::E_NOINTERFACE), 0x80004002u);
  EXPECT_EQ(static_cast<uint32_t>(orv::E_POINTER), 0x80004003u);
  EXPECT_EQ(static_cast<uint32_t>(orv::E_FAIL), 0x80004005u);
  EXPECT_EQ(static_cast<uint32_t>(orv::E_OUTOFMEMORY), 0x8007000Eu);
  EXPECT_EQ(static_cast<uint32_t>(orv::CLASS_E_CLASSNOTAVAILABLE), 0x80040111u);
  EXPECT_EQ(static_cast<uint32_t>(orv::REGDB_E_CLASSNOTREG), 0x80040154u);
  // S_FALSE is not S_OK but still counts as success, and FAILED must agree.
  EXPECT_TRUE(orv::SUCCEEDED(orv::S_OK));
  EXPECT_TRUE(orv::SUCCEEDED(orv::S_FALSE));
  EXPECT_TRUE(orv::FAILED(orv::E_FAIL));
  EXPECT_FALSE(orv::FAILED(orv::S_FALSE));
}

class ComTest : public orvtest::RootTest {
 protected:
  void SetUp() override {
    orvtest::RootTest::SetUp();
    // A missing test module stops the fixture here, and module_.error() carries the loader's
    // reason.
    ASSERT_TRUE(module_.Load("ORVCOMTEST.DLL", ORV_TEST_MODULE_DIR)) << module_.error();
    // These exports are the module's counters. They are read through the same loaded image, so the
    // objects CoCreateInstance makes are counted here.
    live_ = module_.Function<comtest::LiveObjectsFn>("OrvComTestLiveObjects");
    destroyed_ = module_.Function<comtest::DestroyedObjectsFn>("OrvComTestDestroyedObjects");
    can_unload_ = module_.Function<HRESULT (*)()>("DllCanUnloadNow");
    ASSERT_TRUE(live_ && destroyed_ && can_unload_);
  }
  // Registers the class the way an installer does: through the module's own entry point.
  void Register() {
    // DllRegisterServer finds its own path, so the registration points at this module_.
    auto reg = module_.Function<HRESULT (*)()>("DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), orv::S_OK);
  }
  // Every test object is made in-process and without an outer object; only the interface id and
  // the out pointer vary.
  static HRESULT Create(const GUID& iid, void** out) {
    return orv::CoCreateInstance(comtest::kClsidAdder, nullptr, orv::CLSCTX_INPROC_SERVER, iid, out);
  }

  orv::Module module_;  // the same loaded image the creation uses: dlopen shares it
  comtest::LiveObjectsFn live_ = nullptr;
  comtest::DestroyedObjectsFn destroyed_ = nullptr;
  HRESULT (*can_unload_)() = nullptr;
};

TEST_F(ComTest, RegisterServerWritesTheClassKeys) {
  Register();
  // The class key spells the id in braces and upper case; its default value must be the module's
  // own path.
  auto server = orv::SettingsKey::OpenExisting(orv::Hive::kClassesRoot,
                                               "CLSID\\{6A1F3C20-5B7E-4D21-9C0A-1E2F3A4B5C6D}\\InprocServer32");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->QueryString(""), module_.path());
  // InprocServerPath reads the same registration that CoCreateInstance will use.
  EXPECT_EQ(orv::InprocServerPath(comtest::kClsidAdder), module_.path());
  // The name key maps the readable class name back to the braced class id.
  auto by_name = orv::SettingsKey::OpenExisting(orv::Hive::kClassesRoot, "ORVTEST.ADDER\\CLSID");
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->QueryString(""), "{6A1F3C20-5B7E-4D21-9C0A-1E2F3A4B5C6D}");

  auto unreg = module_.Function<HRESULT (*)()>("DllUnregisterServer");
  ASSERT_NE(unreg, nullptr);
  EXPECT_EQ(unreg(), orv::S_OK);
  // Unregistering removes both the class key and the name key, not just their values.
  EXPECT_FALSE(orv::SettingsKey::OpenExisting(orv::Hive::kClassesRoot, "CLSID\\{6A1F3C20-5B7E-4D21-9C0A-1E2F3A4B5C6D}"));
  EXPECT_FALSE(orv::SettingsKey::OpenExisting(orv::Hive::kClassesRoot, "ORVTEST.ADDER"));
  EXPECT_EQ(unreg(), orv::S_OK);  // twice is harmless
  // p starts non-null, so the check below proves that the failing creation cleared it.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(Create(comtest::kIidAdder, &p), orv::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
}

TEST_F(ComTest, CreatesCallsAndReleases) {
  Register();
  // The module's destroyed counter only grows and keeps its value across tests, so destructions
  // are counted relative to this start.
  int destroyed_before = destroyed_();
  comtest::IAdder* a = nullptr;
  ASSERT_EQ(Create(comtest::kIidAdder, reinterpret_cast<void**>(&a)), orv::S_OK);
  ASSERT_NE(a, nullptr);
  int sum = 0;
  EXPECT_EQ(a->Add(40, 2, &sum), orv::S_OK);
  EXPECT_EQ(sum, 42);
  EXPECT_EQ(live_(), 1);
  // One object is alive, so the module refuses to be unloaded.
  EXPECT_EQ(can_unload_(), orv::S_FALSE);

  // Each creation is a new object; the module is not loaded again.
  comtest::IAdder* b = nullptr;
  ASSERT_EQ(Create(comtest::kIidAdder, reinterpret_cast<void**>(&b)), orv::S_OK);
  EXPECT_NE(a, b);
  // a's total becomes 5 while b's stays 0, so b returning 1 proves each creation is a separate
  // object.
  a->Accumulate(5);
  EXPECT_EQ(b->Accumulate(1), 1);
  EXPECT_EQ(live_(), 2);

  // Interfaces of one object share its count.
  orv::IUnknown* unknown = nullptr;
  ASSERT_EQ(a->QueryInterface(orv::IID_IUnknown, reinterpret_cast<void**>(&unknown)), orv::S_OK);
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(a));
  // The count was 1 after creation and 2 after QueryInterface, so AddRef returns 3.
  EXPECT_EQ(a->AddRef(), 3u);
  EXPECT_EQ(a->Release(), 2u);
  EXPECT_EQ(unknown->Release(), 1u);
  // Two references are left, so no destructor has run yet.
  EXPECT_EQ(destroyed_(), destroyed_before);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(destroyed_(), destroyed_before + 1);
  EXPECT_EQ(b->Release(), 0u);
  EXPECT_EQ(destroyed_(), destroyed_before + 2);
  EXPECT_EQ(live_(), 0);
  // No object is alive and no lock is held, so the module may now be unloaded.
  EXPECT_EQ(can_unload_(), orv::S_OK);
}

TEST_F(ComTest, RefusedInterfacesLeaveNothingBehind) {
  Register();
  // An interface id that neither the object nor the factory serves.
  const GUID other = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  void* p = reinterpret_cast<void*>(1);
  // The factory makes an object, asks it for this id, and releases it, so the refusal leaves no
  // live object.
  EXPECT_EQ(Create(other, &p), orv::E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(live_(), 0);  // the object made for the question is gone again

  comtest::IAdder* a = nullptr;
  ASSERT_EQ(Create(comtest::kIidAdder, reinterpret_cast<void**>(&a)), orv::S_OK);
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(a->QueryInterface(other, &p), orv::E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(live_(), 0);

  // The factory decides about aggregation; this one declines.
  p = reinterpret_cast<void*>(1);
  // a is passed only as a non-null outer pointer, which asks for aggregation; the factory refuses
  // before it makes anything and clears p.
  EXPECT_EQ(orv::CoCreateInstance(comtest::kClsidAdder, reinterpret_cast<orv::IUnknown*>(a),
                                  orv::CLSCTX_INPROC_SERVER, comtest::kIidAdder, &p),
            orv::CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  // A null out pointer is refused with E_POINTER.
  EXPECT_EQ(orv::CoCreateInstance(comtest::kClsidAdder, nullptr, orv::CLSCTX_INPROC_SERVER, comtest::kIidAdder,
                                  nullptr),
            orv::E_POINTER);
}

TEST_F(ComTest, FailuresAreHresults) {
  // Differs from kClsidAdder only in the last hex digit of Data1, so only an exact class id
  // comparison in the module refuses it.
  const GUID elsewhere = {0x6A1F3C2F, 0x5B7E, 0x4D21, {0x9C, 0x0A, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C, 0x6D}};
  const std::string dir = ORV_TEST_MODULE_DIR;
  const std::string junk = (root() / "libjunk.so").string();
  // A few bytes of text that no loader accepts as a module.
  orvtest::WriteFileBytes(junk, {'n', 'o', 't', ' ', 'E', 'L', 'F'});
  struct {
    const char* name;
    const GUID* clsid;
    std::optional<std::string> path;  // none: not registered
    uint32_t context;
    HRESULT expect;
  } cases[] = {
      {"not registered", &comtest::kClsidAdder, std::nullopt, orv::CLSCTX_INPROC_SERVER, orv::REGDB_E_CLASSNOTREG},
      {"empty path", &comtest::kClsidAdder, "", orv::CLSCTX_INPROC_SERVER, orv::REGDB_E_CLASSNOTREG},
      {"no such module", &comtest::kClsidAdder, "/nonexistent/liborvnope.so", orv::CLSCTX_INPROC_SERVER,
       orv::CO_E_DLLNOTFOUND},
      {"not a module", &comtest::kClsidAdder, junk, orv::CLSCTX_INPROC_SERVER, orv::CO_E_DLLNOTFOUND},
      {"module without the entry point", &comtest::kClsidAdder, dir + "/liborvtestmod.so",
       orv::CLSCTX_INPROC_SERVER, orv::CO_E_ERRORINDLL},
      {"class the module does not serve", &elsewhere, dir + "/liborvcomtest.so", orv::CLSCTX_INPROC_SERVER,
       orv::CLASS_E_CLASSNOTAVAILABLE},
      {"out-of-process context only", &comtest::kClsidAdder, dir + "/liborvcomtest.so", 0x4,
       orv::REGDB_E_CLASSNOTREG},
  };
  // Every case starts unregistered, so a path left by an earlier case cannot leak into the next.
  for (const auto& c : cases) {
    // Unregistering a class that has no entry still returns S_OK, as the first case needs.
    ASSERT_EQ(orv::UnregisterInprocServer(*c.clsid), orv::S_OK);
    if (c.path) {
      ASSERT_EQ(orv::RegisterInprocServer(*c.clsid, *c.path), orv::S_OK);
    }
    void* p = reinterpret_cast<void*>(1);
    // The last case registers a real module but asks only for the context given in its name, so
    // the in-process entry is not used and the class counts as not registered.
    HRESULT hr = orv::CoCreateInstance(*c.clsid, nullptr, c.context, comtest::kIidAdder, &p);
    EXPECT_EQ(static_cast<uint32_t>(hr), static_cast<uint32_t>(c.expect)) << c.name;
    EXPECT_TRUE(orv::FAILED(hr)) << c.name;
    // Every failure leaves the out pointer null, whatever the cause.
    EXPECT_EQ(p, nullptr) << c.name;
  }
  // A failed load is not remembered: registering the right module afterwards works.
  ASSERT_EQ(orv::RegisterInprocServer(comtest::kClsidAdder, dir + "/liborvcomtest.so"), orv::S_OK);
  comtest::IAdder* a = nullptr;
  // The earlier failed loads do not stop this load from the right path.
  ASSERT_EQ(Create(comtest::kIidAdder, reinterpret_cast<void**>(&a)), orv::S_OK);
  EXPECT_EQ(a->Release(), 0u);
}

TEST_F(ComTest, RegistrationsAreReadWithTheStoresCaseRules) {
  // Written by hand in lower case, as other tools may; still found.
  auto key = orv::SettingsKey::Open(orv::Hive::kClassesRoot,
                                    "clsid\\{6a1f3c20-5b7e-4d21-9c0a-1e2f3a4b5c6d}\\inprocserver32");
  // The key names are written in lower case, yet creation below still finds the class, so lookups
  // ignore case.
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetString("", module_.path()));
  comtest::IAdder* a = nullptr;
  ASSERT_EQ(Create(comtest::kIidAdder, reinterpret_cast<void**>(&a)), orv::S_OK);
  EXPECT_EQ(a->Release(), 0u);
}

}  // namespace
