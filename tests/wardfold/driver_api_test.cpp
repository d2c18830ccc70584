// The SK entry points against the test driver: the bytes the driver gets and
// the result for each kind of answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/coding.h"
#include "core/wardfold/driver_client.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_support.h"
#include "vkr/vkr.h"

namespace {

using orvtest::DriverReply;
using orvtest::DriverRequest;
using orvtest::TestDriver;
using Bytes = std::vector<uint8_t>;

class DriverTest : public orvtest::RootTest {
 protected:
  // The handle belongs to the whole process, so it is closed before and after each test. The short
  // 300 ms reply timeout keeps tests that get no answer quick, and TearDown puts back the 5000 ms
  // value.
  void SetUp() override {
    RootTest::SetUp();
    SKClose();  // the handle is process-wide; every test starts without one
    vkr::driver::SetReplyTimeout(std::chrono::milliseconds(300));
  }
  void TearDown() override {
    SKClose();
    vkr::driver::SetReplyTimeout(std::chrono::milliseconds(5000));
    RootTest::TearDown();
  }
};

// The expected input bytes for a u32 argument, low byte first: 7 becomes 07 00 00 00.
Bytes Le32(uint32_t v) {
  Bytes b(4);
  vkr::StoreLE32(b.data(), v);
  return b;
}

// Caller buffers, with contents that show which bytes were sent.
struct Buffers {
  // The space in the path shows that it is sent as raw bytes. Path() sends strlen bytes, 12 here,
  // with no terminator.
  char path[16] = "/data/a file";
  // The letters fill the whole array, and a path is then copied over the front. Any bytes sent
  // past the path's terminator are therefore visible letters rather than zeros, which shows
  // whether 260 or 261 bytes went out.
  std::array<char, 300> pathBuf{};   // path-buffer calls send 260 or 261 of these
  std::array<uint8_t, 528> record{};
  // The table is filled with pseudo-random bytes, so a call that sent only part of it, or none of
  // it, would not match the expected input.
  std::array<uint8_t, 2610> table{};
  tdVKRUSERID id{};
  std::array<uint8_t, 5> in5{1, 2, 3, 4, 5};
  // At 300 bytes, out is larger than any capacity here (the largest is 260), so a write one byte
  // past the capacity still lands inside the array where a test can see it.
  std::array<uint8_t, 300> out{};
  uint32_t value = 0;
  // SKInitialize sends this value as its input; the reply is checked separately.
  uint32_t initIn = 0x0BADF00D;

