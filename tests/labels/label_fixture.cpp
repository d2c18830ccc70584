/*
 * Helpers for the label tests that deliberately avoid the library's own format code. They read and
 * write whole files as bytes, and compute a label's signed digest from fixed offsets with
 * OpenSSL's MD5. Handle ties a caller's label handle to VKRLabelConstructor and
 * VKRLabelDestructor. NewLabelledFile goes through the library's New, Info and Write calls, then
 * places the contents at the data offset the label reports. OpenSslKey re-encodes a key as BER so
 * OpenSSL can check what the library produced.
 */
#include "tests/labels/label_fixture.h"

#include <openssl/md5.h>

#include <fstream>
#include <iterator>

#include "core/crypto/der.h"
#include "core/storage/databases.h"

namespace labeltest {

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReferenceDigest(const Bytes& file) {
  // The file must hold the whole label. The signature length at offset 4 places the ACL, and the
  // length at 306 sizes it: a 64-byte signature puts the ACL at byte 726.
  Bytes signed_part(file.begin(), file.begin() + 662);
  std::fill(signed_part.begin(), signed_part.begin() + 6, 0);
  const size_t acl_at = 662 + U16(file, 4);
  signed_part.insert(signed_part.end(), file.begin() + static_cast<long>(acl_at),
                     file.begin() + static_cast<long>(acl_at + U16(file, 306)));
  Bytes d(16);
  MD5(signed_part.data(), signed_part.size(), d.data());
  return d;
}

Handle::Handle(const std::string& path) {
  // snprintf cuts a path too long for the field and always terminates it.
  std::snprintf(file.szFileName, sizeof file.szFileName, "%s", path.c_str());
  // -1 marks no open descriptor, so the library goes by the file name.
  // ReadAndWriteThroughAnOpenDescriptor replaces it.
  file.hFile = -1;
  EXPECT_EQ(VKRLabelConstructor(&file, &v), 1);
}

Handle::~Handle() {
  tdVKRVALIDATE d{};
  VKRLabelDestructor(&file, &d);
}

void LabelTest::SetUp() {
  WorkstationTest::SetUp();
  bob_ = MakeUser("bob", VKR_CLASS_SECONDARY, 0x42, &bob_key_);
  carol_ = MakeUser("carol", VKR_CLASS_SECONDARY, 0x43, &carol_key_);
  vkr::UserDatabase().SaveUser(bob_);
  vkr::UserDatabase().SaveUser(carol_);
}

std::string LabelTest::NewLabelledFile(const std::string& name, const Bytes& contents) {
  const std::string path = Path(name);
  // The file must exist before a label is written into it, so an empty one is created first.
  WriteAll(path, {});
  Handle h(path);
  EXPECT_EQ(VKRLabelNew(&h.file, &h.v), 1) << h.v.iReturn;
  tdVKRLABELINFO info{};
  EXPECT_EQ(VKRLabelInfo(&h.file, &info, &h.v), 1);
  EXPECT_EQ(VKRLabelWrite(&h.file, &h.v), 1) << h.v.iReturn;
  Bytes file = ReadAll(path);
  // Cuts or zero-pads the written label to its data offset, so the contents start exactly where
  // the header says.
  file.resize(info.ulDataOffset, 0);
  file.insert(file.end(), contents.begin(), contents.end());
  WriteAll(path, file);
  return path;
}

rsatest::Rsa LabelTest::OpenSslKey(const vkr::crypto::RsaKeyHandle& key) const {
  return rsatest::RsaFromPrivateBer(vkr::crypto::EncodePrivateKeyBer(*key));
}

}  // namespace labeltest
