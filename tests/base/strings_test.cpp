/*
 * Checks the string table behind the status texts. LoadString maps numeric ids to stored texts or
 * nullptr: 2000 plus a return code, 3000 plus a validation reason for class names, and other ids
 * for report lines. ReturnCodeText and StatusMessage build their results from it.
 */
#include <gtest/gtest.h>

#include "core/base/strings.h"
#include "vkr/vkr.h"

using vkr::LoadString;

TEST(Strings, ReturnCodeTextsAreStoredAsGiven) {
  EXPECT_STREQ(LoadString(2000), "OK (no error - Why was this built then?");
  EXPECT_STREQ(LoadString(2039), "PKCS11 had an error.  reason has actual return code");
  EXPECT_STREQ(LoadString(2041), "OTP response string timed out.");
  EXPECT_EQ(LoadString(2042), nullptr);  // code 42 has no text
  // A missing text becomes an empty string rather than nullptr.
  EXPECT_EQ(vkr::ReturnCodeText(42), "");
  // Every code 0..31 is "<short name> (<description>" with no closing parenthesis.
  for (uint16_t code = 0; code <= 31; ++code) {
    std::string t = vkr::ReturnCodeText(code);
    ASSERT_NE(t.find(" ("), std::string::npos) << code;
    EXPECT_NE(t.back(), ')') << code;
  }
  for (uint16_t code = 32; code <= 41; ++code) EXPECT_FALSE(vkr::ReturnCodeText(code).empty());
}

TEST(Strings, ValidationClassNames) {
  EXPECT_STREQ(LoadString(3001), "CVKRUSER   ");
  EXPECT_STREQ(LoadString(3045), "CVKRUSERCLASS");
  // Reason ids have gaps; 3056 and 3088 hold nothing.
  EXPECT_EQ(LoadString(3056), nullptr);
  EXPECT_EQ(LoadString(3088), nullptr);
  EXPECT_STREQ(LoadString(3089), "CVKREXTTYPE");
  EXPECT_EQ(vkr::StatusMessage(VKR_VALIDATE, 45), "Validate (Validation failed for class CVKRUSERCLASS");
  // Reason 1 picks id 3001, including its trailing spaces.
  EXPECT_EQ(vkr::StatusMessage(VKR_VALIDATE, 1), "Validate (Validation failed for class CVKRUSER   ");
  EXPECT_EQ(vkr::StatusMessage(VKR_NOTOPEN, 3), "NotOpen (The database is not open");
}

TEST(Strings, ReportTexts) {
  EXPECT_STREQ(LoadString(2100), "***** CVKRException  ****\n");
  EXPECT_STREQ(LoadString(2101), "**************************** \n");
  EXPECT_STREQ(LoadString(2102), "Reason code ");
  EXPECT_STREQ(LoadString(1002), "Database ");
}
