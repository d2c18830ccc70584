// A workstation made through kernel creation on the test root, and helpers
// for logging on and off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/accounts/kernel_creation.h"
#include "tests/support/test_support.h"
#include "vkr/vkr.h"

namespace accountstest {

// The installation record, written field by field at its published offsets.
class InstallRecord {
 public:
  InstallRecord();
  InstallRecord& U16(size_t offset, uint16_t value);
  InstallRecord& Text(size_t offset, const std::string& text);
  InstallRecord& Bytes(size_t offset, const std::vector<uint8_t>& bytes);
  uint8_t* data() { return bytes_.data(); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A record for a workstation whose first user is ALICE with `password`,
// 384-bit keys, minimum length 4, no rules, lives 30/90 days.
InstallRecord DefaultRecord(const std::string& password = "alice-pw1");

class WorkstationTest : public orvtest::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the workstation from `record` (the default one when null).
  void Create(InstallRecord* record = nullptr);

  static tdVKRVALIDATE Logon(const std::string& name, const std::string& password, VKRBOOL* result = nullptr);
  static void Logoff();
  // Adds a user while the process is logged on; returns the status.
  static tdVKRVALIDATE Add(const std::string& name, uint16_t user_class, const std::string& password,
                           uint32_t rights = 0, tdVKRUSER* out = nullptr);
  static tdVKRVALIDATE ChangePassword(const std::string& old_password, const std::string& new_password);
  // The workstation configuration the session holds (in memory only).
  static tdVKRWSCONFIG& Policy();
  std::string File(const std::string& name) const;
};

}  // namespace accountstest
