// A workstation on the test root: the five databases created, a primary
// user with a real (small) key pair logged on and stored in the user database.
#pragma once

#include "core/crypto/rsa_key.h"
#include "core/session/kernel.h"
#include "core/storage/databases.h"
#include "tests/support/test_support.h"

namespace storagetest {

class WorkstationTest : public orvtest::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A user of the workstation with its own key pair (not stored).
  static vkr::CVKRUser MakeUser(const std::string& name, uint16_t user_class, uint8_t id_byte,
                                vkr::crypto::RsaKeyHandle* private_key = nullptr);
  // Logs `user` on in this process with its keys.
  static void LogOn(const vkr::CVKRUser& user, const vkr::crypto::RsaKeyHandle& private_key);

  vkr::CVKRUser alice_;
  vkr::crypto::RsaKeyHandle alice_key_;
};

}  // namespace storagetest
