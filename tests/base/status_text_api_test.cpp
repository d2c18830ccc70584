/*
 * Checks VKRGetStatusText, which turns a tdVKRVALIDATE status record into text. The return code
 * picks a table text, and for VKR_VALIDATE the reason picks a class name appended after it.
 * Buffers are filled with 'x' beforehand, so the tests see exactly which bytes were written and
 * where the terminator lands. It returns 1 for a complete text and 0 when the text was cut or the
 * call refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vkr/vkr.h"

namespace {

// Builds a zeroed record with only the code and reason set.
tdVKRVALIDATE Status(uint16_t code, uint16_t reason) {
  tdVKRVALIDATE v{};
  v.iReturn = code;
  v.iReason = reason;
  return v;
}

TEST(StatusText, GivesTheTableWordsAndTheClassForValidate) {
  struct Case {
    uint16_t code, reason;
    const char* text;
  } cases[] = {
      {VKR_BADMETHOD, 0, "BadMethod (The method is not DES or RC4"},
      {VKR_BADMETHOD, 7, "BadMethod (The method is not DES or RC4"},  // the reason is not text
      {VKR_NOTOPEN, 3, "NotOpen (The database is not open"},
      {VKR_VALIDATE, 45, "Validate (Validation failed for class CVKRUSERCLASS"},
      {VKR_VALIDATE, 56, "Validate (Validation failed for class "},  // class without a name
      {VKR_OTPTIMEOUT, 0, "OTP response string timed out."},
      {VKR_NOIDENTIFIER, 0, ""},  // a code without a text
      {999, 0, ""},
  };
  for (const Case& c : cases) {
    tdVKRVALIDATE v = Status(c.code, c.reason);
    char text[200];
    std::memset(text, 'x', sizeof text);
    // Codes without text still return 1, with an empty string.
    EXPECT_EQ(VKRGetStatusText(&v, text, sizeof text), 1) << c.code;
    EXPECT_STREQ(text, c.text) << c.code;
  }
}

TEST(StatusText, CutsToTheCapacityAndAlwaysTerminates) {
  tdVKRVALIDATE v = Status(VKR_NOTOPEN, 0);
  const std::string full = "NotOpen (The database is not open";
  for (uint16_t cap : {uint16_t{1}, uint16_t{2}, uint16_t{8}, static_cast<uint16_t>(full.size()),
                       static_cast<uint16_t>(full.size() + 1)}) {
    char text[64];
    std::memset(text, 'x', sizeof text);
    VKRBOOL whole = VKRGetStatusText(&v, text, cap);
    // It returns 1 only when the text and its terminator both fit. With cap 8, the buffer gets the
    // first 7 characters and the call returns 0.
    EXPECT_EQ(whole, cap > full.size() ? 1 : 0) << cap;
    EXPECT_EQ(std::string(text), full.substr(0, cap - 1u)) << cap;
    // text[cap] must still be 'x', so nothing is written beyond cap bytes.
    EXPECT_EQ(text[cap], 'x') << "wrote past the capacity " << cap;
  }
}

TEST(StatusText, RefusesMissingRecordOrBuffer) {
  tdVKRVALIDATE v = Status(VKR_BADAREA, 0);
  char text[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(VKRGetStatusText(nullptr, text, sizeof text), 0);
  // A refused call leaves the buffer untouched.
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(VKRGetStatusText(&v, nullptr, 10), 0);
  // A capacity of 0 cannot hold even the terminator.
  EXPECT_EQ(VKRGetStatusText(&v, text, 0), 0);
  EXPECT_EQ(text[0], 'x');
}

}  // namespace
