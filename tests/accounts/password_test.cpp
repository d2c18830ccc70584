// The password rules and digest, as a table of cases.
#include <gtest/gtest.h>

#include "core/accounts/password.h"
#include "core/base/exception.h"
#include "core/crypto/md5.h"
#include "platform/text_case.h"

#include <cstring>

namespace {

using vkr::PasswordPolicy;

// One row of the rules table: the password, the four policy settings and whether it should pass.
struct RuleCase {
  const char* password;
  uint16_t min_length;
  bool case_sensitive, alpha, mixed;
  bool accepted;
};

TEST(PasswordRulesTest, EachRuleAndItsBoundary) {
  const RuleCase cases[] = {
      // minimum length: one below, at, above
      {"abcde", 6, true, false, false, false},
      {"abcdef", 6, true, false, false, true},
      {"abcdefg", 6, true, false, false, true},
      {"", 0, true, false, false, true},
      {"", 1, true, false, false, false},
      // a letter and a non-letter
      {"abcdef", 0, true, true, false, false},
      {"123456", 0, true, true, false, false},
      {"abc12!", 0, true, true, false, true},
      {"a1", 0, true, true, false, true},
      {"!!!!", 0, true, true, false, false},
      // upper and lower case
      {"abcdef", 0, true, false, true, false},
      {"ABCDEF", 0, true, false, true, false},
      {"aBcdef", 0, true, false, true, true},
      {"1234aB", 0, true, false, true, true},
      // not case-sensitive with the mixed-case rule: judged as typed
      {"aBcdef", 0, false, false, true, true},
      {"abcdef", 0, false, false, true, false},
      // all rules together
      {"aB1", 4, true, true, true, false},
      {"aB1x", 4, true, true, true, true},
      {"\xe9\xc9x1", 4, true, true, true, true},  // Windows-1252 letters count
  };
  for (const RuleCase& c : cases) {
    // The policy is built from the row alone, so each case checks its rules in isolation.
    PasswordPolicy p{c.min_length, c.case_sensitive, c.alpha, c.mixed};
    std::string text = c.password;
    bool ok = true;
    try {
      vkr::CheckPasswordRules(text, p);
    } catch (const CVKRException& e) {
      ok = false;
      EXPECT_EQ(e.Code(), VKR_VALIDATE);
      // Every rule gives the same code and reason, so a failure cannot tell which rule failed.
      EXPECT_EQ(e.Reason(), 78);
    }
    EXPECT_EQ(ok, c.accepted) << '"' << c.password << "\" min " << c.min_length << " cs " << c.case_sensitive
                              << " alpha " << c.alpha << " mixed " << c.mixed;
    if (ok && !c.case_sensitive) {
      EXPECT_EQ(text, orv::ToLower(c.password)) << "folded after the rules";
    }
  }
}

// The digest is MD5 over a 256-byte block: the password text followed by zero bytes.
TEST(PasswordDigestTest, Md5OverA256ByteBlockFoldedUnlessCaseSensitive) {
  // The rest of the block is zero-filled.
  uint8_t block[256] = {'S', 'e', 'c', 'r', 'e', 't'};
  vkr::crypto::Md5::Digest expect;
  vkr::crypto::Md5::Hash(block, sizeof block, expect.data());
  std::string typed = "Secret";
  EXPECT_EQ(vkr::PasswordDigest(typed, true), expect);
  // With case sensitivity on, the typed text is left as it is.
  EXPECT_EQ(typed, "Secret");
  block[0] = 's';
  vkr::crypto::Md5::Hash(block, sizeof block, expect.data());
  EXPECT_EQ(vkr::PasswordDigest(typed, false), expect);
  EXPECT_EQ(typed, "secret");  // folded in place
  std::string other = "SECRET";
  // After folding, "SECRET" gives the same digest as "Secret".
  EXPECT_EQ(vkr::PasswordDigest(other, false), expect);

  bool high = false;
  std::string accented = "caf\xe9";
  vkr::PasswordDigest(accented, true, &high);
  EXPECT_TRUE(high);
  vkr::PasswordDigest(other, true, &high);
  EXPECT_FALSE(high);
}

TEST(PasswordBoundsTest, LongPasswordsAreRefusedNotReadPastTheirField) {
  std::string at_limit(255, 'x');
  // 255 characters is the longest password accepted.
  EXPECT_EQ(vkr::BoundedPassword(at_limit.c_str()).size(), 255u);
  std::string long_one(3000, 'x');
  try {
    vkr::BoundedPassword(long_one.c_str());
    FAIL() << "accepted";
  } catch (const CVKRException& e) {
    EXPECT_EQ(e.Code(), VKR_VALIDATE);
    EXPECT_EQ(e.Reason(), 26);
  }
  // A 256-byte field without a terminator is read to its end and refused.
  char field[256];
  std::memset(field, 'y', sizeof field);
  // A 256-byte field with no terminator is refused after reading only its own length.
  EXPECT_THROW(vkr::BoundedPassword(field, sizeof field), CVKRException);
  // FieldText reads no more than the length it is given: 10 bytes here.
  EXPECT_EQ(vkr::FieldText(field, 10), std::string(10, 'y'));
}

}  // namespace