  Buffers() {
    // A fixed seed gives every Buffers the same contents, so the expected input built from one
    // Buffers object matches what the call sent from another.
    orvtest::TestRng rng(11);
    for (size_t i = 0; i < pathBuf.size(); ++i) pathBuf[i] = static_cast<char>('A' + i % 26);
    std::strcpy(pathBuf.data(), "/home/u/x.txt");
    for (auto& b : record) b = static_cast<uint8_t>(rng.Next());
    for (auto& b : table) b = static_cast<uint8_t>(rng.Next());
    for (auto& b : id.abUuid) b = static_cast<uint8_t>(rng.Next());
    id.abExtension[0] = 0xEE;
  }
  Bytes Path() const { return Bytes(path, path + std::strlen(path)); }
  Bytes PathBuf(size_t n) const { return Bytes(pathBuf.begin(), pathBuf.begin() + static_cast<long>(n)); }
};

// The output kind decides how the success and wrong-size tests shape the driver's answer and what
// they check afterwards.
enum class Out {
  kNone,    // no output
  kU32,     // out u32: exactly 4 bytes
  kBuffer,  // output into the caller's buffer
  kSubst,   // buffer of 260, at least one byte
  kInit,    // out u32 that must be 1
  kCount,   // byte count only
  kHidden,  // 4 bytes the caller never sees
};

// n is the function number that goes into the request code. call runs the entry point on a Buffers
// object, input builds the exact bytes the driver must receive, and capacity is the output size
// the request must offer.
struct Case {
  const char* name;
  uint32_t n;
  std::function<uint32_t(Buffers&)> call;
  std::function<Bytes(const Buffers&)> input;
  uint32_t capacity;
  Out out;
};

// value(v) returns a builder whose expected input is Le32(v).
std::vector<Case> AllCases() {
  auto none = [](const Buffers&) { return Bytes{}; };
  auto path = [](const Buffers& b) { return b.Path(); };
  auto pb260 = [](const Buffers& b) { return b.PathBuf(260); };
  auto pb261 = [](const Buffers& b) { return b.PathBuf(261); };
  auto in5 = [](const Buffers& b) { return Bytes(b.in5.begin(), b.in5.end()); };
  auto value = [](uint32_t v) { return [v](const Buffers&) { return Le32(v); }; };
  // Several entries send less than they are given. SKQuerySubst sends only the low byte 0x03 of
  // 0x00000A03, SKWardfoldScan sends only its first argument, SKSetNeverEncryptFiles sends no
  // bytes, and SKAddWardfoldFolder sends all 528 bytes of its record.
  return {
      {"SKGetVersion", 1, [](Buffers& b) { return SKGetVersion(&b.value); }, none, 4, Out::kU32},
      {"SKIsInitialized", 2, [](Buffers& b) { return SKIsInitialized(&b.value); }, none, 4, Out::kU32},
      {"SKInitialize", 3, [](Buffers& b) { return SKInitialize(&b.initIn, &b.value); }, value(0x0BADF00D), 4,
       Out::kInit},
      {"SKShutdown", 4, [](Buffers&) { return SKShutdown(); }, none, 0, Out::kNone},
      {"SKSetFileOverride", 5, [](Buffers& b) { return SKSetFileOverride(b.path); }, path, 0, Out::kNone},
      {"SKResetFileOverride", 6, [](Buffers& b) { return SKResetFileOverride(b.path); }, path, 0, Out::kNone},
      {"SKDisableKernel", 7, [](Buffers&) { return SKDisableKernel(); }, none, 0, Out::kNone},
      {"SKEnableKernel", 8, [](Buffers&) { return SKEnableKernel(); }, none, 0, Out::kNone},
      {"SKInitializeWardfoldFolders", 9, [](Buffers&) { return SKInitializeWardfoldFolders(); }, none, 0,
       Out::kNone},
      {"SKAddWardfoldFolder", 10, [](Buffers& b) { return SKAddWardfoldFolder(b.record.data()); },
       [](const Buffers& b) { return Bytes(b.record.begin(), b.record.end()); }, 0, Out::kNone},
      {"SKRemoveWardfoldFolder", 11, [](Buffers& b) { return SKRemoveWardfoldFolder(b.path); }, path, 0,
       Out::kNone},
      {"SKShutdownWardfoldFolders", 12, [](Buffers&) { return SKShutdownWardfoldFolders(); }, none, 0, Out::kNone},
      {"SKDisableProtection", 13, [](Buffers&) { return SKDisableProtection(0x01020304); }, value(0x01020304), 0,
       Out::kNone},
      {"SKEnableProtection", 14, [](Buffers&) { return SKEnableProtection(7); }, value(7), 0, Out::kNone},
      {"SKGetFileStatus", 15, [](Buffers& b) { return SKGetFileStatus(b.path, &b.value); }, path, 4, Out::kU32},
      {"SKDaemonCall", 16, [](Buffers&) { return SKDaemonCall(); }, none, 0, Out::kNone},
      {"SKDisableWardfold", 17, [](Buffers&) { return SKDisableWardfold(); }, none, 0, Out::kNone},
      {"SKEnableWardfold", 18, [](Buffers&) { return SKEnableWardfold(); }, none, 0, Out::kNone},
      {"SKQueryWardfold", 19, [](Buffers& b) { return SKQueryWardfold(&b.value); }, none, 4, Out::kU32},
      {"SKSetWardfoldDelay", 20, [](Buffers&) { return SKSetWardfoldDelay(0xFFFFFFFF); }, value(0xFFFFFFFF), 0,
       Out::kNone},
      {"SKForceEncryptAll", 21, [](Buffers&) { return SKForceEncryptAll(); }, none, 0, Out::kNone},
      {"SKStopDaemon", 22, [](Buffers&) { return SKStopDaemon(); }, none, 0, Out::kNone},
      {"SKQueryDaemon", 23, [](Buffers& b) { return SKQueryDaemon(&b.value); }, none, 4, Out::kU32},
      {"SKQuerySubst", 24, [](Buffers& b) { return SKQuerySubst(0x00000A03, reinterpret_cast<char*>(b.out.data())); },
       [](const Buffers&) { return Bytes{0x03}; }, 260, Out::kSubst},
      {"SKGetLFN", 25,
       [](Buffers& b) { return SKGetLFN(b.pathBuf.data(), reinterpret_cast<char*>(b.out.data())); }, pb260, 260,
       Out::kBuffer},
      {"SKQueryActivity", 26, [](Buffers& b) { return SKQueryActivity(&b.value); }, none, 4, Out::kU32},
      {"SKGetBootLockLogon", 27, [](Buffers& b) { return SKGetBootLockLogon(b.out.data(), &b.value); }, none, 0,
       Out::kCount},
      {"SKEnumWardfoldFolder", 28,
       [](Buffers& b) { return SKEnumWardfoldFolder(5, b.in5.data(), b.out.data(), 64); }, in5, 64, Out::kBuffer},
      {"SKSetNeverDecryptApps", 29, [](Buffers& b) { return SKSetNeverDecryptApps(b.table.data()); },
       [](const Buffers& b) { return Bytes(b.table.begin(), b.table.end()); }, 0, Out::kNone},
      {"SKSetNeverEncryptFiles", 30, [](Buffers& b) { return SKSetNeverEncryptFiles(b.table.data()); }, none, 0,
       Out::kNone},
      {"SKQueryStatus", 31, [](Buffers& b) { return SKQueryStatus(&b.value); }, none, 4, Out::kU32},
      {"SKAddFileObject", 32, [](Buffers& b) { return SKAddFileObject(b.path); }, path, 0, Out::kNone},
      {"SKEnumFileObject", 33, [](Buffers& b) { return SKEnumFileObject(b.pathBuf.data(), b.out.data(), 64); },
       pb260, 64, Out::kBuffer},
      {"SKDisableEncrypt", 34, [](Buffers&) { return SKDisableEncrypt(); }, none, 0, Out::kNone},
      {"SKEnableEncrypt", 35, [](Buffers&) { return SKEnableEncrypt(); }, none, 0, Out::kNone},
      {"SKSetCurrentUser", 36, [](Buffers& b) { return SKSetCurrentUser(&b.id); },
       [](const Buffers& b) {
         // The driver must receive the first 20 bytes of the user id object exactly as they sit in
         // memory.
         const auto* p = reinterpret_cast<const uint8_t*>(&b.id);
         return Bytes(p, p + 20);
       },
       0, Out::kNone},
      {"SKReadyToCallVKRSAFE", 37, [](Buffers& b) { return SKReadyToCallVKRSAFE(b.out.data(), 32); }, none, 32,
       Out::kBuffer},
      {"SKVKRSAFEComplete", 38, [](Buffers& b) { return SKVKRSAFEComplete(b.in5.data(), 5); }, in5, 0, Out::kNone},
      {"SKDisableInput", 39, [](Buffers&) { return SKDisableInput(); }, none, 0, Out::kNone},
      {"SKEnableInput", 40, [](Buffers&) { return SKEnableInput(); }, none, 0, Out::kNone},
      {"SKSetConfig", 41, [](Buffers&) { return SKSetConfig(0x41); }, value(0x41), 0, Out::kNone},
      {"SKWardfoldScan", 42, [](Buffers&) { return SKWardfoldScan(0xCAFE, 0xBEEF); }, value(0xCAFE), 4,
       Out::kHidden},
      {"SKWardfoldScanComplete", 43, [](Buffers&) { return SKWardfoldScanComplete(); }, none, 0, Out::kNone},
      {"SKGetReloadFlag", 44, [](Buffers& b) { return SKGetReloadFlag(&b.value); }, none, 4, Out::kU32},
      {"SKSetReloadFlag", 45, [](Buffers&) { return SKSetReloadFlag(); }, none, 0, Out::kNone},
      {"SKEnableFileAutocrypt", 46, [](Buffers& b) { return SKEnableFileAutocrypt(b.pathBuf.data(), &b.value); },
       pb261, 4, Out::kU32},
      {"SKDisableFileAutocrypt", 47,
       [](Buffers& b) { return SKDisableFileAutocrypt(b.pathBuf.data(), &b.value); }, pb261, 4, Out::kU32},
      {"SKGetFileAutocrypt", 48, [](Buffers& b) { return SKGetFileAutocrypt(b.pathBuf.data(), &b.value); }, pb261,
       4, Out::kU32},
      {"SKOldDisableProtection", 49, [](Buffers& b) { return SKOldDisableProtection(b.pathBuf.data()); }, pb261, 0,
       Out::kNone},
      {"SKOldEnableProtection", 50, [](Buffers& b) { return SKOldEnableProtection(b.pathBuf.data()); }, pb261, 0,
       Out::kNone},
      {"SKReadyToEncrypt", 51, [](Buffers& b) { return SKReadyToEncrypt(b.out.data(), 100); }, none, 100,
       Out::kBuffer},
      {"SKReadyToDecrypt", 52, [](Buffers& b) { return SKReadyToDecrypt(b.out.data(), 101); }, none, 101,
       Out::kBuffer},
      {"SKReadyToACL", 53, [](Buffers& b) { return SKReadyToACL(b.out.data(), 102); }, none, 102, Out::kBuffer},
      {"SKReadyToSecureDir", 54, [](Buffers& b) { return SKReadyToSecureDir(b.out.data(), 103); }, none, 103,
       Out::kBuffer},
      {"SKEncryptComplete", 55, [](Buffers& b) { return SKEncryptComplete(b.in5.data(), 5); }, in5, 0, Out::kNone},
      {"SKDecryptComplete", 56, [](Buffers& b) { return SKDecryptComplete(b.in5.data(), 5); }, in5, 0, Out::kNone},
      {"SKACLComplete", 57, [](Buffers& b) { return SKACLComplete(b.in5.data(), 5); }, in5, 0, Out::kNone},
      {"SKDirComplete", 58, [](Buffers& b) { return SKDirComplete(b.in5.data(), 5); }, in5, 0, Out::kNone},
      {"SKSetProtectDatabase", 59, [](Buffers& b) { return SKSetProtectDatabase(b.in5.data(), 5); }, in5, 0,
       Out::kNone},
      {"SKShutdownBastion", 60, [](Buffers&) { return SKShutdownBastion(); }, none, 0, Out::kNone},
      {"SKDisableBastion", 61, [](Buffers&) { return SKDisableBastion(); }, none, 0, Out::kNone},
      {"SKEnableBastion", 62, [](Buffers&) { return SKEnableBastion(); }, none, 0, Out::kNone},
      {"SKReadyToCallBastion", 63, [](Buffers& b) { return SKReadyToCallBastion(b.out.data(), 64); }, none, 64,
       Out::kBuffer},
      {"SKBastionComplete", 64, [](Buffers& b) { return SKBastionComplete(b.in5.data(), 5); }, in5, 0, Out::kNone},
      {"SKReadyToProtect", 65, [](Buffers& b) { return SKReadyToProtect(b.out.data(), 64); }, none, 64,
       Out::kBuffer},
      {"SKProtectComplete", 66, [](Buffers& b) { return SKProtectComplete(b.in5.data(), 5); }, in5, 0, Out::kNone},
  };
}

// Requests are cleared before each call, so a count of one means the call made exactly one
// request. The code is 0xA6400000 + 4 * n, so n = 1 gives 0xA6400004 and n = 66 gives 0xA6400108,
// and SK_CODE must agree with it.
TEST_F(DriverTest, EveryCallSendsItsCodeInputAndCapacity) {
  TestDriver driver;
  const auto cases = AllCases();
  // One case for each function number from 1 to 66.
  ASSERT_EQ(cases.size(), 66u - 0);  // functions 1..66
  for (const Case& c : cases) {
    Buffers b;
    driver.ClearRequests();
    c.call(b);
    ASSERT_EQ(driver.RequestCount(), 1u) << c.name;
    const DriverRequest r = driver.LastRequest();
    EXPECT_EQ(r.code, 0xA6400000u + 4 * c.n) << c.name;
    EXPECT_EQ(r.code, static_cast<uint32_t>(SK_CODE(c.n))) << c.name;
    // Comparing hex strings makes a mismatch print readable bytes.
    EXPECT_EQ(orvtest::ToHex(r.input), orvtest::ToHex(c.input(b))) << c.name;
    EXPECT_EQ(r.outputCapacity, c.capacity) << c.name;
  }
  // All 66 calls share a single connection, opened by the first call.
  EXPECT_EQ(driver.Connections(), 1u) << "the device is opened once and kept";
}

// Sends an answer that satisfies the call, and checks where it landed.
TEST_F(DriverTest, SuccessDeliversTheOutput) {
  TestDriver driver;
  for (const Case& c : AllCases()) {
    Buffers b;
    // The preset 77 lets the kCount case show that its count was written as 0.
    b.value = 77;
    switch (c.out) {
      case Out::kU32:
        driver.Answer(DriverReply::U32(0x11223344));
        EXPECT_EQ(c.call(b), 0u) << c.name;
        EXPECT_EQ(b.value, 0x11223344u) << c.name;
        break;
      case Out::kInit:
        driver.Answer(DriverReply::U32(1));
        EXPECT_EQ(c.call(b), 0u) << c.name;
        EXPECT_EQ(b.value, 1u) << c.name;
        break;
      case Out::kBuffer:
      case Out::kSubst: {
        // The answer fills the whole capacity, for example 260 bytes for SKGetLFN, with 'Q' first.
        // Because out was zeroed, out[capacity] must still be 0 afterwards.
        Bytes out(c.capacity, 0x5A);
        out[0] = 'Q';
        driver.Answer(DriverReply::Ok(out));
        b.out.fill(0);
        EXPECT_EQ(c.call(b), 0u) << c.name;
        EXPECT_EQ(orvtest::ToHex(b.out.data(), c.capacity), orvtest::ToHex(out)) << c.name;
        EXPECT_EQ(b.out[c.capacity], 0) << c.name << ": wrote past the capacity";
        break;
      }
      case Out::kCount:
        // An empty answer leaves the caller's byte count at 0.
        driver.Answer(DriverReply::Ok());
        EXPECT_EQ(c.call(b), 0u) << c.name;
        EXPECT_EQ(b.value, 0u) << c.name;
        break;
      case Out::kHidden:
        // The four bytes in this answer are never handed to the caller, so only the result can be
        // checked.
        driver.Answer(DriverReply::U32(5));
        EXPECT_EQ(c.call(b), 0u) << c.name;
        break;
      case Out::kNone:
        driver.Answer(DriverReply::Ok());
        EXPECT_EQ(c.call(b), 0u) << c.name;
        break;
    }
  }
}

// Every call must return 1 on a refusal, leave the preset value and buffer bytes as they were, and
// keep the connection.
TEST_F(DriverTest, AFailedRequestGivesOneAndLeavesOutputs) {
  TestDriver driver;
  // A refusal may still carry bytes; they must not reach the caller.
  driver.SetHandler([](const DriverRequest& r) {
    // The refusal carries up to 4 bytes of 0x99, never more than the call's capacity, so a leak
    // into the caller's outputs would show.
    return DriverReply::Fail(Bytes(std::min<uint32_t>(r.outputCapacity, 4), 0x99));
  });
  for (const Case& c : AllCases()) {
    Buffers b;
    b.value = 77;
    b.out.fill(0x11);
    EXPECT_EQ(c.call(b), 1u) << c.name;
    EXPECT_EQ(b.value, 77u) << c.name;
    EXPECT_EQ(b.out[0], 0x11) << c.name;
  }
  EXPECT_EQ(driver.Connections(), 1u) << "a refusal does not cost the connection";
}

// Each output kind gets an answer of the wrong size, and every call must return 1.
TEST_F(DriverTest, OutputOfTheWrongSizeGivesOne) {
  TestDriver driver;
  for (const Case& c : AllCases()) {
    Buffers b;
    b.value = 77;
    switch (c.out) {
      case Out::kU32:
        // A u32 answer must be exactly four bytes, so 0, 2 and 3 bytes are each refused and the
        // preset 77 is kept.
        for (size_t n : {0, 2, 3}) {
          driver.Answer(DriverReply::Ok(Bytes(n, 0xAA)));
          EXPECT_EQ(c.call(b), 1u) << c.name << " " << n;
          EXPECT_EQ(b.value, 77u) << c.name << ": the caller's preset must survive";
        }
        break;
      case Out::kInit:
        driver.Answer(DriverReply::U32(2));  // four bytes but not 1
        EXPECT_EQ(c.call(b), 1u) << c.name;
        driver.Answer(DriverReply::Ok(Bytes(2, 1)));
        EXPECT_EQ(c.call(b), 1u) << c.name;
        break;
      case Out::kSubst:
        driver.Answer(DriverReply::Ok());
        EXPECT_EQ(c.call(b), 1u) << c.name << ": needs at least one byte";
        break;
      // This covers kBuffer, kCount, kHidden and kNone. For kNone the capacity is 0, so even a
      // single byte is too many.
      default:
        // More than the capacity the call offered: never written, and the
        // stream is not trusted afterwards.
        b.out.fill(0x11);
        driver.Answer(DriverReply::Ok(Bytes(c.capacity + 1, 0xAA)));
        EXPECT_EQ(c.call(b), 1u) << c.name;
        EXPECT_EQ(b.out[0], 0x11) << c.name;
        break;
    }
  }
  // Oversized answers dropped connections; every call still got a fresh one.
  driver.Answer(DriverReply::Ok());
  // Each oversized answer dropped the connection, and this final call succeeding shows a new
  // connection is made on demand.
  EXPECT_EQ(SKEnableKernel(), 0u);
}

// With no test driver running, every call returns 2 and leaves its outputs alone. SKOpen also
// gives 2, while SKClose returns 0 even with nothing open.
TEST_F(DriverTest, NoDriverGivesTwo) {
  for (const Case& c : AllCases()) {
    Buffers b;
    b.value = 77;
    EXPECT_EQ(c.call(b), 2u) << c.name;
    EXPECT_EQ(b.value, 77u) << c.name;
  }
  EXPECT_EQ(SKOpen(), 2u);
  EXPECT_EQ(SKClose(), 0u);
  // A socket file with nobody listening is no device either.
  std::filesystem::create_directories(root() / "run");
  { TestDriver gone; }
  // Only the socket file of a driver that has already been destroyed remains, and a call must
  // still return 2.
  EXPECT_EQ(SKEnableKernel(), 2u);
}

// Every call returns 1 within the 50 ms reply timeout instead of waiting on a driver that never
// answers, and the preset value is kept.
TEST_F(DriverTest, ASilentDriverDoesNotHangTheCaller) {
  TestDriver driver;
  driver.Answer(DriverReply::Silent());
  vkr::driver::SetReplyTimeout(std::chrono::milliseconds(50));
  for (const Case& c : AllCases()) {
    Buffers b;
    b.value = 77;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(b), 1u) << c.name;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3)) << c.name;
    EXPECT_EQ(b.value, 77u) << c.name;
  }
  // Once it answers again, the next call reconnects and gets its own reply,
  // not a late one meant for an earlier request.
  driver.SetHandler([](const DriverRequest& r) { return DriverReply::U32(r.code); });
  uint32_t v = 0;
  EXPECT_EQ(SKGetVersion(&v), 0u);
  EXPECT_EQ(v, SK_CODE(1));
}

