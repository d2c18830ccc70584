// One-time passwords: the text encoding and the challenge-response logon.
#include <gtest/gtest.h>

#include <cstring>

#include "core/accounts/otp.h"
#include "platform/clock.h"
#include "tests/accounts/workstation.h"

namespace accountstest {
namespace {

// A full group of 5 bytes becomes "0000 0000 " for zeros; a shorter last group adds ";n" with its
// byte count, as for 3 zero bytes.
TEST(OtpTextTest, PublishedExamplesAndRoundTrips) {
  const uint8_t zeros[5] = {};
  EXPECT_EQ(vkr::OtpEncode(zeros, 3), "0000 0000 ;3");
  EXPECT_EQ(vkr::OtpEncode(zeros, 5), "0000 0000 ");
  EXPECT_EQ(vkr::OtpEncode(zeros, 1), "00;1");
  auto three = vkr::OtpDecode("0000 0000 ;3", 16);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->size(), 3u);
  const uint8_t ff[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(vkr::OtpEncode(ff, 5), "ZZZZ ZZZZ ");
  orvtest::TestRng rng(7);
  // Random lengths from 0 to 41 bytes cover full and partial groups; seed 7 makes the run
  // repeatable.
  for (size_t n = 0; n <= 41; ++n) {
    auto bytes = rng.Bytes(n);
    std::string text = vkr::OtpEncode(bytes.data(), bytes.size());
    auto back = vkr::OtpDecode(text, 64);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes) << text;
    if (n) {
      // Decoding into a buffer one byte smaller than the data must fail.
      EXPECT_FALSE(vkr::OtpDecode(text, n - 1)) << "must not decode past its buffer";
    }
  }
}

TEST(OtpTextTest, CharactersOutsideTheAlphabetMakeATextInvalid) {
  for (const char* bad : {"000a", "000I", "000L", "000O", "000V", "00-0", "0000;x"})
    EXPECT_FALSE(vkr::OtpDecode(bad, 16)) << bad;
  // A text without the trailing space still decodes.
  EXPECT_TRUE(vkr::OtpDecode("0000 0000", 16));
}

class OtpTest : public WorkstationTest {
 protected:
  void SetUp() override {
    WorkstationTest::SetUp();
    Create();
    ASSERT_EQ(Logon("alice", "alice-pw1").iReturn, 0);
  }
  // A response for `name` made in the current session (whose K4 opens it).
  std::string Response(const std::string& name) {
    char challenge[VKR_OTP_TEXT_SIZE];
    char response[VKR_OTP_TEXT_SIZE];
    tdVKRVALIDATE v{};
    EXPECT_EQ(VKROTPChallengeWrite(name.c_str(), challenge, nullptr, 1, &v), 1) << v.iReturn;
    EXPECT_EQ(VKROTPChallengeRead(name.c_str(), challenge, 64, response, nullptr, &v), 1) << v.iReturn;
    return response;
  }
  // The status is all a test needs, so the return flag is discarded.
  tdVKRVALIDATE Read(const std::string& name, const std::string& response) {
    tdVKRVALIDATE v{};
    VKROTPResponseRead(name.c_str(), response.c_str(), 64, &v);
    return v;
  }
  std::string Current() {
    tdVKRUSER u{};
    tdVKRVALIDATE v{};
    return VKRUserGetCurrent(&u, &v) ? u.szName : "";
  }
};

TEST_F(OtpTest, AResponseLogsTheUserOnWithinTwentyMinutes) {
  std::string response = Response("alice");
  Logoff();
  // Exactly twenty minutes later the response still logs ALICE on.
  orv::ShiftClock(20 * 60);
  EXPECT_EQ(Read("alice", response).iReturn, 0);
  EXPECT_EQ(Current(), "ALICE");
  Logoff();
  // One more minute is past the limit: VKR_OTPTIMEOUT, with nobody logged on.
  orv::ShiftClock(60);
  EXPECT_EQ(Read("alice", response).iReturn, VKR_OTPTIMEOUT);
  EXPECT_EQ(Current(), "");
}

TEST_F(OtpTest, AResponseWhoseKeyDoesNotOpenThePrivateKeyIsRefused) {
  std::string response = Response("alice");
  Logoff();
  auto data = vkr::OtpDecode(response, 64);
  ASSERT_TRUE(data);
  (*data)[10] ^= 0x40;  // inside the key
  std::string forged = vkr::OtpEncode(data->data(), data->size());
  EXPECT_EQ(Read("alice", forged).iReturn, VKR_LOGINFAILURE);
  EXPECT_EQ(Current(), "");
  // Nor does it open another user.
  EXPECT_EQ(Read("guest", response).iReturn, VKR_LOGINFAILURE);
}

TEST_F(OtpTest, ADisabledUserIsRefused) {
  std::string response = Response("alice");
  tdVKRUSER u{};
  tdVKRVALIDATE v{};
  // ALICE disables herself through VKRUserSet while she is still logged on.
  ASSERT_EQ(VKRUserGetCurrent(&u, &v), 1);
  u.bDisabled = 1;
  ASSERT_EQ(VKRUserSet(&u, &v), 1);
  Logoff();
  EXPECT_EQ(Read("alice", response).iReturn, VKR_USERDISABLE);
  EXPECT_EQ(Current(), "");
}

TEST_F(OtpTest, UnknownUsersAndInvalidTexts) {
  char text[VKR_OTP_TEXT_SIZE];
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKROTPChallengeWrite("nobody", text, nullptr, 1, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NOTFOUND);
  // A 0 in that argument gives VKR_NOENCRYPT.
  EXPECT_EQ(VKROTPChallengeWrite("alice", text, nullptr, 0, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NOENCRYPT) << "W4 is empty";
  // A text outside the alphabet is reported as VKR_NOTFOUND, not as invalid.
  EXPECT_EQ(VKROTPChallengeRead("alice", "lower case", 64, text, nullptr, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_NOTFOUND);
  std::string response = Response("alice");
  Logoff();
  EXPECT_EQ(Read("nobody", response).iReturn, VKR_NOTFOUND);
  // A logon record carrying a response asks for a new password and logs nobody on.
  tdVKRLOGON logon{};
  std::strcpy(logon.szName, "ALICE");
  std::strcpy(logon.szPassword, response.c_str());
  logon.bOneTime = 1;
  EXPECT_EQ(VKRUserAuthenticate(&logon, &v), 0);
  EXPECT_EQ(+v.iReturn, VKR_PWCHANGE);
  EXPECT_EQ(+v.iReason, VKR_PW_ADMINSET);
  EXPECT_EQ(Current(), "");
  // Called with null arguments, VKROTPResponseWrite still returns 1.
  EXPECT_EQ(VKROTPResponseWrite(nullptr, nullptr, &v), 1);
}

}  // namespace
}  // namespace accountstest
