/*
 * Supplies a record database with a fixed payload layout and a signer that tests install for the
 * record file layer. TestDb reads the key fields (name, 20-byte identifier, numeric id) from fixed
 * offsets after kPayload, builds shared-cache entries from them and composes signed records that
 * Save adds or updates by name. FakeSigner's signatures are an MD5 over signer name plus data, so
 * Verify can recompute them. StorageTest sets the test root before VKRInit and installs the signer
 * afterwards; TearDown undoes these steps in reverse order.
 */
#include "tests/storage/test_db.h"

#include "core/base/coding.h"

namespace storagetest {

using namespace vkr::dbfmt;

std::string TestDb::KeyName(const uint8_t* slot) const { return vkr::LoadFixedText(slot + kPayload, 100); }

vkr::UserIdentifier TestDb::KeyUuid(const uint8_t* slot) const {
  vkr::UserIdentifier id;
  std::memcpy(id.data(), slot + kPayload + 100, 20);
  return id;
}

uint32_t TestDb::KeyId(const uint8_t* slot) const { return vkr::LoadLE32(slot + kPayload + 120); }

// The entry is the 120 bytes of name and identifier, a little-endian length of 3, then the three
// bytes "KEY": 125 bytes in all.
std::vector<uint8_t> TestDb::MakeCacheEntry(const uint8_t* slot) {
  std::vector<uint8_t> e(122 + 3, 0);
  std::memcpy(e.data(), slot + kPayload, 120);
  vkr::StoreLE16(e.data() + 120, 3);
  std::memcpy(e.data() + 122, "KEY", 3);
  return e;
}

void TestDb::Compose(const std::string& name, uint32_t id, size_t extra, uint8_t fill) {
  // The record is 124 bytes of fixed fields plus extra fill bytes; for example, extra 8 gives 132
  // bytes.
  uint8_t* p = BeginRecord(124 + extra);
  vkr::StoreFixedText(p, 100, name);
  // Every identifier byte is the low byte of id, so ids 1 and 257 share an identifier.
  std::memset(p + 100, static_cast<int>(id & 0xFF), 20);
  vkr::StoreLE32(p + 120, id);
  std::memset(p + 124, fill, extra);
  SignRecord(Record());
}

void TestDb::Save(const std::string& name, uint32_t id, size_t extra, uint8_t fill) {
  Compose(name, id, extra, fill);
  uint32_t offset;
  // When a record with this name is found, its offset is written into the composed record at
  // kOwnOffset before UpdateRecord, so the existing slot is replaced rather than a second record
  // added.
  if (FindByName(name, &offset)) {
    vkr::StoreLE32(Record() + kOwnOffset, offset);
    UpdateRecord(Record());
  } else {
    AddRecord(Record());
  }
}

vkr::SignerIdentity FakeSigner::Identity() {
  vkr::SignerIdentity who;
  who.name = name;
  who.id.fill(0xA1);
  who.text = "signer text";
  return who;
}

std::vector<uint8_t> FakeSigner::Mac(std::string_view signer, std::span<const uint8_t> data) {
  vkr::crypto::Md5 md5;
  md5.Update(signer.data(), signer.size());
  md5.Update(data);
  std::vector<uint8_t> out(16);
  md5.Final(out.data());
  return out;
}

std::vector<uint8_t> FakeSigner::Sign(std::span<const uint8_t> data) { return Mac(name, data); }

void FakeSigner::Verify(std::string_view signer, std::span<const uint8_t> data, std::span<const uint8_t> sig) {
  // The signer "GONE" fails before any MAC is compared; a wrong or wrong-length signature raises
  // VKR_RSA with detail 1.
  if (signer == "GONE") vkr::Raise(VKR_RSA);  // no longer a user here
  auto expect = Mac(signer, data);
  if (sig.size() != expect.size() || std::memcmp(sig.data(), expect.data(), expect.size()) != 0)
    vkr::Raise(VKR_RSA, 1);
}

void StorageTest::SetUp() {
  // The root must be set before VKRInit so the directories and shared state are created under the
  // temporary directory.
  orvtest::RootTest::SetUp();
  tdVKRVALIDATE v{};
  VKRInit(&v);  // no databases plugged in: only the directories and the shared state
  vkr::InstallRecordSigner(&signer_);
}

void StorageTest::TearDown() {
  // Both hooks are cleared before VKRTerm so no later test sees this fixture's signer.
  vkr::InstallRecordSigner(nullptr);
  vkr::InstallRecordConverter(nullptr);
  tdVKRVALIDATE v{};
  VKRTerm(&v);
  orvtest::RootTest::TearDown();
}

}  // namespace storagetest
