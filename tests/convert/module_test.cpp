// The converter as the core meets it: a module registered by class
// identifier, created through the object layer, and old records in live
// databases read through it.
#include <gtest/gtest.h>

#include <algorithm>

#include "convert/src/record_convert.h"
#include "core/storage/convert_interface.h"
#include "core/storage/databases.h"
#include "platform/com.h"
#include "platform/module.h"
#include "tests/convert/old_records.h"
#include "tests/storage/workstation.h"

namespace convtest {
namespace {

// Loads the module from the build tree and registers it in the test root.
void RegisterModule(orv::Module& module) {
  // The module is loaded by file name from the ORV_CONV_MODULE_DIR build directory, and the load
  // error text is printed if that fails.
  ASSERT_TRUE(module.Load("ORVCONV.DLL", ORV_CONV_MODULE_DIR)) << module.error();
  // Registration is what lets CoCreateInstance resolve CLSID_VKRConvert to this module; the caller
  // owns the Module, so it stays loaded after this helper returns.
  auto register_server = module.Function<int32_t (*)()>("DllRegisterServer");
  ASSERT_TRUE(register_server);
  ASSERT_EQ(register_server(), orv::S_OK);
}

class ConvertModuleTest : public orvtest::RootTest {};

TEST_F(ConvertModuleTest, RegisteredClassMakesObjectsThatConvert) {
  orv::Module module;
  void* raw = nullptr;
  // Before registration the class is unknown, so creation fails with REGDB_E_CLASSNOTREG.
  EXPECT_EQ(orv::CoCreateInstance(vkr::CLSID_VKRConvert, nullptr, orv::CLSCTX_INPROC_SERVER, vkr::IID_IVKRConvert,
                                  &raw),
            orv::REGDB_E_CLASSNOTREG);
  RegisterModule(module);
  // Registration stores the path of the loaded module itself as the class's in-process server.
  EXPECT_EQ(orv::InprocServerPath(vkr::CLSID_VKRConvert), module.path());
  auto can_unload = module.Function<int32_t (*)()>("DllCanUnloadNow");
  ASSERT_TRUE(can_unload);
  // With no object alive the module may be unloaded; once the instance below exists it must answer
  // S_FALSE.
  EXPECT_EQ(can_unload(), orv::S_OK);

  ASSERT_EQ(orv::CoCreateInstance(vkr::CLSID_VKRConvert, nullptr, orv::CLSCTX_INPROC_SERVER, vkr::IID_IVKRConvert,
                                  &raw),
            orv::S_OK);
  auto* converter = static_cast<vkr::IVKRConvert*>(raw);
  EXPECT_EQ(can_unload(), orv::S_FALSE);
  void* other = nullptr;
  // The object refuses the class-factory interface and sets the out pointer to null.
  EXPECT_EQ(converter->QueryInterface(orv::IID_IClassFactory, &other), orv::E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  // Each slot reaches its own record method.
  Bytes in(8192, 0), out(8192, 0), want(8192, 0);
  // The old mini record sits at the start of an 8192-byte zero buffer, the way the core hands
  // records over.
  const Bytes mini = OldMini("BOB");
  std::copy(mini.begin(), mini.end(), in.begin());
  uint16_t size = 8192, want_size = 8192;
  // Calling through the interface and calling ConvertRecord directly on the same input must give
  // equal bytes and sizes, so the mini slot reaches the mini conversion.
  ASSERT_EQ(converter->ConvertMiniRecord(8192, in.data(), &size, out.data()), orv::S_OK);
  ASSERT_EQ(orvconv::ConvertRecord(orvconv::RecordKind::kMini, 8192, in.data(), &want_size, want.data()), orv::S_OK);
  EXPECT_EQ(out, want);
  EXPECT_EQ(size, want_size);
  // The first call overwrote size with the converted length, so it is reset to the full capacity.
  size = 8192;
  // A mini record passed to any of the other record methods is refused by its class.
  EXPECT_EQ(converter->ConvertUserRecord(8192, in.data(), &size, out.data()), vkr::VKRCONV_E_WRONGCLASS);
  EXPECT_EQ(converter->ConvertConfigRecord(8192, in.data(), &size, out.data()), vkr::VKRCONV_E_WRONGCLASS);
  EXPECT_EQ(converter->ConvertDeleteListRecord(8192, in.data(), &size, out.data()), vkr::VKRCONV_E_WRONGCLASS);
  EXPECT_EQ(converter->ConvertHistoryRecord(8192, in.data(), &size, out.data()), vkr::VKRCONV_E_WRONGCLASS);
  // A null source folder is rejected with E_POINTER before any file is touched.
  EXPECT_EQ(converter->ConvertAllFiles(0, nullptr, 0, "x/"), orv::E_POINTER);
  // Folder paths are passed with a trailing slash.
  const std::string dir = root().string() + "/";
  EXPECT_EQ(converter->ConvertAllFiles(0, dir.c_str(), 0, dir.c_str()), vkr::VKRCONV_E_FILE);  // no files

  // Release returning 0 means this was the only reference, after which DllCanUnloadNow answers
  // S_OK again.
  EXPECT_EQ(converter->Release(), 0u);
  EXPECT_EQ(can_unload(), orv::S_OK);

  auto unregister = module.Function<int32_t (*)()>("DllUnregisterServer");
  ASSERT_TRUE(unregister);
  // Unregistering removes the class, so creation fails just as it did before registration.
  EXPECT_EQ(unregister(), orv::S_OK);
  EXPECT_EQ(orv::CoCreateInstance(vkr::CLSID_VKRConvert, nullptr, orv::CLSCTX_INPROC_SERVER, vkr::IID_IVKRConvert,
                                  &raw),
            orv::REGDB_E_CLASSNOTREG);
}

TEST_F(ConvertModuleTest, ExportsOnlyItsEntryPoints) {
  orv::Module module;
  ASSERT_TRUE(module.Load("ORVCONV.DLL", ORV_CONV_MODULE_DIR)) << module.error();
  auto names = orvtest::ExportedNames(module.path());
  // The export list comes from the nm tool; without it the test is skipped rather than failed.
  if (!names) GTEST_SKIP() << "nm is not available";
  std::vector<std::string> want = {"DllCanUnloadNow",   "DllGetClassObject",      "DllRegisterServer",
                                   "DllUnregisterServer", "OrvConvConvertSet",    "OrvConvDatabaseFolders",
                                   "OrvConvSetFileName"};
  std::vector<std::string> got;
  // Names beginning with Dll or OrvConv, and every name without an underscore, are kept. Other
  // underscored names are ignored, so any extra plain or prefixed export makes the sorted list
  // differ from want.
  for (const auto& n : *names)
    if (n.rfind("Dll", 0) == 0 || n.rfind("OrvConv", 0) == 0 || n.find('_') == std::string::npos) got.push_back(n);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

// Old records in the databases of a live workstation.
class OldRecordsInTheCoreTest : public storagetest::WorkstationTest {
 protected:
  // Replaces the live record of `name` in `db` by its version-1.6 form.
  static void MakeOld(vkr::CVKRDB& db, const std::string& name, Bytes (*downgrade)(const Bytes&)) {
    uint32_t offset = 0;
    // The record must already be live; the slot offset found here is where the old form replaces
    // it.
    ASSERT_TRUE(db.FindByName(name, &offset));
    Bytes slot(8192);
    db.ReadRecord(slot.data(), offset);
    // The 32-bit data length at slot offset 4 trims the 8192-byte read down to the record itself
    // before it is downgraded.
    slot.resize(Get32(slot, 4));
    Bytes old = downgrade(slot);
    // Deleting first leaves a single record under this name once the old form is added.
    db.DeleteAt(offset);
    db.AddRecord(old.data());
  }
};

TEST_F(OldRecordsInTheCoreTest, UserAndMiniRecordsOfVersion16AreReadThroughTheModule) {
  orv::Module module;
  RegisterModule(module);
  vkr::CVKRUser bob = MakeUser("bob", 4003, 0x42);
  // The values set through W(2) and W(5) are compared after the round trip below.
  bob.W(2) = {1, 2, 3, 4, 5, 6, 7, 8};
  bob.W(5) = {9, 9, 9};
  vkr::UserDatabase().SaveUser(bob);
  vkr::MiniDatabase().SaveMini(bob);
  MakeOld(vkr::UserDatabase(), "bob", DowngradeUser);
  MakeOld(vkr::MiniDatabase(), "bob", DowngradeMini);

  uint32_t offset = 0;
  ASSERT_TRUE(vkr::UserDatabase().FindByName("bob", &offset)) << "the cache holds the old record's keys";
  Bytes slot(8192);
  vkr::UserDatabase().ReadRecord(slot.data(), offset);
  // Offset 16 holds the minor version, so 6 shows the stored bytes are still old, and any current
  // data read back has come through the converter.
  ASSERT_EQ(Get16(slot, 16), 6) << "the file holds version 1.6";

  vkr::CVKRUser back;
  back.SetName("bob");
  vkr::UserDatabase().ReadUser(back, true);
  EXPECT_EQ(back.m_userId, bob.m_userId);
  EXPECT_EQ(back.m_class.Get(), 4003);
  EXPECT_EQ(back.m_description.Get(), "user bob");
  EXPECT_EQ(back.m_publicKey, bob.m_publicKey);
  EXPECT_EQ(back.W(2), bob.W(2));
  EXPECT_EQ(vkr::UserDatabase().PublicKeyForName("bob"), bob.m_publicKey);

  vkr::CVKRUser mini;
  vkr::MiniDatabase().ReadMini("bob", mini);
  EXPECT_EQ(mini.m_userId, bob.m_userId);
  EXPECT_EQ(mini.W(2), bob.W(2));
  EXPECT_EQ(mini.W(5), bob.W(5));
  // The kernel reports that the converter was used for the reads above.
  EXPECT_TRUE(vkr::Kernel().ConverterUsed());
}

}  // namespace
}  // namespace convtest
