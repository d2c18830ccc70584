/*
 * Checks vkr::Guard, which runs a callable and returns 1, or the callable's own boolean result. If
 * the callable throws, Guard returns 0 after writing a return code and reason into the status
 * record, depending on which catch flags are enabled. Records start filled with 0xAB, so a field
 * Guard does not write reads back as 0xABAB.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "core/base/exception.h"
#include "core/base/wrapper.h"

namespace {

tdVKRVALIDATE Fresh() {
  tdVKRVALIDATE v;
  std::memset(&v, 0xAB, sizeof v);
  return v;
}

// code and reason are the values the record must hold after Guard.
struct Case {
  const char* name;
  unsigned catches;
  void (*raise)();
  uint16_t code;
  uint16_t reason;  // 0xABAB: left as it was
};

// CDBException(-7) leaves reason 0xFFF9, the 16-bit two's complement of −7. bad_alloc clears the
// reason only under kCatchMemoryClearReason. A file error without kCatchStorage, and any other
// throw, even an int, gives code 1.
const Case kCases[] = {
    {"vkr", vkr::kCatchStandard, [] { throw CVKRException(VKR_VALIDATE, 45); }, 2, 45},
    {"memory keeps reason", vkr::kCatchStandard, [] { throw std::bad_alloc(); }, 5, 0xABAB},
    {"memory clears reason", vkr::kCatchMemoryClearReason, [] { throw std::bad_alloc(); }, 5, 0},
    {"db", vkr::kCatchStorage, [] { throw CDBException(-7); }, 4, 0xFFF9},
    {"file", vkr::kCatchStorage,
     [] { throw orv::FileError(orv::FileCause::kAccessDenied, 13); }, 6, 5},
    {"file without clause", vkr::kCatchStandard,
     [] { throw orv::FileError(orv::FileCause::kAccessDenied, 13); }, 1, 0},
    {"anything else", vkr::kCatchAny, [] { throw std::runtime_error("x"); }, 1, 0},
    {"never escapes", vkr::kCatchStandard, [] { throw 42; }, 1, 0},
};

TEST(Wrapper, TranslatesEachCaughtKind) {
  for (const Case& c : kCases) {
    tdVKRVALIDATE v = Fresh();
    EXPECT_EQ(vkr::Guard(&v, c.catches, c.raise), 0) << c.name;
    EXPECT_EQ(v.iReturn, c.code) << c.name;
    EXPECT_EQ(v.iReason, c.reason) << c.name;
    // A vkr exception also clears iDetail.
    if (c.code == 2) {
      EXPECT_EQ(v.iDetail, 0) << c.name;
    }
    // Words the library does not own stay untouched.
    uint32_t caller = v.ulCaller;  // copies: the record is packed
    uint16_t mode = v.iMode;
    EXPECT_EQ(caller, 0xABABABABu) << c.name;
    EXPECT_EQ(mode, 0xABAB) << c.name;
  }
}

TEST(Wrapper, SuccessLeavesStaleStatusAlone) {
  tdVKRVALIDATE v = Fresh();
  EXPECT_EQ(vkr::Guard(&v, vkr::kCatchStandard, [] {}), 1);
  EXPECT_EQ(vkr::Guard(&v, vkr::kCatchStandard, [] { return false; }), 0);
  EXPECT_EQ(vkr::Guard(&v, vkr::kCatchStandard, [] { return 1; }), 1);
  // Neither a successful nor a false return writes the status record.
  EXPECT_EQ(v.iReturn, 0xABAB);
}

}  // namespace
