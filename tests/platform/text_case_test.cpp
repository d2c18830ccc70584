/*
 * Tests the fixed case table: letter classes and case mapping for all 256 byte values, plus
 * case-insensitive equality and ordering, with results that do not depend on the C locale.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "platform/text_case.h"

TEST(TextCase, FixedTableIgnoresLocale) {
  // A UTF-8 locale is set so that any use of the locale's own tables would show up as a
  // difference.
  std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(orv::ToUpper("alice Smith-9"), "ALICE SMITH-9");
  EXPECT_EQ(orv::ToLower("ALICE"), "alice");
  // Windows-1252 letters pair up; the multiply/divide signs and sharp s do not change.
  EXPECT_EQ(orv::ToUpper("\xe9\x9a\x9c\x9e\xff\xf7\xdf"), "\xc9\x8a\x8c\x8e\x9f\xf7\xdf");
  EXPECT_EQ(orv::ToLower("\xc9\x8a\x8c\x8e\x9f\xd7"), "\xe9\x9a\x9c\x9e\xff\xd7");
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    if (orv::IsUpper(ch)) {
      EXPECT_EQ(orv::ToUpper(orv::ToLower(ch)), ch) << c;
    }
    // Some lowercase letters have no uppercase partner and stay as they are, as the last byte of
    // the ToUpper input above does, so only letters that change are round-tripped.
    if (orv::IsLower(ch) && orv::ToUpper(ch) != ch) {
      EXPECT_EQ(orv::ToLower(orv::ToUpper(ch)), ch) << c;
    }
    EXPECT_EQ(orv::IsAlnum(ch), orv::IsAlpha(ch) || orv::IsDigit(ch)) << c;
  }
}

TEST(TextCase, Classes) {
  struct {
    char c;
    bool alpha, upper, lower, digit;
  } cases[] = {{'A', 1, 1, 0, 0}, {'z', 1, 0, 1, 0}, {'5', 0, 0, 0, 1},  {'#', 0, 0, 0, 0},
               {'\xc0', 1, 1, 0, 0}, {'\xe0', 1, 0, 1, 0}, {'\xd7', 0, 0, 0, 0}, {'\xdf', 1, 0, 1, 0},
               {' ', 0, 0, 0, 0}, {'\xb2', 0, 0, 0, 0}};
  for (auto& t : cases) {
    EXPECT_EQ(orv::IsAlpha(t.c), t.alpha) << int(t.c);
    EXPECT_EQ(orv::IsUpper(t.c), t.upper) << int(t.c);
    EXPECT_EQ(orv::IsLower(t.c), t.lower) << int(t.c);
    EXPECT_EQ(orv::IsDigit(t.c), t.digit) << int(t.c);
  }
  EXPECT_TRUE(orv::EqualsNoCase("Software\\Quorvane", "SOFTWARE\\quorvane"));
  // A prefix is not equal to the longer string.
  EXPECT_FALSE(orv::EqualsNoCase("abc", "abcd"));
  // Ordering ignores case, so abc sorts before ABD on the third letter.
  EXPECT_LT(orv::CompareNoCase("abc", "ABD"), 0);
}
