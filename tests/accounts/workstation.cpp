/*
 * Builds installation records byte by byte and wraps the workstation calls the account tests use.
 * Create passes the data() of a DefaultRecord, or of a caller's record, to VKRCreateNewKernel.
 * SetUp resets the clock shift and runs VKRInit on the empty root. TearDown logs off, terminates,
 * and clears the current user, so no session outlives a test. Logon, Add and ChangePassword copy
 * strings into zero-filled fixed-size fields, cut to the field's size, and hand back the
 * validation block the call filled.
 */
#include "tests/accounts/workstation.h"

#include <cstring>

#include "core/accounts/accounts_host.h"
#include "core/base/coding.h"
#include "core/session/kernel.h"
#include "platform/clock.h"

namespace accountstest {

// The record starts as kSize zero bytes, so any field never written reads as zero.
InstallRecord::InstallRecord() : bytes_(vkr::install::kSize, 0) {}

InstallRecord& InstallRecord::U16(size_t offset, uint16_t value) {
  vkr::StoreLE16(bytes_.data() + offset, value);
  return *this;
}

// Copies exactly text.size() bytes and adds no terminator; the zero fill ends shorter strings.
InstallRecord& InstallRecord::Text(size_t offset, const std::string& text) {
  std::memcpy(bytes_.data() + offset, text.data(), text.size());
  return *this;
}

InstallRecord& InstallRecord::Bytes(size_t offset, const std::vector<uint8_t>& bytes) {
  std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
  return *this;
}

InstallRecord DefaultRecord(const std::string& password) {
  using namespace vkr::install;
  InstallRecord r;
  r.Text(kFirstName, "alice").Text(kFirstPassword, password);
  r.U16(kMinLength, 4).U16(kMaxLife, 90).U16(kMinLife, 30).U16(kHistory, 3);
  r.U16(kRights, VKR_RIGHT_SET_PASSWORD).U16(kGuestLogons, 0).U16(kKeySize, 384);
  r.U16(kTimeout, 10).U16(kCaseSensitive, 1).U16(kAuditing, 1);
  // Message slots lie kMessageSize apart, so index 5 holds the sixth message.
  r.Text(kMessages, "Welcome").Text(kMessages + 5 * kMessageSize, "Sixth message");
  r.Text(kConfigText, "configuration text");
  return r;
}

// VKRInit runs before any kernel exists, and its result is ignored; the databases appear only when
// Create runs.
void WorkstationTest::SetUp() {
  orvtest::RootTest::SetUp();
  orv::ResetClockShift();
  tdVKRVALIDATE v{};
  VKRInit(&v);  // no databases yet: 0
}

// Logs off before VKRTerm, then clears the current user and the clock shift, so neither reaches
// the next test.
void WorkstationTest::TearDown() {
  tdVKRVALIDATE v{};
  VKRUserLogoff(&v);
  VKRTerm(&v);
  vkr::Accounts().ClearCurrentUser();
  orv::ResetClockShift();
  orvtest::RootTest::TearDown();
}

// A failing ASSERT here returns from Create only; the calling test continues.
void WorkstationTest::Create(InstallRecord* record) {
  InstallRecord fallback = DefaultRecord();
  if (!record) record = &fallback;
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRCreateNewKernel(record->data(), &v), 1) << v.iReturn << "/" << v.iReason;
}

// Returns the validation block whatever happened, so callers can tell VKR_PWCHANGE from plain
// success. The boolean is written only when asked for.
tdVKRVALIDATE WorkstationTest::Logon(const std::string& name, const std::string& password, VKRBOOL* result) {
  tdVKRLOGON logon{};
  std::memcpy(logon.szName, name.data(), std::min(name.size(), sizeof logon.szName));
  std::memcpy(logon.szPassword, password.data(), std::min(password.size(), sizeof logon.szPassword));
  tdVKRVALIDATE v{};
  VKRBOOL r = VKRUserAuthenticate(&logon, &v);
  if (result) *result = r;
  return v;
}

void WorkstationTest::Logoff() {
  tdVKRVALIDATE v{};
  VKRUserLogoff(&v);
}

// iReturn is preset to 0xEEEE so that a failure which sets no code still reads as nonzero. A true
// result forces 0, so callers test iReturn against 0.
tdVKRVALIDATE WorkstationTest::Add(const std::string& name, uint16_t user_class, const std::string& password,
                                   uint32_t rights, tdVKRUSER* out) {
  tdVKRUSER u{};
  std::memcpy(u.szName, name.data(), std::min(name.size(), sizeof u.szName));
  u.iClass = user_class;
  u.iCreation = VKR_CREATED_HERE;
  u.bDosLoggable = 1;
  u.lRights = rights;
  tdVKRVALIDATE v{};
  v.iReturn = 0xEEEE;
  VKRBOOL r = VKRUserAdd(&u, password.c_str(), &v);
  if (r) v.iReturn = 0;
  if (out) *out = u;
  return v;
}

tdVKRVALIDATE WorkstationTest::ChangePassword(const std::string& old_password, const std::string& new_password) {
  tdVKRPASSWORD p{};
  std::memcpy(p.szOld, old_password.data(), std::min(old_password.size(), sizeof p.szOld));
  std::memcpy(p.szNew, new_password.data(), std::min(new_password.size(), sizeof p.szNew));
  tdVKRVALIDATE v{};
  VKRPasswordSet(&p, &v);
  return v;
}

tdVKRWSCONFIG& WorkstationTest::Policy() { return vkr::Kernel().Config().Record(); }

std::string WorkstationTest::File(const std::string& name) const { return (root() / name).string(); }

}  // namespace accountstest
