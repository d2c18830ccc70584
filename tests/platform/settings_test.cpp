/*
 * Tests SettingsKey, a registry-like store where each Hive is a separate text file at
 * SettingsHivePath. Key paths use backslashes and, like value names, match without regard to case.
 * Open creates a key, while OpenExisting only finds one. The tests cover values that come back
 * byte for byte, removal of a subtree, several processes writing at once, and reading and
 * rewriting a file that has been damaged or filled with random bytes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace {

using orv::Hive;
using orv::SettingsKey;

class SettingsTest : public orvtest::RootTest {};

TEST_F(SettingsTest, KeyPathsIgnoreCaseAndTrailingSeparator) {
  auto a = SettingsKey::Open(Hive::kLocalMachine, "SOFTWARE\\QUORVANE\\ORVESSA\\VKR");
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->SetString("Product", "/x/"));
  auto b = SettingsKey::OpenExisting(Hive::kLocalMachine, "Software\\Quorvane\\Orvessa\\VKR\\");
  ASSERT_TRUE(b);
  // The read uses a different case and a trailing backslash in the path and a different case in
  // the value name, and still finds the value.
  EXPECT_EQ(b->QueryString("PRODUCT").value_or("?"), "/x/");
  // Other hives are separate files.
  EXPECT_FALSE(SettingsKey::OpenExisting(Hive::kCurrentUser, "Software\\Quorvane\\Orvessa\\VKR"));
}

TEST_F(SettingsTest, OpenCreatesOnlyThatKey) {
  // OpenExisting does not create anything, so the key is absent before Open.
  EXPECT_FALSE(SettingsKey::OpenExisting(Hive::kLocalMachine, "A\\B"));
  ASSERT_TRUE(SettingsKey::Open(Hive::kLocalMachine, "A\\B"));
  EXPECT_TRUE(SettingsKey::OpenExisting(Hive::kLocalMachine, "a\\b"));
  auto root = SettingsKey::Open(Hive::kLocalMachine, "A");
  ASSERT_TRUE(root);
  // The parent lists only B, in the case it was created with, and gaining a child gave it no
  // values.
  EXPECT_EQ(root->SubkeyNames(), std::vector<std::string>{"B"});
  EXPECT_TRUE(root->ValueNames().empty());
}

TEST_F(SettingsTest, ValuesRoundTripByteForByte) {
  auto key = SettingsKey::Open(Hive::kClassesRoot, "CLSID\\{0}\\InprocServer32");
  ASSERT_TRUE(key);
  const std::string texts[] = {"", "plain", "with \"quotes\" and \\back\\slashes\\",
                               "line\nbreak\ttab\r", "\x80\xe9\xff high bytes", std::string(5000, 'x')};
  for (const auto& t : texts) {
    // This uses the empty value name, and each SetString replaces the previous text. The texts
    // include quotes, backslashes, control characters, high bytes and a long run, all of which the
    // text file has to carry intact.
    ASSERT_TRUE(key->SetString("", t));
    EXPECT_EQ(key->QueryString("").value_or("<none>"), t);
  }
  // The explicit length keeps the leading zero byte. The newline and quote are characters that
  // also appear in the store's own record syntax.
  std::string bin("\x00\x01\xfe\xff\n\"", 6);
  ASSERT_TRUE(key->SetBinary("Blob", bin));
  auto v = key->Query("blob");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, orv::ValueType::kBinary);
  EXPECT_EQ(v->data, bin);
  EXPECT_FALSE(key->QueryString("Blob")) << "a binary value is not a string";
  EXPECT_TRUE(key->DeleteValue("BLOB"));
  EXPECT_FALSE(key->Query("Blob"));
  // A second delete reports false because the value is already gone.
  EXPECT_FALSE(key->DeleteValue("Blob"));
}

TEST_F(SettingsTest, DeleteTreeRemovesKeyAndChildrenOnly) {
  ASSERT_TRUE(SettingsKey::Open(Hive::kLocalMachine, "X\\Y\\Z"));
  ASSERT_TRUE(SettingsKey::Open(Hive::kLocalMachine, "X\\YZ"));
  auto y = SettingsKey::Open(Hive::kLocalMachine, "X\\Y");
  // X\YZ shares the text prefix X\Y, so this checks that the subtree is matched by whole key
  // names.
  ASSERT_TRUE(y && y->DeleteTree());
  EXPECT_FALSE(SettingsKey::OpenExisting(Hive::kLocalMachine, "X\\Y"));
  EXPECT_FALSE(SettingsKey::OpenExisting(Hive::kLocalMachine, "X\\Y\\Z"));
  EXPECT_TRUE(SettingsKey::OpenExisting(Hive::kLocalMachine, "X\\YZ"));
}

TEST_F(SettingsTest, ConcurrentWritersLoseNoUpdate) {
  constexpr int kProcs = 4, kValues = 40;
  std::vector<int> pids;
  for (int p = 0; p < kProcs; ++p) {
    // Each child writes 40 uniquely named values, spread over three keys by i % 3, and reopens the
    // key on every iteration while the other children do the same.
    pids.push_back(orvtest::StartChild([p] {
      for (int i = 0; i < kValues; ++i) {
        auto key = SettingsKey::Open(Hive::kLocalMachine, "Shared\\Key" + std::to_string(i % 3));
        std::string name = "p";
        name += std::to_string(p);
        name += 'v';
        name += std::to_string(i);
        if (!key || !key->SetString(name, std::to_string(i)))
          return 1;
      }
      return 0;
    }));
  }
  for (int pid : pids) EXPECT_EQ(orvtest::WaitChild(pid), 0);
  size_t total = 0;
  for (int k = 0; k < 3; ++k) {
    auto key = SettingsKey::OpenExisting(Hive::kLocalMachine, "Shared\\Key" + std::to_string(k));
    ASSERT_TRUE(key);
    total += key->ValueNames().size();
  }
  // With no lost update, the three keys hold 4 × 40 = 160 names between them.
  EXPECT_EQ(total, static_cast<size_t>(kProcs * kValues));
}

TEST_F(SettingsTest, DamagedStoreKeepsWhatCanBeRead) {
  auto key = SettingsKey::Open(Hive::kLocalMachine, "Good\\One");
  ASSERT_TRUE(key && key->SetString("A", "1"));
  ASSERT_TRUE(SettingsKey::Open(Hive::kLocalMachine, "Good\\Two")->SetString("B", "2"));
  std::string path = orv::SettingsHivePath(Hive::kLocalMachine);
  auto bytes = orvtest::ReadFileBytes(path);
  std::string text(bytes.begin(), bytes.end());
  // Garbage between the keys and a record cut off in the middle at the end.
  size_t second = text.find("[Good\\Two]");
  ASSERT_NE(second, std::string::npos);
  // Before the second key this inserts a string record whose quote never closes, followed by a
  // line of raw bytes. The appended record then stops partway through its value at end of file.
  text.insert(second, "s \"Broken\" \"unterminated\n\x01\x02\xff garbage\n");
  text += "s \"Cut\" \"half";
  orvtest::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));

  // Both keys can still be read on either side of the damage.
  EXPECT_EQ(SettingsKey::OpenExisting(Hive::kLocalMachine, "Good\\One")->QueryString("A").value_or(""), "1");
  EXPECT_EQ(SettingsKey::OpenExisting(Hive::kLocalMachine, "Good\\Two")->QueryString("B").value_or(""), "2");
  // A write keeps the readable keys and leaves the damaged original beside the store.
  ASSERT_TRUE(SettingsKey::Open(Hive::kLocalMachine, "Good\\Three")->SetString("C", "3"));
  EXPECT_EQ(SettingsKey::OpenExisting(Hive::kLocalMachine, "Good\\One")->QueryString("A").value_or(""), "1");
  EXPECT_EQ(SettingsKey::OpenExisting(Hive::kLocalMachine, "Good\\Two")->QueryString("B").value_or(""), "2");
  // Exactly one copy of the damaged file is kept in the registry folder under root(), named with
  // the hive's damaged- prefix.
  int kept = 0;
  for (auto& e : std::filesystem::directory_iterator(root() / "registry"))
    kept += e.path().filename().string().starts_with("HKLM.damaged-");
  EXPECT_EQ(kept, 1);
}

TEST_F(SettingsTest, ArbitraryBytesNeverCrashAReader) {
  std::string path = orv::SettingsHivePath(Hive::kLocalMachine);
  ASSERT_TRUE(SettingsKey::Open(Hive::kLocalMachine, "K"));
  // A fixed seed makes the 300 random inputs the same on every run.
  orvtest::TestRng rng(7);
  for (int i = 0; i < 300; ++i) {
    auto bytes = rng.Bytes(rng.Below(400));
    // Mix in structure so the parser gets past the first line now and then.
    std::string text = "ORVREG 1\n[K]\n" + std::string(bytes.begin(), bytes.end());
    orvtest::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    auto key = SettingsKey::OpenExisting(Hive::kLocalMachine, "K");
    // The intact header still yields key K. Only the absence of a crash is checked, so the results
    // below are discarded.
    ASSERT_TRUE(key);
    (void)key->ValueNames();
    (void)key->QueryString("x");
  }
}

}  // namespace