TEST_F(DriverTest, HandleIsKeptUntilCloseAndReopenedAfter) {
  TestDriver driver;
  // The explicit open and the two calls that follow share one connection.
  EXPECT_EQ(SKOpen(), 0u);
  EXPECT_EQ(SKEnableKernel(), 0u);
  EXPECT_EQ(SKDisableKernel(), 0u);
  EXPECT_EQ(driver.Connections(), 1u);
  // Closing twice returns 0 both times. The next call opens a second connection.
  EXPECT_EQ(SKClose(), 0u);
  EXPECT_EQ(SKClose(), 0u);
  EXPECT_EQ(SKEnableKernel(), 0u);
  // The test waits until the driver has handled all three requests before counting connections.
  EXPECT_TRUE(driver.WaitForRequests(3, std::chrono::seconds(2)));
  EXPECT_EQ(driver.Connections(), 2u);
}

// After the driver hangs up, the call returns 1. The next call opens a new connection and
// succeeds, making two connections in all.
TEST_F(DriverTest, ADriverThatHangsUpIsReconnected) {
  TestDriver driver;
  driver.Answer(DriverReply::HangUp());
  EXPECT_EQ(SKEnableKernel(), 1u);
  driver.Answer(DriverReply::Ok());
  EXPECT_EQ(SKEnableKernel(), 0u);
  EXPECT_EQ(driver.Connections(), 2u);
}

