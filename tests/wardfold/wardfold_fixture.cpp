/*
 * Implements the Wardfold fixture: a fresh folder under the root for each test, writing a folder
 * rule, reading a protected file back to plaintext, and finding a folder's state in the secure
 * directory list. SetRule adds the folder to the list and writes its rule, which passes over the
 * folder need. Look parses the label for its users, method and keys, then decrypts the data
 * through the crypto stream calls in 4096-byte chunks.
 */
#include "tests/wardfold/wardfold_fixture.h"

#include <cstdio>
#include <cstring>

#include "core/crypto/crypt_stream.h"
#include "core/labels/label.h"
#include "core/storage/databases.h"
#include "core/wardfold/never_encrypt.h"
#include "platform/text_case.h"

namespace wardfoldtest {

std::string Numbered(const char* prefix, int n, const char* suffix) {
  char b[300];
  // snprintf cuts off anything past 299 characters.
  std::snprintf(b, sizeof b, "%s%d%s", prefix, n, suffix);
  return b;
}

void WardfoldTest::SetUp() {
  LabelTest::SetUp();
  // Any driver connection and cached never-encrypt list left from before are dropped.
  SKClose();
  vkr::neverenc::ShutdownList();
  folder_ = root() / "folder";
  std::filesystem::create_directory(folder_);
}

void WardfoldTest::TearDown() {
  vkr::neverenc::ShutdownList();
  // Rule files are read-only; the root's removal needs them writable.
  std::error_code ec;
  // Errors collect in ec and are ignored, so teardown goes on regardless.
  for (auto& e : std::filesystem::recursive_directory_iterator(root(), ec)) {
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
  }
  LabelTest::TearDown();
}

void WardfoldTest::SetRule(const std::vector<std::string>& users, uint16_t method, const std::string& folderIn) {
  const std::string folder = folderIn.empty() ? Folder() : folderIn;
  labeltest::Handle h;
  ASSERT_EQ(VKRLabelNew(&h.file, &h.v), 1) << h.v.iReturn;
  ASSERT_EQ(VKRLabelSetType(&h.file, VKR_LABEL_RULE, &h.v), 1);
  for (const std::string& u : users) {
    tdVKRVALIDATE v{};
    // A duplicate is accepted because the current user is already in a new label; any other
    // failure fails the test.
    if (!VKRLabelUserAdd(&h.file, u.c_str(), &v)) {
      ASSERT_EQ(v.iReturn, VKR_DUPLICATE) << u;
    }
  }
  ASSERT_EQ(VKRLabelSetEncryption(&h.file, method, &h.v), 1);
  CVKRSecureDirectoryList list;
  tdVKRVALIDATE v{};
  // The folder joins the secure directory list before its rule is written.
  ASSERT_EQ(list.Add(folder.c_str(), &v, 0), 1) << v.iReturn;
  ASSERT_EQ(VKRFolderWriteRule(folder.c_str(), &h.file, &h.v), 1) << h.v.iReturn;
}

Seen WardfoldTest::Look(const std::string& path) {
  Seen seen;
  Bytes raw = labeltest::ReadAll(path);
  // A file under 662 bytes, or without the label text at offset 6, counts as plain, and its raw
  // bytes are returned.
  if (raw.size() < 662 || std::memcmp(raw.data() + 6, "Quorvane RAZOVU", 16) != 0) {
    seen.contents = raw;
    return seen;
  }
  seen.labelled = true;
  vkr::CVKRLabel label;
  label.Read(path, -1);
  for (const auto& e : label.Entries()) {
    if (e.type == VKR_ACL_USER) seen.users.insert(orv::ToLower(vkr::UserDatabase().NameForIdentifier(e.id)));
  }
  seen.method = label.Header().method;
  seen.dataOffset = label.Header().dataOffset;
  auto keys = label.Keys();
  tdVKRCRYPT b{};
  b.iMethod = seen.method;
  b.iDirection = 0;
  // The first 16 key bytes are the key and the bytes after them the IV.
  b.pKey = keys.data();
  b.iKeyLength = 16;
  b.pIV = keys.data() + 16;
  vkr::crypto::CryptoInit(b);
  for (size_t at = seen.dataOffset; at < raw.size();) {
    // Chunks of at most 4096 bytes fit the 16-bit input length, and the output buffer has 64 bytes
    // to spare.
    const size_t n = std::min<size_t>(4096, raw.size() - at);
    uint8_t out[4096 + 64];
    b.pInput = raw.data() + at;
    b.iInputLength = static_cast<uint16_t>(n);
    b.pOutput = out;
    size_t made = vkr::crypto::CryptoUpdate(b, sizeof out);
    seen.contents.insert(seen.contents.end(), out, out + made);
    at += n;
  }
  uint8_t tail[64];
  b.pOutput = tail;
  // Final flushes what the stream held back into the tail.
  size_t made = vkr::crypto::CryptoFinal(b, sizeof tail);
  seen.contents.insert(seen.contents.end(), tail, tail + made);
  return seen;
}

uint16_t WardfoldTest::ListState(const std::string& folder) {
  CVKRSecureDirectoryList list;
  char l[261], s[261];
  uint16_t state = 0xFFFF;
  tdVKRVALIDATE v{};
  for (bool more = list.GetFirst(l, s, &state, &v); more; more = list.GetNext(l, s, &state, &v)) {
    if (folder == l) return state;
  }
  // 0xFFFF marks a folder that is not on the list.
  return 0xFFFF;
}

}  // namespace wardfoldtest
