/*
 * Builds a workstation for tests: a fresh root, an initialized session, the five databases created
 * and reopened, and a primary user, alice, logged on and saved. MakeUser gives each user an RSA
 * key pair taken from a process-wide cache keyed by name, and LogOn hands that user and key to the
 * kernel. SetUp has to log alice on before the databases are created, and TearDown ends the
 * session before clearing the user and removing the root.
 */
#include "tests/storage/workstation.h"

#include <map>

#include "core/crypto/der.h"
#include "core/crypto/random.h"
#include "core/crypto/rsa_keygen.h"

namespace storagetest {

namespace {
// Key pairs are made once per name: generating them is the slow part.
vkr::crypto::RsaKeyHandle KeyFor(const std::string& name) {
  // The map lives for the whole process, so tests that use the same name share one key pair;
  // operator[] inserts an empty handle the first time, which triggers generation.
  static std::map<std::string, vkr::crypto::RsaKeyHandle> keys;
  auto& key = keys[name];
  if (!key) key = vkr::crypto::GenerateRsaKey(512, vkr::crypto::SessionRandom());
  return key;
}
}  // namespace

vkr::CVKRUser WorkstationTest::MakeUser(const std::string& name, uint16_t user_class, uint8_t id_byte,
                                        vkr::crypto::RsaKeyHandle* private_key) {
  vkr::CVKRUser user;
  user.SetName(name);
  user.m_description.Set("user " + name);
  user.m_userId.bytes.fill(id_byte);
  user.m_class.Set(user_class);
  user.m_creation.Set(3501);
  vkr::crypto::RsaKeyHandle key = KeyFor(name);
  // Only the BER-encoded public key is kept in the user; the private handle goes back through
  // private_key when the caller asks for it.
  user.m_publicKey = vkr::crypto::EncodePublicKeyBer(*key);
  if (private_key) *private_key = key;
  return user;
}

void WorkstationTest::LogOn(const vkr::CVKRUser& user, const vkr::crypto::RsaKeyHandle& private_key) {
  // The same handle serves as both keys passed to SetCurrentUser.
  vkr::Kernel().SetCurrentUser(user, private_key, private_key);
}

void WorkstationTest::SetUp() {
  orvtest::RootTest::SetUp();
  tdVKRVALIDATE v{};
  // A nonzero result means databases were already found under the fresh root.
  ASSERT_EQ(VKRInit(&v), 0) << "no databases yet";
  alice_ = MakeUser("alice", 4002, 0x41, &alice_key_);
  LogOn(alice_, alice_key_);
  vkr::CVKRKernel& k = vkr::Kernel();
  for (auto kind : {vkr::DatabaseKind::kConfig, vkr::DatabaseKind::kUser, vkr::DatabaseKind::kMini,
                    vkr::DatabaseKind::kHistory, vkr::DatabaseKind::kDeleteList}) {
    auto* db = dynamic_cast<vkr::CVKRDB*>(k.Database(kind));
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->Create(&v));
  }
  // alice is saved only after the user database exists, so her record lands in the created file.
  vkr::UserDatabase().SaveUser(alice_);
  // A created file keeps other writers out until it is opened again.
  for (auto kind : {vkr::DatabaseKind::kConfig, vkr::DatabaseKind::kUser, vkr::DatabaseKind::kMini,
                    vkr::DatabaseKind::kHistory, vkr::DatabaseKind::kDeleteList}) {
    auto* db = dynamic_cast<vkr::CVKRDB*>(k.Database(kind));
    // Each file is closed and opened again, so later writers are not kept out by the file still
    // being open as created.
    db->Close(&v);
    ASSERT_TRUE(db->Open(&v));
  }
}

void WorkstationTest::TearDown() {
  tdVKRVALIDATE v{};
  VKRTerm(&v);
  vkr::Kernel().ClearCurrentUser();
  orvtest::RootTest::TearDown();
}

}  // namespace storagetest
