// A workstation with three users (alice logged on, bob, carol) and helpers
// that read labels from the published byte offsets, independently of the
// library's own format code, with OpenSSL as the reference for MD5 and RSA.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/crypto/rsa_oracle.h"
#include "tests/storage/workstation.h"
#include "vkr/vkr.h"

namespace labeltest {

using Bytes = std::vector<uint8_t>;

inline uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
inline uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }
inline void Put16(Bytes& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

Bytes ReadAll(const std::string& path);
void WriteAll(const std::string& path, const Bytes& bytes);

// MD5 (OpenSSL) over the header with bytes 0-5 zeroed, then the ACL block.
Bytes ReferenceDigest(const Bytes& file);

// One caller's label handle, constructed and destroyed with the object.
struct Handle {
  explicit Handle(const std::string& path = {});
  ~Handle();
  tdVKRFILE file{};
  tdVKRVALIDATE v{};
};

class LabelTest : public storagetest::WorkstationTest {
 protected:
  void SetUp() override;

  std::string Path(const std::string& name) const { return (root() / name).string(); }
  // A file holding `contents`, labelled with a new label of alice's.
  std::string NewLabelledFile(const std::string& name, const Bytes& contents = {});
  rsatest::Rsa OpenSslKey(const vkr::crypto::RsaKeyHandle& key) const;

  vkr::CVKRUser bob_, carol_;
  vkr::crypto::RsaKeyHandle bob_key_, carol_key_;
};

}  // namespace labeltest