// While only ORVSK exists, calls reach it. Once QDVXD also exists, a new connection goes to QDVXD
// and ORVSK gets nothing more, so QDVXD is tried first.
TEST_F(DriverTest, TheSecondDeviceIsUsedWhenTheFirstIsAbsent) {
  TestDriver second("ORVSK");
  EXPECT_EQ(SKEnableKernel(), 0u);
  EXPECT_EQ(second.RequestCount(), 1u);
  SKClose();
  TestDriver first("QDVXD");
  EXPECT_EQ(SKEnableKernel(), 0u);
  EXPECT_EQ(first.RequestCount(), 1u);
  EXPECT_EQ(second.RequestCount(), 1u);
}

// The root is made more than 200 characters long, so the socket path exceeds the 108-byte sun_path
// limit of a Unix socket address, and the call must still reach the driver.
TEST_F(DriverTest, ARootLongerThanASocketAddressWorks) {
  std::filesystem::path deep = root();
  while (deep.string().size() < 200) deep /= "a-rather-long-directory-name";
  std::filesystem::create_directories(deep);
  setenv("ORVESSA_ROOT", deep.c_str(), 1);  // RootTest restores it
  TestDriver driver;
  EXPECT_GT(driver.path().size(), 108u);
  uint32_t v = 0;
  driver.Answer(DriverReply::U32(3));
  EXPECT_EQ(SKQueryWardfold(&v), 0u);
  EXPECT_EQ(v, 3u);
}

