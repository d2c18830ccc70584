// The policy and audit commands end to end: a change by a user without the
// right is refused and recorded, the administrator's is stored and shown,
// a tampered log fails verification at the record that was touched, and
// the purge starts the log again.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/test_support.h"

namespace orvtest {
namespace {

namespace fs = std::filesystem;

class AuditCliTest : public CliRootTest {
 protected:
  // alice must be logged on before bob can be added.
  void SetUpWorkstation() {
    Init();
    Login("alice", "alice-pw1");
    CliResult r = Run({"user", "add", "bob", "--password-stdin"}, "bob-pw-1\n");
    ASSERT_EQ(r.code, 0) << r.err;
  }
  fs::path LogFile() const { return root() / "audit" / "__audit.olg"; }
  // Byte offsets of the log's records (and its end).
  std::vector<size_t> Offsets(const std::vector<uint8_t>& bytes) const {
    std::vector<size_t> off;
    // Records start after the first 64 bytes and each begins with its own length in 4
    // little-endian bytes; walking those lengths gives every start, e.g. lengths 100 and 120 give
    // 64, 164 and 284, the last being where the walk stopped.
    size_t at = 64;
    while (at + 4 <= bytes.size()) {
      off.push_back(at);
      // The top byte is widened before the shift so that a byte of 128 or more does not shift into
      // the sign bit of an int.
      at += bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<size_t>(bytes[at + 3]) << 24;
    }
    off.push_back(at);
    return off;
  }
};

TEST_F(AuditCliTest, RefusedAndAcceptedChangesAreRecordedAndShown) {
  SetUpWorkstation();
  // A user without the policy right.
  Login("bob", "bob-pw-1");
  // bob lacks the policy right, so the change is refused, and the refusal is recorded for the
  // checks below.
  CliResult r = Run({"policy", "set", "timeout=5", "min-length=2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("policy right"), std::string::npos) << r.err;
  r = Run({"audit", "purge"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("policy right"), std::string::npos) << r.err;

  // The administrator.
  Login("alice", "alice-pw1");
  r = Run({"policy", "set", "timeout=30", "mixed-case=on"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"policy", "show"});
  EXPECT_NE(r.out.find("logon time-out      30 minutes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mixed case          required"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("minimum length      6"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("console report      off"), std::string::npos) << r.out;
  r = Run({"policy", "set", "alarm-duration=7", "bad-logon-lock=3"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"policy", "show"});
  EXPECT_NE(r.out.find("alarm duration      7"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bad-logon lock      3"), std::string::npos) << r.out;

  r = Run({"audit", "show"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("User added: BOB"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("workstation configuration change refused to BOB"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("audit log purge refused to BOB"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Workstation time-out changed: 30"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Upper- and lower-case password rule changed: On"), std::string::npos) << r.out;
  // Only event 31 is shown; the first and last matches of its code are compared, and event 50 must
  // be filtered out.
  r = Run({"audit", "show", "--event", "31", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("\"code\": 31"), r.out.rfind("\"code\": 31")) << r.out;  // once
  EXPECT_NE(r.out.find("\"text\": \"30\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\"code\": 50"), std::string::npos) << r.out;
  // A start date after every record gives no output and still succeeds.
  r = Run({"audit", "show", "--since", "2999-01-01"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");

  r = Run({"audit", "verify"});
  EXPECT_EQ(r.code, 0) << r.err;

  r = Run({"audit", "purge"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"audit", "show"});
  // After the purge the log starts over: its first line is record 1, the purge itself, and nothing
  // about BOB is left.
  EXPECT_EQ(r.out.find("     1  "), 0u) << r.out;
  EXPECT_NE(r.out.find("Audit log purged"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("BOB"), std::string::npos) << r.out;
  EXPECT_EQ(Run({"audit", "verify"}).code, 0);
}

TEST_F(AuditCliTest, BadSettingsAreUsageErrors) {
  SetUpWorkstation();
  struct Case {
    const char* arg;
    const char* says;
  } cases[] = {
      {"colour=blue", "unknown setting 'colour'"},
      {"timeout", "expected NAME=VALUE"},
      {"timeout=-1", "timeout"},
      {"key-bits=4096", "key-bits"},
      {"auditing=maybe", "on or off"},
  };
  for (const Case& c : cases) {
    // Each bad setting is a usage error, exit code 2, whose message names what is wrong.
    CliResult r = Run({"policy", "set", c.arg});
    EXPECT_EQ(r.code, 2) << c.arg;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.arg << ": " << r.err;
  }
  EXPECT_EQ(Run({"audit", "show", "--since", "yesterday"}).code, 2);
  EXPECT_EQ(Run({"audit", "show", "--event", "70000"}).code, 2);
}

TEST_F(AuditCliTest, VerifyFailsAtTheRecordThatWasEditedOrRemoved) {
  SetUpWorkstation();
  // A few more settings give the log enough records to edit.
  ASSERT_EQ(Run({"policy", "set", "timeout=30", "history=4", "min-life=1"}).code, 0);
  const auto good = ReadFileBytes(LogFile());
  const auto off = Offsets(good);
  ASSERT_GE(off.size(), 5u);  // at least 4 records

  // One byte of record 3's text.
  auto edited = good;
  // off[2] starts record 3 and off[3] record 4, so 40 bytes before off[3] lies in record 3; XOR
  // with 0x20 flips one bit there.
  edited[off[3] - 40] ^= 0x20;
  WriteFileBytes(LogFile(), edited);
  CliResult r = Run({"audit", "verify"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("record 3 "), std::string::npos) << r.err;

  // Record 2 removed.
  auto removed = good;
  // Erasing from off[1] to off[2] removes record 2 whole and leaves the rest byte for byte, so the
  // break shows up at record 2.
  removed.erase(removed.begin() + static_cast<long>(off[1]), removed.begin() + static_cast<long>(off[2]));
  WriteFileBytes(LogFile(), removed);
  r = Run({"audit", "verify"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("record 2 "), std::string::npos) << r.err;

  // With the saved bytes back, verification passes again, so the failures came from the edits
  // alone.
  WriteFileBytes(LogFile(), good);
  EXPECT_EQ(Run({"audit", "verify"}).code, 0);
}

TEST_F(AuditCliTest, TornLastRecordIsCutByTheNextWriter) {
  SetUpWorkstation();
  ASSERT_EQ(Run({"policy", "set", "timeout=30", "history=4"}).code, 0);
  auto bytes = ReadFileBytes(LogFile());
  const auto off = Offsets(bytes);
  // off holds one start per record plus the end, so off.size() - 2 counts the records before the
  // last: 5 records give 6 entries and whole = 4.
  const size_t whole = off.size() - 2;  // records before the last
  // Keeping only 30 bytes of the last record leaves it torn.
  bytes.resize(off[off.size() - 2] + 30);
  WriteFileBytes(LogFile(), bytes);
  EXPECT_EQ(Run({"audit", "verify"}).code, 1);
  // The next write cuts the torn record and appends its own, so whole + 1 records verify.
  ASSERT_EQ(Run({"policy", "set", "timeout=31"}).code, 0);
  CliResult r = Run({"audit", "verify"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(std::to_string(whole + 1) + " records verified"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orvtest
