// A small database class and signer for exercising the record file layer.
#pragma once

#include <cstring>
#include <string>

#include "core/crypto/md5.h"
#include "core/base/exception.h"
#include "core/session/kernel.h"
#include "core/storage/db.h"
#include "core/storage/record_signer.h"
#include "tests/support/test_support.h"

namespace storagetest {

// Payload: name (100), identifier (20), u32 id, then free bytes.
class TestDb : public vkr::CVKRDB {
 public:
  TestDb(std::string file, bool cached) : file_(std::move(file)), cached_(cached) {}
  std::string GetClassName() const override { return "CTestDb"; }
  std::string GetFilePath() const override { return vkr::Kernel().ProductDirectory() + file_; }
  std::string KeyName(const uint8_t* slot) const override;
  vkr::UserIdentifier KeyUuid(const uint8_t* slot) const override;
  uint32_t KeyId(const uint8_t* slot) const override;
  bool UsesSharedCache() const override { return cached_; }
  std::vector<uint8_t> MakeCacheEntry(const uint8_t* slot) override;
  uint16_t RecordClass() const override { return 3001; }
  const char* CacheSuffix() const override { return cached_ ? "USR" : nullptr; }

  // Composes, signs and stores a record: update when the name exists, else add.
  void Save(const std::string& name, uint32_t id, size_t extra = 0, uint8_t fill = 0);
  // Composes a signed record in Record() without storing it.
  void Compose(const std::string& name, uint32_t id, size_t extra, uint8_t fill);

 private:
  std::string file_;
  bool cached_;
};

// Signs with an MD5 over the signer's name and the data: enough to tell a
// changed record or a different signer, which is what the layer checks.
class FakeSigner : public vkr::RecordSigner {
 public:
  std::string name = "ALICE";
  vkr::SignerIdentity Identity() override;
  std::vector<uint8_t> Sign(std::span<const uint8_t> data) override;
  void Verify(std::string_view signer, std::span<const uint8_t> data, std::span<const uint8_t> sig) override;
  static std::vector<uint8_t> Mac(std::string_view signer, std::span<const uint8_t> data);
};

// Starts a session on the test root (for the shared state) and installs the signer.
class StorageTest : public orvtest::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string PathOf(const std::string& file) const { return (root() / file).string(); }
  FakeSigner signer_;
};

}  // namespace storagetest