// Four threads make 200 calls each on the shared handle. The handler answers code ^ 0x5555, so
// each reply names its request; a reply given to the wrong thread counts as wrong.
TEST_F(DriverTest, ThreadsSharingTheHandleGetTheirOwnReplies) {
  TestDriver driver;
  driver.SetHandler([](const DriverRequest& r) { return DriverReply::U32(r.code ^ 0x5555); });
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        uint32_t v = 0;
        uint32_t r = (t % 2) ? SKQueryStatus(&v) : SKGetReloadFlag(&v);
        uint32_t want = ((t % 2) ? SK_CODE(31) : SK_CODE(44)) ^ 0x5555;
        if (r != 0 || v != want) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The parent connects first. The child's 50 calls must each get SK_CODE(23), and the child exits 1
// on any failure. Afterwards the parent still gets its own reply over its original connection, so
// exactly two connections are counted.
TEST_F(DriverTest, AForkedChildOpensItsOwnConnection) {
  TestDriver driver;
  driver.SetHandler([](const DriverRequest& r) { return DriverReply::U32(r.code); });
  uint32_t v = 0;
  ASSERT_EQ(SKGetVersion(&v), 0u);
  int rc = orvtest::RunInChild([] {
    uint32_t got = 0;
    for (int i = 0; i < 50; ++i)
      if (SKQueryDaemon(&got) != 0 || got != SK_CODE(23)) return 1;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(SKGetVersion(&v), 0u);
  EXPECT_EQ(v, SK_CODE(1));
  EXPECT_EQ(driver.Connections(), 2u);
}

// A null caller buffer makes the call return 1 before any request is sent, so the driver sees
// nothing.
TEST_F(DriverTest, MissingCallerBuffersAreRefusedNotRead) {
  TestDriver driver;
  EXPECT_EQ(SKSetFileOverride(nullptr), 1u);
  EXPECT_EQ(SKGetLFN(nullptr, nullptr), 1u);
  EXPECT_EQ(SKEncryptComplete(nullptr, 10), 1u);
  EXPECT_EQ(SKReadyToEncrypt(nullptr, 10), 1u);
  EXPECT_EQ(driver.RequestCount(), 0u);
}

}  // namespace
