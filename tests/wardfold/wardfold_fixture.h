// A workstation (alice logged on, bob, carol) with a Wardfold folder under
// the test root, and helpers that read protected files back.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/labels/label_fixture.h"

namespace wardfoldtest {

using Bytes = std::vector<uint8_t>;

struct Seen {
  bool labelled = false;
  Bytes contents;             // plaintext (decrypted when labelled)
  std::set<std::string> users;  // user entries of the label, by name
  uint16_t method = 0;
  uint32_t dataOffset = 0;
};

// prefix, the number, suffix.
std::string Numbered(const char* prefix, int n, const char* suffix = "");

class WardfoldTest : public labeltest::LabelTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Folder() const { return folder_.string(); }
  std::string In(const std::string& name) const { return (folder_ / name).string(); }

  // Writes the folder's rule: these users (the current user is always in a
  // new label) and this method; adds the folder to the list.
  void SetRule(const std::vector<std::string>& users, uint16_t method, const std::string& folder = {});
  // Reads a file as its members would: decrypted with the current user's key.
  // Fails the test for a label that cannot be opened.
  Seen Look(const std::string& path);
  uint16_t ListState(const std::string& folder);

  std::filesystem::path folder_;
};

}  // namespace wardfoldtest
