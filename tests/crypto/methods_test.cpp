/*
 * Checks VKRMethodInfo, VKRMethodCount and VKRMethodList against a table of the numbers 1000 to
 * 1014. Info blocks are pre-filled with 0xCC so that any field the call leaves unset shows up.
 * List buffers are inspected past the records written, to see how the call uses and clears the
 * area it is given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vkr/vkr.h"

namespace {

struct Row {
  uint16_t method;
  const char* name;
  uint16_t block, stream, available, flag4;
};

// Seven rows have available set: 1001, 1002, 1005, 1008, 1012, 1013 and 1014. These are the count
// and the list order checked below.
const Row kTable[] = {
    {1000, "File Locking", 0, 1, 0, 1},      {1001, "DES CBC mode", 1, 0, 1, 1},
    {1002, "RC4", 0, 1, 1, 1},               {1003, "RSA Public key", 0, 0, 0, 1},
    {1004, "RSA Private Key", 0, 0, 0, 1},   {1005, "RC5", 1, 0, 1, 1},
    {1006, "Blowfish", 1, 0, 0, 1},          {1007, "FastCrypt", 0, 1, 0, 0},
    {1008, "Triple DES", 1, 0, 1, 1},        {1009, "Skipjack", 1, 0, 0, 1},
    {1010, "DES on Token", 1, 0, 0, 1},      {1011, "TripleDES on Token", 1, 0, 0, 1},
    {1012, "International RC4", 0, 1, 1, 1}, {1013, "International DES", 1, 0, 1, 1},
    {1014, "Blowfish CBC", 1, 0, 1, 1},
};

TEST(Methods, InfoOfEveryDefinedMethod) {
  for (const Row& r : kTable) {
    tdVKRMETHODINFO info;
    std::memset(&info, 0xCC, sizeof info);
    ASSERT_TRUE(VKRMethodInfo(&info, r.method));
    EXPECT_STREQ(info.szName, r.name);
    EXPECT_EQ(+info.iBlock, r.block) << r.method;
    EXPECT_EQ(+info.iStream, r.stream) << r.method;
    EXPECT_EQ(+info.iAvailable, r.available) << r.method;
    EXPECT_EQ(+info.iFlag4, r.flag4) << r.method;
    EXPECT_EQ(+info.iKnown, 1) << r.method;
    EXPECT_EQ(+info.ulMethod, r.method);
    // The rest of the name field is zero.
    for (size_t i = std::strlen(r.name); i < sizeof info.szName; ++i) ASSERT_EQ(info.szName[i], 0);
  }
}

TEST(Methods, UndefinedNumbersHaveNoFlagsAndNumber1000) {
  for (uint16_t m : {0, 999, 1015, 1100, 65535}) {
    tdVKRMETHODINFO info;
    std::memset(&info, 0xCC, sizeof info);
    ASSERT_TRUE(VKRMethodInfo(&info, m));
    EXPECT_EQ(info.iBlock + info.iStream + info.iAvailable + info.iFlag4 + info.iKnown, 0) << m;
    // An undefined number reports 1000 as its method, not the number asked for.
    EXPECT_EQ(+info.ulMethod, 1000u);
    EXPECT_STREQ(info.szName, "");
  }
}

TEST(Methods, CountAndListNeedOneRecordOfRoom) {
  uint16_t count = 0;
  tdVKRVALIDATE st{};
  st.iReturn = 77;  // the count call leaves the status alone
  ASSERT_TRUE(VKRMethodCount(&count, &st));
  EXPECT_EQ(count, 7);
  EXPECT_EQ(+st.iReturn, 77);

  // The buffer has eight 64-byte slots for seven records, and the spare eighth slot must come back
  // zeroed.
  std::vector<uint8_t> buf(8 * 64, 0xCC);
  st = {};
  ASSERT_TRUE(VKRMethodList(buf.data(), static_cast<uint16_t>(buf.size()), &st));
  const uint32_t want[] = {1001, 1002, 1005, 1008, 1012, 1013, 1014};
  for (size_t i = 0; i < 7; ++i) {
    tdVKRMETHODINFO info;
    std::memcpy(&info, buf.data() + 64 * i, 64);
    EXPECT_EQ(+info.ulMethod, want[i]);
    EXPECT_EQ(+info.iAvailable, 1);
  }
  for (size_t i = 7 * 64; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0);

  std::vector<uint8_t> exact(7 * 64 + 10, 0xCC);
  st = {};
  // With exactly 448 bytes all seven records are written, the last being 1014. Yet the call still
  // fails with VKR_BADAREA and touches nothing past the size given.
  EXPECT_FALSE(VKRMethodList(exact.data(), 7 * 64, &st));
  EXPECT_EQ(+st.iReturn, VKR_BADAREA);
  tdVKRMETHODINFO last;
  std::memcpy(&last, exact.data() + 6 * 64, 64);
  EXPECT_EQ(+last.ulMethod, 1014u);
  EXPECT_EQ(exact[7 * 64], 0xCC);  // nothing beyond the size given

  // Room for one record: 1001 fits, then 1002 finds too little room.
  std::vector<uint8_t> small(100, 0xCC);
  EXPECT_FALSE(VKRMethodList(small.data(), 100, &st));
  std::memcpy(&last, small.data(), 64);
  EXPECT_EQ(+last.ulMethod, 1001u);
  // After the refusal, the 36 bytes left after the single record are zeroed.
  for (size_t i = 64; i < 100; ++i) ASSERT_EQ(small[i], 0);
}

}  // namespace
